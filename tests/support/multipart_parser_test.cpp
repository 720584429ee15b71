/*
 * Feeds generated multipart bodies to the parser through fake clients and compares the collected
 * fields and the number of bytes consumed. Bytes that are already pending are used first, then the
 * parser reads from the client until the closing delimiter. A successful parse returns the offset
 * just after the closing dashes; a failed one returns -1 and keeps the fields finished before it.
 * The later tests bound the size of reads, the memory held and what a body may contain, and the
 * last ones call the header parser directly.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/multipart_parser.h"
#include "tests/support/multipart_test_body.h"

namespace zuv {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

Fields ToPairs(const FormFieldList& list) {
  Fields pairs;
  for (const FormField& field : list) pairs.emplace_back(field.name.ToStdString(), field.value.ToStdString());
  return pairs;
}

// Passes the length along, so that zero bytes inside the text do not end it.
ZUVString Bytes(const std::string& s) { return ZUVString(s.data(), uint32_t(s.size())); }

// result is the number of bytes consumed, or -1 when the parse failed. The fields are filled in
// both cases.
struct Outcome {
  int64_t result = 0;
  Fields fields;
  uint32_t peak = 0;
};

// Parses body with the first delivered bytes already pending and the rest
// coming through client reads of the given sizes.
Outcome Parse(const std::string& body, size_t delivered = 0, size_t firstChunk = 0, size_t chunk = 0,
              MultipartLimits limits = MultipartLimits(), const std::string& boundary = "XyZzy42") {
  FakeClient client(body.substr(delivered), firstChunk, chunk);
  ZUVString pending = Bytes(body.substr(0, delivered));
  FormFieldList fields;
  // The upload settings are left at their defaults, without a folder, so file parts are read but
  // not stored.
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields, limits);
  Outcome outcome;
  // The length is that of the whole body, pending bytes included, and not of what is still to be
  // read.
  outcome.result = parser.ParseMultipart(body.size(), Bytes(boundary));
  outcome.fields = ToPairs(fields);
  outcome.peak = parser.GetPeakPendingLength();
  return outcome;
}

TEST(MultipartParserTest, TwoTextFieldsInOrder) {
  const std::string body = MultipartBody().Field("a", "1").Field("b", "2").Close();
  Outcome outcome = Parse(body);
  EXPECT_EQ(outcome.fields, (Fields{{"a", "1"}, {"b", "2"}}));
  // Up to and including the closing delimiter's dashes, not the CR LF after.
  EXPECT_EQ(outcome.result, int64_t(body.size() - 2));
}

TEST(MultipartParserTest, ClosingDelimiterAtTheVeryEnd) {
  std::string body = MultipartBody().Field("a", "1").Close();
  // Nothing follows the dashes here, so the result equals the full size. The parser must not wait
  // for a line end that never comes.
  body.resize(body.size() - 2);  // no CR LF after the closing dashes
  Outcome outcome = Parse(body);
  EXPECT_EQ(outcome.fields, (Fields{{"a", "1"}}));
  EXPECT_EQ(outcome.result, int64_t(body.size()));
}

TEST(MultipartParserTest, PreambleIsSkippedAndNothingAfterTheEndIsRead) {
  const std::string body = "This is a preamble.\r\n" + MultipartBody().Field("a", "1").Close() + std::string(100, 'e');
  // Reads of 16 bytes make the position check below meaningful: with one large read the client
  // would be at the end whatever the parser did.
  FakeClient client(body, 16, 16);
  ZUVString pending;
  FormFieldList fields;
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
  const int64_t result = parser.ParseMultipart(body.size(), "XyZzy42");
  EXPECT_EQ(ToPairs(fields), (Fields{{"a", "1"}}));
  // 102 is the CR LF after the closing dashes plus the 100 bytes of epilogue.
  EXPECT_EQ(result, int64_t(body.size() - 102));  // the CR LF and the epilogue stay
  EXPECT_LT(client.position(), body.size());
}

TEST(MultipartParserTest, PartsThatAreNotStored) {
  // Three kinds of part that leave no field: form-data with neither name nor file name, an
  // attachment with a name but no file name, and a file without an upload folder. "b" behind them
  // shows that they are skipped and do not end the parse.
  const std::string body = MultipartBody()
                               .Field("a", "1")
                               .Part("Content-Disposition: form-data", "no name, no file")
                               .Part("Content-Disposition: attachment; name=\"x\"", "attachment without file")
                               .File("f", "a.txt", "no upload folder")
                               .Field("b", "2")
                               .Close();
  Outcome outcome = Parse(body);
  EXPECT_EQ(outcome.fields, (Fields{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(outcome.result, int64_t(body.size() - 2));
}

TEST(MultipartParserTest, UnnamedPartsAreNumbered) {
  const std::string body = MultipartBody()
                               .Field("a", "1")
                               .Field("b", "2")
                               .Part("Content-Type: text/plain", "third")
                               .Part("", "fourth, no headers at all")
                               .Part("Content-Disposition: inline; name=\"named\"", "fifth")
                               .Close();
  Outcome outcome = Parse(body);
  // The number is the part's position in the message, and named parts count too: "a" and "b" are 1
  // and 2, so the first unnamed part is number 3. A part without any headers is a valid text part.
  EXPECT_EQ(outcome.fields, (Fields{{"a", "1"},
                                    {"b", "2"},
                                    {"ZUV_MultipartMessage_Part3", "third"},
                                    {"ZUV_MultipartMessage_Part4", "fourth, no headers at all"},
                                    {"named", "fifth"}}));
}

TEST(MultipartParserTest, ValuesKeepTheirBytes) {
  // The value holds an empty line, which elsewhere ends the headers, dashes that look like the
  // start of a delimiter, a zero byte and a byte outside ASCII. The zero is added as a char
  // because inside a literal it would end the string.
  const std::string value = std::string("line\r\nnext\r\n\r\n-- -") + '\0' + "\xFF end";
  // The base64 header does not change the value: the bytes are handed over as sent, not decoded. A
  // field with an empty value is still listed.
  const std::string body = MultipartBody()
                               .Part("Content-Disposition: form-data; name=\"v\"\r\n"
                                     "Content-Transfer-Encoding: base64",
                                     value)
                               .Field("empty", "")
                               .Close();
  Outcome outcome = Parse(body);
  EXPECT_EQ(outcome.fields, (Fields{{"v", value}, {"empty", ""}}));
}

TEST(MultipartParserTest, NestedMultipartPartsCountFromOne) {
  // The second inner part has a name, so the numbers of the unnamed ones show whether it was
  // counted.
  const std::string inner = MultipartBody("inner")
                                .Part("Content-Type: text/plain", "first")
                                .Part("Content-Disposition: form-data; name=\"named\"", "second")
                                .Part("Content-Type: text/plain", "third")
                                .Close();
  // The inner body loses its last CR LF, so its closing dashes are the end of the enclosing part's
  // content.
  const std::string body =
      MultipartBody()
          .Field("a", "1")
          .Part("Content-Disposition: form-data; name=\"files\"\r\n"
                "Content-Type: multipart/mixed; boundary=inner",
                inner.substr(0, inner.size() - 2))
          .Field("c", "3")
          .Close();
  Outcome outcome = Parse(body);
  // The inner parts appear in place, between "a" and "c", and the enclosing part "files" gives no
  // field of its own. Inner numbering starts again: the first inner part is number 1 although it
  // comes second in the outer message.
  EXPECT_EQ(outcome.fields, (Fields{{"a", "1"},
                                    {"ZUV_MultipartMessage_Part1", "first"},
                                    {"named", "second"},
                                    {"ZUV_MultipartMessage_Part3", "third"},
                                    {"c", "3"}}));
  EXPECT_EQ(outcome.result, int64_t(body.size() - 2));
}

TEST(MultipartParserTest, EveryReadSplitGivesTheSameFields) {
  // Values hold beginnings of the delimiter that never complete it.
  const std::string tricky = "x\r\n-\r\n--XyZ\r\n--XyZzy4";
  // The third value ends in a CR that is directly followed by the CR LF of the delimiter. A search
  // that gives up at the second CR without starting a new match there would miss the delimiter.
  const std::string body = MultipartBody()
                               .Field("first", tricky)
                               .Field("e", "")
                               .Part("Content-Type: text/plain", tricky + "\r")
                               .Field("last", "z")
                               .Close();
  const Fields expected = {{"first", tricky},
                           {"e", ""},
                           {"ZUV_MultipartMessage_Part3", tricky + "\r"},
                           {"last", "z"}};
  // Both ends are included: 0 means that nothing is pending, and body.size() that everything is.
  // Each split is tried twice, once between the pending bytes and the client and once between the
  // first read and the next, so it falls on every byte of every delimiter.
  for (size_t split = 0; split <= body.size(); ++split) {
    Outcome delivered = Parse(body, split);
    EXPECT_EQ(delivered.fields, expected) << "delivered " << split;
    EXPECT_EQ(delivered.result, int64_t(body.size() - 2)) << "delivered " << split;
    Outcome read = Parse(body, 0, split);
    EXPECT_EQ(read.fields, expected) << "first read " << split;
    EXPECT_EQ(read.result, int64_t(body.size() - 2)) << "first read " << split;
  }
  // The line end, two dashes and boundary make a delimiter of 11 bytes, so these sizes spread it
  // over several reads or let it just fit into one.
  for (size_t chunk : {1, 2, 3, 7, 11}) {
    Outcome outcome = Parse(body, 0, 0, chunk);
    EXPECT_EQ(outcome.fields, expected) << "chunk " << chunk;
  }
}

TEST(MultipartParserTest, ReadsAskForAtMostTheReadSize) {
  const std::string big(100000, 'v');
  const std::string body = MultipartBody().Field("big", big).Close();
  FakeClient client(body);
  ZUVString pending;
  FormFieldList fields;
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
  EXPECT_EQ(parser.ParseMultipart(body.size(), "XyZzy42"), int64_t(body.size() - 2));
  // Equality, not an upper bound: the body is large enough that the parser has to ask for a full
  // read at least once, and it may never ask for more.
  EXPECT_EQ(client.maxAsked(), kMultipartReadSize);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].value.GetLength(), big.size());
}

TEST(MultipartParserTest, BodyCutShortFailsAndKeepsEarlierFields) {
  const std::string head = MultipartBody().Field("a", "1").Close();
  const std::string full = MultipartBody().Field("a", "1").Field("b", "22").Close();
  // Cut points from just after the delimiter that ends the first value up
  // to the closing dashes.
  const size_t firstValueEnd = head.size() - std::string("--\r\n").size();
  // The last cut leaves one of the two closing dashes. One byte more would be a complete body,
  // since the final CR LF is not needed.
  for (size_t cut = firstValueEnd; cut < full.size() - 2; ++cut) {
    const std::string body = full.substr(0, cut);
    // The length passed on is that of the cut body, so the client delivers all that was announced
    // and what is missing is the closing delimiter.
    Outcome outcome = Parse(body, 0, 0, 5);
    EXPECT_EQ(outcome.result, -1) << "cut at " << cut;
    // Has to be an ASSERT, because the next line reads the first element.
    ASSERT_FALSE(outcome.fields.empty()) << "cut at " << cut;
    EXPECT_EQ(outcome.fields[0], (std::pair<std::string, std::string>("a", "1"))) << "cut at " << cut;
  }
  // An empty body is nothing to do and gives 0, whereas a body with bytes but no delimiter is a
  // failure.
  EXPECT_EQ(Parse("").result, 0);
  EXPECT_EQ(Parse("no delimiter at all").result, -1);
}

TEST(MultipartParserTest, StallReadErrorAndOverdeliveryFailAtOnce) {
  const std::string body = MultipartBody().Field("a", "1").Field("b", "2").Close();
  // The stop lies in the headers of "b", when "a" is already complete and must be kept.
  const size_t stopAt = body.find("name=\"b\"");
  // The client's read returns 0 or -1 at the stop. Both end the parse the same way.
  for (int32_t stopResult : {0, -1}) {
    FakeClient client(body, 10, 10);
    client.StopAfter(stopAt, stopResult);
    ZUVString pending;
    FormFieldList fields;
    MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
    EXPECT_EQ(parser.ParseMultipart(body.size(), "XyZzy42"), -1) << stopResult;
    EXPECT_EQ(ToPairs(fields), (Fields{{"a", "1"}})) << stopResult;
    // One read at the stop, no retrying.
    const uint32_t readsBeforeStop = uint32_t((stopAt + 9) / 10);
    EXPECT_EQ(client.reads(), readsBeforeStop + 1) << stopResult;
  }
  FakeClient client(body);
  // The client claims more bytes than it was asked for. The parser has to refuse the count, as
  // accepting it would mean using bytes beyond what it asked for.
  client.Overdeliver();
  ZUVString pending;
  FormFieldList fields;
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
  EXPECT_EQ(parser.ParseMultipart(body.size(), "XyZzy42"), -1);
}

TEST(MultipartParserTest, CapsEndTheParseAndKeepEarlierFields) {
  // Small caps keep the bodies short. The value and part caps are tried exactly at the limit and
  // one above, which pins that the limit itself is still allowed.
  MultipartLimits limits;
  limits.maxTextValueBytes = 100;
  limits.maxParts = 3;
  limits.maxHeaderBytes = 200;
  limits.maxDepth = 1;
  struct Case {
    const char* what;
    std::string body;
    Fields kept;
    // Here 0 stands for a complete parse and is not the value expected from the parser. The check
    // below replaces it by the body's size less 2, which differs from case to case.
    int64_t result;
  } cases[] = {
      {"value at the cap", MultipartBody().Field("a", std::string(100, 'v')).Close(),
       {{"a", std::string(100, 'v')}}, 0},
      {"value over the cap", MultipartBody().Field("a", "1").Field("b", std::string(101, 'v')).Close(),
       {{"a", "1"}}, -1},
      {"parts at the cap", MultipartBody().Field("a", "1").Field("b", "2").Field("c", "3").Close(),
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}, 0},
      {"parts over the cap",
       MultipartBody().Field("a", "1").Field("b", "2").Field("c", "3").Field("d", "4").Close(),
       {{"a", "1"}, {"b", "2"}, {"c", "3"}}, -1},
      {"headers over the cap",
       MultipartBody().Field("a", "1").Part("X-Long: " + std::string(300, 'h'), "x").Close(),
       {{"a", "1"}}, -1},
      {"junk after a delimiter over the cap",
       MultipartBody().Field("a", "1").Raw("--XyZzy42" + std::string(300, ' ')).Close(),
       {{"a", "1"}}, -1},
      {"nesting over the cap",
       MultipartBody()
           .Field("a", "1")
           .Part("Content-Type: multipart/mixed; boundary=one",
                 "--one\r\nContent-Type: multipart/mixed; boundary=two\r\n\r\n"
                 "--two\r\n\r\ndeep\r\n--two--\r\n--one--")
           .Close(),
       {{"a", "1"}}, -1},
  };
  for (const Case& c : cases) {
    Outcome outcome = Parse(c.body, 0, 0, 0, limits);
    EXPECT_EQ(outcome.fields, c.kept) << c.what;
    EXPECT_EQ(outcome.result, c.result == 0 ? int64_t(c.body.size() - 2) : -1) << c.what;
  }
}

TEST(MultipartParserTest, SkippedLargePartKeepsMemoryFlat) {
  // 64 MiB in a part that is not stored (form-data with neither name nor
  // file name), then a field, all generated as it is read.
  const uint64_t size = 64ull << 20;
  // The client makes up the filler as it is read, so the test itself does not hold 64 MiB either.
  // The text after it starts with the CR LF that belongs to the delimiter ending the skipped part.
  GeneratedClient client("--XyZzy42\r\nContent-Disposition: form-data\r\n\r\n", size,
                         "\r\n" + MultipartBody().Field("after", "yes").Close());
  ZUVString pending;
  FormFieldList fields;
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
  EXPECT_EQ(parser.ParseMultipart(client.length(), "XyZzy42"), int64_t(client.length() - 2));
  EXPECT_EQ(ToPairs(fields), (Fields{{"after", "yes"}}));
  // The peak stays below two reads although the part is 67108864 bytes long, so skipped content
  // has to be dropped as it arrives. Only a possible start of a delimiter needs to be carried over
  // to the next read.
  EXPECT_LT(parser.GetPeakPendingLength(), 2 * kMultipartReadSize);
}

TEST(MultipartParserTest, LargePreambleKeepsMemoryFlat) {
  // Here 4 MiB come before the first delimiter, with no part open yet. The search for that
  // delimiter must let go of its bytes as well.
  GeneratedClient client("", 4u << 20, "\r\n" + MultipartBody().Field("a", "1").Close());
  ZUVString pending;
  FormFieldList fields;
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), &fields);
  EXPECT_EQ(parser.ParseMultipart(client.length(), "XyZzy42"), int64_t(client.length() - 2));
  EXPECT_EQ(ToPairs(fields), (Fields{{"a", "1"}}));
  EXPECT_LT(parser.GetPeakPendingLength(), 2 * kMultipartReadSize);
}

TEST(MultipartParserTest, WithoutCollectionTheBodyIsConsumed) {
  const std::string body = MultipartBody().Field("a", "1").Part("", "x").Close();
  FakeClient client(body);
  ZUVString pending;
  // A null field list is allowed: the parts are read and dropped, and the count is the same as
  // with a list.
  MultipartParser parser(client.Function(), &pending, MultipartUploadSettings(), nullptr);
  EXPECT_EQ(parser.ParseMultipart(body.size(), "XyZzy42"), int64_t(body.size() - 2));
}

TEST(MultipartHeadersTest, KeywordsSeparatorsAndQuotes) {
  // Keywords match in any case, blanks may surround the colon, the semicolon and the equals sign,
  // and values may be quoted or bare. A quoted value keeps its inner blanks. What is not sent
  // stays empty, as the empty columns check, so a value cannot end up in the wrong member.
  struct Case {
    const char* headers;
    const char* disposition;
    const char* name;
    const char* fileName;
    const char* boundary;
    const char* contentType;
    const char* encoding;
  } cases[] = {
      {"Content-Disposition: form-data; name=\"a\"; filename=\"b.txt\"", "form-data", "a", "b.txt", "", "", ""},
      {"content-disposition :  attachment ;NAME = x ; FileName=y", "attachment", "x", "y", "", "", ""},
      {"Content-Type: multipart/mixed; boundary=\"in ner\"", "", "", "", "in ner", "multipart/mixed", ""},
      {"Content-Transfer-Encoding: binary\r\nContent-Type: text/plain", "", "", "", "", "text/plain", "binary"},
      {"Content-Disposition form-data; name", "", "", "", "", "", ""},  // no separators: ignored
      {"Content-Disposition: form-data; name=\"\"\"", "form-data", "\"", "", "", "", ""},  // one quote each end
      {"Content-Disposition: a\r\nContent-Disposition: b", "b", "", "", "", "", ""},     // the later wins
      {" \tContent-Type: text/html \t\r\n", "", "", "", "", "text/html", ""},
  };
  for (const Case& c : cases) {
    // Called on the class without a parser, so neither a client nor a body is needed.
    MultipartParser::PartHeaders headers = MultipartParser::ParseHeaders(c.headers);
    EXPECT_EQ(headers.disposition, c.disposition) << c.headers;
    EXPECT_EQ(headers.name, c.name) << c.headers;
    EXPECT_EQ(headers.fileName, c.fileName) << c.headers;
    EXPECT_EQ(headers.boundary, c.boundary) << c.headers;
    EXPECT_EQ(headers.contentType, c.contentType) << c.headers;
    EXPECT_EQ(headers.transferEncoding, c.encoding) << c.headers;
  }
}

TEST(MultipartHeadersTest, FileNameIsTheLastPathComponent) {
  // Slash, backslash and the colon of a drive all end a folder part, whatever system the client
  // runs on. A name that ends in a slash leaves nothing, so the file name is then empty.
  struct Case {
    const char* sent;
    const char* kept;
  } cases[] = {
      {"C:\\Documents\\report.txt", "report.txt"},
      {"/home/me/photo.jpg", "photo.jpg"},
      {"../../etc/passwd", "passwd"},
      {"a\\b", "b"},
      {"D:name.txt", "name.txt"},
      {"dir/", ""},
      {"plain.txt", "plain.txt"},
  };
  for (const Case& c : cases) {
    // The name goes in with its backslashes single, and the parser must take them as path
    // separators and not as escapes inside the quotes.
    std::string headers = std::string("Content-Disposition: form-data; filename=\"") + c.sent + "\"";
    EXPECT_EQ(MultipartParser::ParseHeaders(headers.c_str()).fileName, c.kept) << c.sent;
  }
}

}  // namespace
}  // namespace zuv
