/*
 * Checks how a request body becomes form variables, for URL-encoded and multipart content types. A
 * case puts the content type and length into a variable set, the bytes that came with the request
 * into a string, and the remaining bytes behind the read callback of a fake control block.
 * DecodeRequestBody then completes the string through ReadClientBody and fills a NameValueList.
 * The tests compare that list and also the number of reads, because refused input must leave the
 * connection unread.
 */
#include "frontend/form_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_control_block.h"
#include "frontend/server_variables.h"

namespace zuv {
namespace {

using testing::FakeControlBlock;

// Flattens the list in its own order, so a comparison also catches wrong order and lost
// duplicates, which a lookup by name would miss.
std::vector<std::string> Entries(const NameValueList& list) {
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < list.GetCount(); ++i) {
    entries.push_back(list.GetName(i).GetText().ToStdString() + "=" + list.GetText(i).ToStdString());
  }
  return entries;
}

// One POST: the content headers, the bytes delivered with the request and
// the rest behind the read callback.
class FormDecoding : public ::testing::Test {
 protected:
  // An empty contentLength leaves the variable as it was, including a value from an earlier Post.
  // The fake's read position and call count also carry over, so a test that posts repeatedly
  // passes no rest.
  void Post(const std::string& contentType, const std::string& contentLength, const std::string& delivered,
            const std::string& rest = std::string(), std::vector<uint32_t> chunks = {8192}) {
    variables_.Set(kContentTypeSelector, contentType.c_str());
    if (!contentLength.empty()) variables_.Set(kContentLengthSelector, contentLength.c_str());
    body_.Assign(TextPiece(delivered));
    web_.SetBody(rest, std::move(chunks));
    input_.read = &ReadClientBody;
    input_.readContext = web_.Get();
    input_.body = &body_;
    input_.serverVariables = &variables_;
    DecodeRequestBody(input_, &form_);
  }
  // The declared length equals the delivered bytes, so decoding has no reason to read.
  void PostUrlEncoded(const std::string& body) {
    Post("application/x-www-form-urlencoded", std::to_string(body.size()), body);
  }

  FakeControlBlock web_;
  ServerVariableSet variables_;
  ZUVString body_;
  // Post sets the read function and the source pointers but no limits and no multipart decoder, so
  // what a test sets here beforehand stays in force.
  FormInput input_;
  NameValueList form_;
};

struct BodyRow {
  const char* body;
  std::vector<std::string> expected;
};

// Pairs without text ("b=") and names without "=" ("x") are dropped, while repeated names stay as
// separate entries, with letter case kept. A raw line end after the body is cut off, but an
// escaped one (%0D%0A) is part of the text.
TEST_F(FormDecoding, UrlEncodedPairs) {
  const BodyRow rows[] = {
      {"a=1&b=&c=%41", {"a=1", "c=A"}},
      {"n%61me=x", {"name=x"}},
      {"first+name=J%C3%B6rg+M&x", {"first name=J\xC3\xB6rg M"}},
      {"a=1&a=2&A=3", {"a=1", "a=2", "A=3"}},
      {"a=1\r\n", {"a=1"}},
      {"note=line%0D%0Aend", {"note=line\r\nend"}},
  };
  for (const BodyRow& row : rows) {
    SCOPED_TRACE(row.body);
    form_.Clear();
    PostUrlEncoded(row.body);
    EXPECT_EQ(Entries(form_), row.expected);
    EXPECT_EQ(web_.readCalls, 0);
  }
  // The list now holds the last row's single variable, "note".
  EXPECT_EQ(form_.CountOf("a"), 0u);
}

TEST_F(FormDecoding, ContentTypeIgnoresCaseAndParameters) {
  Post("  Application/X-WWW-Form-Urlencoded; charset=UTF-8 ", "3", "a=1");
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"a=1"});
}

struct SplitRow {
  const char* name;
  uint32_t delivered;  // bytes handed over with the request
  // The last size repeats: {3, 7, 1, 13, 2} delivers 24 bytes in four reads and then goes on in
  // twos.
  std::vector<uint32_t> chunks;
};

// One-byte reads cut the escapes apart, and with all but one byte delivered the final "%7E" lacks
// its last digit until the read, so decoding has to wait for the whole body.
TEST_F(FormDecoding, BodyCompletedThroughReadsOfAnySize) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "field" + std::to_string(i) + "=value+" + std::to_string(i) + "%21&";
  body += "last=%7E";
  const SplitRow rows[] = {
      {"one byte at a time", 0, {1}},
      {"odd chunks", 5, {3, 7, 1, 13, 2}},
      {"split inside an escape", 11, {2, 1, 1000}},
      {"all but one byte delivered", uint32_t(body.size() - 1), {8192}},
  };
  for (const SplitRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fake starts again at read position 0 with no calls counted.
    FakeControlBlock web;
    web.SetBody(body.substr(row.delivered), row.chunks);
    ServerVariableSet variables;
    variables.Set(kContentTypeSelector, "application/x-www-form-urlencoded");
    variables.Set(kContentLengthSelector, ZUVString::FromUnsigned(body.size()));
    ZUVString pending(TextPiece(body.substr(0, row.delivered)));
    FormInput input;
    input.read = &ReadClientBody;
    input.readContext = web.Get();
    input.body = &pending;
    input.serverVariables = &variables;
    NameValueList form;
    DecodeRequestBody(input, &form);
    ASSERT_EQ(form.GetCount(), 41u);
    EXPECT_EQ(form.Lookup("field7"), "value 7!");
    EXPECT_EQ(form.Lookup("last"), "~");
    // The reads are appended to the caller's string, which ends up as the complete body, still
    // encoded.
    EXPECT_EQ(pending.ToStdString(), body);
    EXPECT_GT(web.readCalls, 0);
  }
}

TEST_F(FormDecoding, ReadsAskForAtMostOneChunk) {
  const std::string rest = "b=" + std::string(30000, 'x');
  // The length covers both parts: 4 bytes delivered plus 30002 to read.
  Post("application/x-www-form-urlencoded", std::to_string(4 + rest.size()), "a=1&", rest);
  EXPECT_EQ(web_.largestReadRequest, kBodyReadChunk);
  EXPECT_EQ(web_.readCalls, 4);  // 8192 + 8192 + 8192 + 5426
  ASSERT_EQ(form_.GetCount(), 2u);
  EXPECT_EQ(form_.Lookup("b").GetLength(), 30000u);
}

// The first read brings 2 bytes and the second fails. The complete pair "a=1" is already there by
// then, yet a partial body yields no variables.
TEST_F(FormDecoding, FailedReadDecodesNothing) {
  web_.FailReadsAfter(1);
  Post("application/x-www-form-urlencoded", "20", "a=1&b=2", "&c=3&d=4", {2});
  EXPECT_EQ(form_.GetCount(), 0u);
  EXPECT_EQ(web_.readCalls, 2);
}

// A successful read of 0 bytes means the end of the body. Decoding must stop there, at 7 of 100
// bytes, or it would keep reading.
TEST_F(FormDecoding, BodyEndingEarlyDecodesNothing) {
  Post("application/x-www-form-urlencoded", "100", "a=1", "&b=2");
  EXPECT_EQ(form_.GetCount(), 0u);
  EXPECT_EQ(web_.readCalls, 2);  // the rest, then the end of the body
}

// With 3 of 10 bytes and no way to get more, the body counts as incomplete; once the length says
// 3, the same bytes decode.
TEST_F(FormDecoding, WithoutReadFunctionOnlyACompleteBodyDecodes) {
  input_.read = nullptr;
  variables_.Set(kContentTypeSelector, "application/x-www-form-urlencoded");
  variables_.Set(kContentLengthSelector, "10");
  body_ = "a=1";
  input_.body = &body_;
  input_.serverVariables = &variables_;
  DecodeRequestBody(input_, &form_);
  EXPECT_EQ(form_.GetCount(), 0u);
  variables_.Set(kContentLengthSelector, "3");
  DecodeRequestBody(input_, &form_);
  EXPECT_EQ(form_.GetCount(), 1u);
}

struct NothingRow {
  const char* name;
  const char* contentType;
  const char* contentLength;  // "": not delivered
};

TEST(FormDecoder, NothingDecoded) {
  const NothingRow rows[] = {
      {"content length 0", "application/x-www-form-urlencoded", "0"},
      {"no content length", "application/x-www-form-urlencoded", ""},
      {"negative content length", "application/x-www-form-urlencoded", "-5"},
      {"not a number", "application/x-www-form-urlencoded", "abc"},
      {"plain text", "text/plain", "3"},
      {"no content type", "", "3"},
      {"multipart without a decoder", "multipart/form-data; boundary=x", "3"},
  };
  for (const NothingRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeControlBlock web;
    ServerVariableSet variables;
    variables.Set(kContentTypeSelector, row.contentType);
    if (*row.contentLength) variables.Set(kContentLengthSelector, row.contentLength);
    // The body itself is a valid pair of 3 bytes, so an empty form can come only from the row's
    // headers.
    ZUVString body("a=1");
    FormInput input;
    input.read = &ReadClientBody;
    input.readContext = web.Get();
    input.body = &body;
    input.serverVariables = &variables;
    NameValueList form;
    DecodeRequestBody(input, &form);
    EXPECT_EQ(form.GetCount(), 0u);
    EXPECT_EQ(web.readCalls, 0);
  }
}

// The 3 delivered and 14 waiting bytes do make up the declared 17, so the refusal rests on the
// limit alone and leaves the body string untouched.
TEST_F(FormDecoding, BodyLongerThanTheLimitIsNotRead) {
  input_.maximumBodyBytes = 16;
  Post("application/x-www-form-urlencoded", "17", "a=1", std::string(14, 'x'));
  EXPECT_EQ(form_.GetCount(), 0u);
  EXPECT_EQ(web_.readCalls, 0);
  EXPECT_EQ(body_, "a=1");
}

// The limit is inclusive: 3 + 13 bytes make exactly 16.
TEST_F(FormDecoding, BodyAtTheLimitIsDecoded) {
  input_.maximumBodyBytes = 16;
  Post("application/x-www-form-urlencoded", "16", "a=1", "&b=xxxxxxxxxx");
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"a=1", "b=xxxxxxxxxx"}));
}

TEST_F(FormDecoding, DefaultLimits) {
  EXPECT_EQ(FormInput().maximumBodyBytes, 8u * 1024 * 1024);
  EXPECT_EQ(FormInput().maximumVariables, 1000u);
  // A content length that claims more than the default limit is refused
  // before anything is reserved or read.
  Post("application/x-www-form-urlencoded", "8388609", "a=1", "&b=2");
  EXPECT_EQ(form_.GetCount(), 0u);
  EXPECT_EQ(web_.readCalls, 0);
}

// The empty "skip=" does not use up one of the three places. Past the limit the earlier variables
// are kept and the later ones dropped.
TEST_F(FormDecoding, VariableCountIsBounded) {
  input_.maximumVariables = 3;
  PostUrlEncoded("a=1&skip=&b=2&c=3&d=4&e=5");
  EXPECT_EQ(Entries(form_), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
}

// Records its arguments and appends one variable, which shows that a multipart decoder writes
// straight into the caller's form.
class RecordingMultipart : public MultipartBodyDecoder {
 public:
  void DecodeMultipart(const FormInput& input, const ZUVString& contentType, uint64_t contentLength,
                       NameValueList* formVariables) override {
    ++calls;
    seenType = contentType;
    seenLength = contentLength;
    seenBody = *input.body;
    formVariables->Append(ZUVString("field"), ZUVString("from multipart"));
  }
  int calls = 0;
  ZUVString seenType;
  uint64_t seenLength = 0;
  ZUVString seenBody;
};

TEST_F(FormDecoding, MultipartGoesToItsDecoder) {
  RecordingMultipart multipart;
  input_.multipart = &multipart;
  Post(" Multipart/Form-Data; boundary=\"abc\"\r\n", "42", "--abc");
  EXPECT_EQ(multipart.calls, 1);
  // The type arrives trimmed but with its letter case intact, which matters because multipart
  // boundaries are case-sensitive.
  EXPECT_EQ(multipart.seenType, "Multipart/Form-Data; boundary=\"abc\"");
  EXPECT_EQ(multipart.seenLength, 42u);
  // Just 5 of the 42 bytes are present and nothing was read: fetching the rest is left to the
  // multipart decoder.
  EXPECT_EQ(multipart.seenBody, "--abc");
  EXPECT_EQ(Entries(form_), std::vector<std::string>{"field=from multipart"});
  EXPECT_EQ(web_.readCalls, 0);

  form_.Clear();
  Post("multipart/form-data; boundary=abc", "0", "--abc");
  // A length of 0 ends the work before the multipart decoder is called.
  EXPECT_EQ(multipart.calls, 1);

  // Uploads past 4 GiB keep their whole length; a length that is not a
  // plain number decodes nothing.
  Post("multipart/form-data; boundary=abc", "5368709120", "--abc");
  EXPECT_EQ(multipart.calls, 2);
  // Cut to 32 bits, this length would be 1073741824. It also lies far above the default
  // maximumBodyBytes, which therefore does not hold back multipart bodies.
  EXPECT_EQ(multipart.seenLength, 5368709120u);
  Post("multipart/form-data; boundary=abc", "12x", "--abc");
  EXPECT_EQ(multipart.calls, 2);
}

TEST(ReadClientBody, AdaptsTheControlBlock) {
  FakeControlBlock web;
  web.SetBody("hello", {3});
  char buffer[8];
  uint32_t size = sizeof(buffer);
  ASSERT_TRUE(ReadClientBody(buffer, &size, web.Get()));
  EXPECT_EQ(std::string(buffer, size), "hel");
  // One read has already succeeded, so the next one fails, and the callback's error code must come
  // back as false.
  web.FailReadsAfter(1);
  // The size is the room offered on the way in and the bytes read on the way out, so it has to be
  // set again before another call.
  size = sizeof(buffer);
  EXPECT_FALSE(ReadClientBody(buffer, &size, web.Get()));
  EXPECT_FALSE(ReadClientBody(buffer, &size, nullptr));
}

}  // namespace
}  // namespace zuv
