#include "host/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace zuv {
namespace {

// Uses a new parser for each head, so no case can affect the next. Every refusal must also give a
// reason, which is checked here once for all callers. Pass out only when the parsed fields matter.
int Parse(const std::string& head, RequestHead* out = nullptr) {
  RequestParser parser;
  RequestHead ignored;
  std::string reason;
  int status = parser.ParseHead(head, out != nullptr ? out : &ignored, &reason);
  if (status != 0) {
    EXPECT_FALSE(reason.empty()) << head;
  }
  return status;
}

TEST(RequestParserTest, RefusesWhatCouldBeReadTwoWays) {
  struct Case {
    std::string head;
    int status;
  };
  const std::string get = "GET /x HTTP/1.1\r\nHost: h\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  // The accepted rows are controls for the refused ones next to them. OPTIONS * without a Host
  // field gives 0, so a missing Host is not what refuses the other rows that lack one. Even two
  // equal Content-Length fields are refused, and so is a length together with chunked, in either
  // order. A lone unknown coding gives 501, but "gzip, chunked" gives 400. A well-formed but
  // unsupported version such as HTTP/1.2 gives 505, while HTTQ/1.1 is malformed and gives 400.
  const Case cases[] = {
      {get + "\r\n", 0},
      {"GET /x HTTP/1.0\r\n\r\n", 0},
      {post + "Content-Length: 3\r\n\r\n", 0},
      {post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\n", 400},
      {post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {post + "Content-Length: +3\r\n\r\n", 400},
      {post + "Content-Length: 0x3\r\n\r\n", 400},
      {post + "Content-Length: 3abc\r\n\r\n", 400},
      {post + "Content-Length: 3,junk\r\n\r\n", 400},
      {post + "Content-Length: 3, 3\r\n\r\n", 400},
      {post + "Content-Length: -1\r\n\r\n", 400},
      {post + "Content-Length:\r\n\r\n", 400},
      {post + "Content-Length: 99999999999999999999\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\n\r\n", 0},
      {post + "Transfer-Encoding: Chunked\r\n\r\n", 0},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
      {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {get + "X-Folded: a\r\n b\r\n\r\n", 400},
      {get + "X-Folded: a\r\n\tb\r\n\r\n", 400},
      {get + "X-Bare: a\rb\r\n\r\n", 400},
      {"GET /x HTTP/1.1\nHost: h\r\n\r\n", 400},
      {get + std::string("X-Nul: a\0b\r\n\r\n", 13), 400},
      {get + "X-Control: a\x01" "b\r\n\r\n", 400},
      {get + "X-Delete: a\x7f\r\n\r\n", 400},
      {get + "X-Tab: a\tb\r\n\r\n", 0},
      {get + "X-Space : a\r\n\r\n", 400},
      {get + "No colon\r\n\r\n", 400},
      {get + ": no name\r\n\r\n", 400},
      {"G(T /x HTTP/1.1\r\n\r\n", 400},
      {"BREW /x HTTP/1.1\r\n\r\n", 400},
      {"GET  /x HTTP/1.1\r\n\r\n", 400},
      {"GET /x\r\n\r\n", 400},
      {"GET /x HTTP/2.0\r\n\r\n", 505},
      {"GET /x HTTP/1.2\r\n\r\n", 505},
      {"GET /x HTTQ/1.1\r\n\r\n", 400},
      {"GET /x#frag HTTP/1.1\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\n\r\n", 400},
      {"OPTIONS * HTTP/1.1\r\n\r\n", 0},
      {"GET http://example.test/a?b HTTP/1.1\r\n\r\n", 0},
      {"GET ftp://example.test/a HTTP/1.1\r\n\r\n", 400},
      {"GET http://user@example.test/a HTTP/1.1\r\n\r\n", 400},
      {"CONNECT example.test:443 HTTP/1.1\r\n\r\n", 400},
      {"GET x HTTP/1.1\r\n\r\n", 400},
      {get + "Connection: upgrade\r\nUpgrade: websocket\r\n\r\n", 0},
      {post + "Connection: upgrade\r\nUpgrade: websocket\r\n"
              "Content-Length: 3\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.head), c.status) << c.head;
  }
}

// A GET or HEAD without body framing and with a path of plain URL bytes is
// not read by http_parser again: for every byte such a path may hold,
// http_parser itself takes the head as one whole message, as the parser
// answers.
TEST(RequestParserTest, HeadsLeftToTheChecksAreWholeMessagesToHttpParser) {
  int messages = 0;
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_message_complete = [](http_parser* parser) {
    ++*static_cast<int*>(parser->data);
    return 0;
  };
  int checked = 0;
  for (const char* method : {"GET", "HEAD"}) {
    for (int c = 0x21; c <= 0xFF; ++c) {
      if (c == 0x7F || c == '#') continue;  // refused by the checks
      for (const char* extra : {"", "Connection: upgrade\r\nUpgrade: websocket\r\n",
                                "X-Tab: a\tb\r\nConnection: close\r\n"}) {
        const std::string head = std::string(method) + " /a" + char(c) + "b?q=" + char(c) +
                                 " HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n";
        RequestParser ours;
        RequestHead out;
        std::string reason;
        ASSERT_EQ(ours.ParseHead(head, &out, &reason), 0) << head;
        EXPECT_TRUE(ours.BodyComplete()) << head;
        std::string body;
        EXPECT_EQ(ours.ParseBody("GET / HTTP/1.1\r\n", 16, &body), 0u) << head;
        http_parser theirs;
        http_parser_init(&theirs, HTTP_REQUEST);
        theirs.data = &messages;
        messages = 0;
        const size_t parsed = http_parser_execute(&theirs, &settings, head.data(), head.size());
        EXPECT_EQ(HTTP_PARSER_ERRNO(&theirs), HPE_OK) << head;
        EXPECT_EQ(parsed, head.size()) << head;
        EXPECT_EQ(messages, 1) << head;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 2 * 3 * (0xFF - 0x21 + 1 - 2));
}

TEST(RequestParserTest, TooManyHeaderFieldsAre431) {
  std::string head = "GET / HTTP/1.1\r\n";
  // The heads hold nothing but the generated fields, so the loop count is the field count: 63 pass
  // and the 64th is one too many.
  for (int i = 0; i < 64; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Parse(head + "\r\n"), 431);
  head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 63; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(Parse(head + "\r\n"), 0);
}

TEST(RequestParserTest, ReadsTargetVersionAndConnectionWishes) {
  RequestHead head;
  ASSERT_EQ(Parse("GET /a%20b/c?x=1&y HTTP/1.1\r\nHost: h\r\n"
                  "Connection: Keep-Alive, Close\r\nExpect: 100-continue\r\n"
                  "X-Value:   spaced out  \r\n\r\n",
                  &head),
            0);
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.path, "/a%20b/c");
  EXPECT_EQ(head.query, "x=1&y");
  EXPECT_EQ(head.minor, 1);
  // Close wins over Keep-Alive when the Connection list names both, and the list is matched
  // without regard to case.
  EXPECT_FALSE(head.keep_alive_asked);
  EXPECT_TRUE(head.expect_continue);
  ASSERT_NE(head.FindHeader("x-value"), nullptr);
  EXPECT_EQ(*head.FindHeader("x-value"), "spaced out");

  // The same head object is filled again on purpose: expect_continue was true after the first
  // parse and must be false now, so ParseHead may not leave old values standing.
  ASSERT_EQ(Parse("GET /x HTTP/1.0\r\nConnection: keep-alive\r\n"
                  "Expect: 100-continue\r\n\r\n",
                  &head),
            0);
  EXPECT_EQ(head.minor, 0);
  EXPECT_TRUE(head.keep_alive_asked);
  EXPECT_FALSE(head.expect_continue);  // HTTP/1.0 has no interim answers

  // An absolute target supplies the authority, and the differing Host field does not replace it.
  // The scheme matches in any case, the authority keeps its spelling, and a target that goes
  // straight to "?" gets the path "/".
  ASSERT_EQ(Parse("GET HTTP://Example.Test:8080?q=1 HTTP/1.1\r\n"
                  "Host: other\r\n\r\n",
                  &head),
            0);
  EXPECT_EQ(head.authority, "Example.Test:8080");
  EXPECT_EQ(head.path, "/");
  EXPECT_EQ(head.query, "q=1");

  ASSERT_EQ(Parse("OPTIONS * HTTP/1.1\r\n\r\n", &head), 0);
  EXPECT_EQ(head.path, "*");
}

// Feeds body bytes in pieces of the given size and answers what was
// decoded; *rest gets the bytes after the body.
std::string DecodeBody(RequestParser* parser, const std::string& bytes,
                       size_t piece, std::string* rest, bool* failed) {
  std::string body;
  size_t at = 0;
  *failed = false;
  // The loop ends only if ParseBody takes at least one byte on each call while the body is
  // incomplete; piece must therefore be above zero.
  while (at < bytes.size() && !parser->BodyComplete()) {
    size_t size = std::min(piece, bytes.size() - at);
    size_t used = parser->ParseBody(bytes.data() + at, size, &body);
    // npos reports malformed input and is no byte count. Leaving before at moves keeps the whole
    // failed piece in *rest.
    if (used == std::string::npos) {
      *failed = true;
      break;
    }
    at += used;
  }
  *rest = bytes.substr(at);
  return body;
}

TEST(RequestParserTest, DechunksBodiesAndStopsAtTheirEnd) {
  // The chunks hold 5, 1 and 6 bytes, which makes the 12 bytes of "hello world!". The extension
  // after ";" and the trailer field must not reach the body.
  const std::string chunked =
      "5;ext=1\r\nhello\r\n1\r\n \r\n6\r\nworld!\r\n0\r\n"
      "X-Trailer: dropped\r\n\r\n";
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  // Pieces of 3 split the line end after "hello" into "lo\r" and "\n1\r", so the parser has to
  // keep its state between calls. With 1000 everything arrives in one call, and ParseBody must
  // take less than it was given to leave the next request untouched.
  for (size_t piece : {size_t{1}, size_t{3}, size_t{1000}}) {
    RequestParser parser;
    RequestHead head;
    std::string reason;
    ASSERT_EQ(parser.ParseHead("POST /x HTTP/1.1\r\nTransfer-Encoding: "
                               "chunked\r\n\r\n",
                               &head, &reason),
              0);
    EXPECT_TRUE(head.chunked);
    EXPECT_FALSE(parser.BodyComplete());
    std::string rest;
    bool failed = false;
    EXPECT_EQ(DecodeBody(&parser, chunked + next, piece, &rest, &failed),
              "hello world!")
        << piece;
    EXPECT_FALSE(failed);
    EXPECT_TRUE(parser.BodyComplete());
    EXPECT_EQ(rest, next) << piece;
  }
}

TEST(RequestParserTest, LengthBodyEndsAtItsLength) {
  RequestParser parser;
  RequestHead head;
  std::string reason;
  ASSERT_EQ(parser.ParseHead("POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\n",
                             &head, &reason),
            0);
  std::string rest;
  bool failed = false;
  // The pieces "ab" and "cd" complete the four bytes, so the loop stops before "GET" is offered to
  // the parser.
  EXPECT_EQ(DecodeBody(&parser, "abcdGET", 2, &rest, &failed), "abcd");
  EXPECT_EQ(rest, "GET");

  // The same parser is used for a second request, so ParseHead has to drop the framing of the
  // finished body.
  ASSERT_EQ(parser.ParseHead("GET /x HTTP/1.1\r\n\r\n", &head, &reason), 0);
  EXPECT_TRUE(parser.BodyComplete());  // no body at all
}

TEST(RequestParserTest, MalformedChunkFails) {
  // In order: a size that is not hexadecimal, data not followed by a line end after its 3 bytes,
  // and a size with more than the 16 hex digits that fit in 64 bits.
  for (const char* bad : {"zz\r\nabc\r\n", "3\r\nabcX\r\n",
                          "ffffffffffffffffff\r\n"}) {
    RequestParser parser;
    RequestHead head;
    std::string reason;
    ASSERT_EQ(parser.ParseHead("POST /x HTTP/1.1\r\nTransfer-Encoding: "
                               "chunked\r\n\r\n",
                               &head, &reason),
              0);
    std::string rest;
    bool failed = false;
    DecodeBody(&parser, bad, 100, &rest, &failed);
    EXPECT_TRUE(failed) << bad;
  }
}

TEST(RequestParserTest, FindsTheEndOfAHead) {
  // The answer is the offset just past the empty line: 14 bytes of request line plus two line ends
  // of 2 bytes each give 18.
  EXPECT_EQ(FindRequestHeadEnd("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  EXPECT_EQ(FindRequestHeadEnd("GET / HTTP/1.1\r\nHost: x\r\n"),
            std::string::npos);
  // Bare line feeds do not end a request head, in contrast to FindHeadEnd for responses.
  EXPECT_EQ(FindRequestHeadEnd("GET / HTTP/1.1\n\n"), std::string::npos);
}

}  // namespace
}  // namespace zuv
