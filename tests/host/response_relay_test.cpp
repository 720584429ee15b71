/*
 * Checks how a response written by a page is parsed and passed on to the client. ResponseRelay
 * collects bytes from Write until the head is complete, rewrites the status line and the
 * Connection field, and hands head and body to a sink; Finish then reports what happened. Captured
 * and Into replace the client with a string, a call count and a switch that makes sending fail.
 * The connection may be kept only if the client allows it and the body matches a known length,
 * since otherwise the client could not tell where the next response starts.
 */
#include "host/response_relay.h"

#include <gtest/gtest.h>

namespace zuv {
namespace {

TEST(ParseResponseHeadTest, ReadsStatusHeadersAndLength) {
  ResponseHead head;
  ASSERT_TRUE(ParseResponseHead(
      "HTTP/1.0 200 OK\r\nServer: x\r\nContent-Length: 12\r\n"
      "Connection: close\r\nKeep-Alive: 5\r\nX-A: b: c\r\n\r\n",
      &head));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.reason, "OK");
  ASSERT_TRUE(head.content_length);
  EXPECT_EQ(*head.content_length, 12u);
  // Connection and Keep-Alive are left out because the relay decides about the connection itself.
  // The other lines keep their order, and only the first colon separates name from value, so "b:
  // c" survives whole.
  std::vector<std::string> lines = {"Server: x", "Content-Length: 12",
                                    "X-A: b: c"};
  EXPECT_EQ(head.lines, lines);
}

TEST(ParseResponseHeadTest, StatusLines) {
  struct Case {
    const char* head;
    bool ok;
    int status;
    const char* reason;
  };
  // The status must be three digits from 100 to 599: 99, 600 and 2000 mark the edges. A missing
  // reason is fine, and so are bare line feeds.
  const Case cases[] = {
      {"HTTP/1.0 302\r\n\r\n", true, 302, ""},
      {"HTTP/1.0 404 Not Found\r\n\r\n", true, 404, "Not Found"},
      {"HTTP/1.1 401 Unauthorized\n\n", true, 401, "Unauthorized"},
      {"HTTP/1.0 99 Low\r\n\r\n", false, 0, ""},
      {"HTTP/1.0 600 High\r\n\r\n", false, 0, ""},
      {"HTTP/2.0 200 OK\r\n\r\n", false, 0, ""},
      {"HTTP/1.0 2000 OK\r\n\r\n", false, 0, ""},
      {"<html>\r\n\r\n", false, 0, ""},
      {"HTTP/1.0 200 OK\r\nno colon\r\n\r\n", false, 0, ""},
      {"HTTP/1.0 200 OK\r\n: empty name\r\n\r\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    EXPECT_EQ(ParseResponseHead(c.head, &head), c.ok) << c.head;
    if (c.ok) {
      EXPECT_EQ(head.status, c.status) << c.head;
      EXPECT_EQ(head.reason, c.reason) << c.head;
    }
  }
}

TEST(ParseResponseHeadTest, LengthOnlyWhenUnambiguous) {
  struct Case {
    const char* lines;
    std::optional<uint64_t> length;
  };
  // A doubtful length does not make the head invalid; it only leaves content_length empty. Unlike
  // in requests, two equal fields are accepted here.
  const Case cases[] = {
      {"", std::nullopt},
      {"content-length: 7\r\n", 7},
      {"Content-Length: 7\r\nContent-Length: 7\r\n", 7},
      {"Content-Length: 7\r\nContent-Length: 8\r\n", std::nullopt},
      {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: 7x\r\n", std::nullopt},
      {"Content-Length:\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    ASSERT_TRUE(ParseResponseHead(
        std::string("HTTP/1.0 200 OK\r\n") + c.lines + "\r\n", &head));
    EXPECT_EQ(head.content_length, c.length) << c.lines;
  }
}

TEST(FindHeadEndTest, FindsEmptyLine) {
  // The result counts the empty line: 15 bytes of status line plus 4 make 19, and with bare line
  // feeds 15 plus 2 make 17.
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\r\n\r\nbody"), 19u);
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\n\nbody"), 17u);
  EXPECT_EQ(FindHeadEnd("HTTP/1.0 200 OK\r\nX: y\r\n"), std::string::npos);
}

ResponseRelay::KeepAliveAllowed Allow(bool allowed) {
  return [allowed] { return allowed; };
}

struct Captured {
  std::string bytes;
  int writes = 0;  // calls of the sink
  bool fail = false;
};

// The sink keeps the pointer, so the Captured object must outlive the relay; the tests declare it
// first for that reason. A refused call changes neither bytes nor writes. The two views are head
// and body of one write, appended in that order.
ResponseRelay::Sink Into(Captured* captured) {
  return [captured](std::string_view first, std::string_view second) {
    if (captured->fail) return false;
    captured->bytes.append(first);
    captured->bytes.append(second);
    ++captured->writes;
    return true;
  };
}

TEST(ResponseRelayTest, PassesHeadAndBodyWrittenInPieces) {
  Captured out;
  ResponseRelay relay(Into(&out), false, 1, Allow(true));
  std::string response =
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
      "\r\nhello";
  // Single bytes split the head at every possible place, including inside the empty line that ends
  // it.
  for (char c : response) ASSERT_TRUE(relay.Write(&c, 1));
  ResponseRelay::Outcome outcome = relay.Finish();
  EXPECT_TRUE(outcome.answered);
  EXPECT_TRUE(outcome.keep_alive);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.body_bytes, 5u);
  EXPECT_EQ(out.bytes,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n"
            "Connection: keep-alive\r\n\r\nhello");
}

// A page written in one piece reaches the client in one write (one segment
// for a small page), the head in front of the body bytes that came with it.
TEST(ResponseRelayTest, HeadGoesOutTogetherWithTheBodyWrittenWithIt) {
  Captured out;
  ResponseRelay relay(Into(&out), false, 1, Allow(true));
  // The declared 10245 is these 10240 bytes plus the 5 of "tail!", so the length is met only after
  // the second Write.
  std::string body(10240, 'b');
  std::string response =
      "HTTP/1.0 200 OK\r\nContent-Length: 10245\r\n\r\n" + body;
  ASSERT_TRUE(relay.Write(response.data(), response.size()));
  EXPECT_EQ(out.writes, 1);
  ASSERT_TRUE(relay.Write("tail!", 5));
  EXPECT_EQ(out.writes, 2);
  ResponseRelay::Outcome outcome = relay.Finish();
  EXPECT_TRUE(outcome.keep_alive);
  EXPECT_EQ(outcome.body_bytes, 10245u);
  EXPECT_EQ(out.bytes,
            "HTTP/1.1 200 OK\r\nContent-Length: 10245\r\n"
            "Connection: keep-alive\r\n\r\n" + body + "tail!");
}

// A head written on its own waits for the body: head and body reach the
// client in one write; a head whose body never comes goes out at the end.
TEST(ResponseRelayTest, HeadWrittenAloneGoesOutWithTheBodyWrittenNext) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::string sent = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n";
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    ASSERT_TRUE(relay.Write(head.data(), head.size()));
    // The relay holds the head back, so Write succeeds although nothing has been sent yet.
    EXPECT_EQ(out.writes, 0);
    ASSERT_TRUE(relay.Write("hello", 5));
    EXPECT_EQ(out.writes, 1);
    ResponseRelay::Outcome outcome = relay.Finish();
    EXPECT_TRUE(outcome.keep_alive);
    EXPECT_EQ(outcome.body_bytes, 5u);
    EXPECT_EQ(out.bytes, sent + "hello");
  }
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    ASSERT_TRUE(relay.Write(head.data(), head.size()));
    ResponseRelay::Outcome outcome = relay.Finish();
    EXPECT_TRUE(outcome.answered);
    // The head had already promised keep-alive when the missing body was noticed. Whoever owns the
    // connection must therefore go by the outcome and not by the header that was sent.
    EXPECT_FALSE(outcome.keep_alive);
    EXPECT_TRUE(outcome.body_mismatch);
    EXPECT_EQ(out.bytes, sent);
  }
  {
    Captured out;
    out.fail = true;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    // This succeeds even with a failing sink, because the held head does not touch it. The failure
    // shows at the first body byte, and the response still counts as answered.
    ASSERT_TRUE(relay.Write(head.data(), head.size()));
    EXPECT_FALSE(relay.Write("hello", 5));
    ResponseRelay::Outcome outcome = relay.Finish();
    EXPECT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.keep_alive);
  }
}

TEST(ResponseRelayTest, ClosesWithoutLengthOrWhenClientDidNotAsk) {
  {
    Captured out;
    // Keep-alive is allowed here, yet without a length only closing can mark the end of the body.
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    ASSERT_TRUE(relay.Write("HTTP/1.0 200 OK\r\n\r\nbody", 23));
    EXPECT_FALSE(relay.Finish().keep_alive);
    EXPECT_EQ(out.bytes, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody");
  }
  {
    Captured out;
    // Minor version 0 makes the status line HTTP/1.0. The empty reason still leaves the space
    // after 302 in place.
    ResponseRelay relay(Into(&out), false, 0, Allow(false));
    ASSERT_TRUE(relay.Write("HTTP/1.0 302\r\nContent-Length: 0\r\n\r\n", 36));
    EXPECT_FALSE(relay.Finish().keep_alive);
    EXPECT_EQ(out.bytes,
              "HTTP/1.0 302 \r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

TEST(ResponseRelayTest, BodyShorterOrLongerThanLengthCloses) {
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    // Only 2 of the 10 declared bytes come. A kept connection would leave the client taking the
    // next response for the other 8.
    ASSERT_TRUE(relay.Write("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nab", 41));
    ResponseRelay::Outcome outcome = relay.Finish();
    EXPECT_FALSE(outcome.keep_alive);
    EXPECT_EQ(outcome.body_bytes, 2u);
  }
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    // The surplus "cdef" is dropped without failing the Write, and body_bytes counts only the 2
    // bytes passed on.
    ASSERT_TRUE(relay.Write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", 44));
    ResponseRelay::Outcome outcome = relay.Finish();
    EXPECT_FALSE(outcome.keep_alive);
    EXPECT_EQ(outcome.body_bytes, 2u);
    // The last four bytes are the end of the head's empty line and "ab", which proves that nothing
    // follows the declared length.
    EXPECT_EQ(out.bytes.substr(out.bytes.size() - 4), "\r\nab");
  }
}

TEST(ResponseRelayTest, HeadRequestDropsBody) {
  Captured out;
  ResponseRelay relay(Into(&out), true, 1, Allow(true));
  // The second argument, true, marks a HEAD request. Content-Length then describes a body that is
  // not sent, so passing on 0 of 4 bytes is no mismatch and the connection can stay.
  ASSERT_TRUE(relay.Write("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n", 38));
  ASSERT_TRUE(relay.Write("body", 4));
  ResponseRelay::Outcome outcome = relay.Finish();
  EXPECT_TRUE(outcome.keep_alive);
  EXPECT_EQ(outcome.body_bytes, 0u);
  EXPECT_EQ(out.bytes.find("body"), std::string::npos);
}

TEST(ResponseRelayTest, MalformedOrMissingHeadSendsNothing) {
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    EXPECT_FALSE(relay.Write("<html></html>\r\n\r\n", 17));
    // A refused head is final: later writes fail too.
    EXPECT_FALSE(relay.Write("more", 4));
    EXPECT_FALSE(relay.Finish().answered);
    EXPECT_TRUE(out.bytes.empty());
  }
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    // The head lacks its empty line, which is no error while more may come; only Finish can tell
    // that it never will.
    ASSERT_TRUE(relay.Write("HTTP/1.0 200 OK\r\nX: y", 21));
    EXPECT_FALSE(relay.Finish().answered);
    EXPECT_TRUE(out.bytes.empty());
  }
  {
    Captured out;
    ResponseRelay relay(Into(&out), false, 1, Allow(true));
    // The text before the filler adds 20 bytes to kMaxHeadBytes, so the limit is passed without an
    // empty line. This bounds what the relay stores for a head that does not end.
    std::string endless = "HTTP/1.0 200 OK\r\nX: " +
                          std::string(ResponseRelay::kMaxHeadBytes, 'y');
    EXPECT_FALSE(relay.Write(endless.data(), endless.size()));
    EXPECT_FALSE(relay.Finish().answered);
  }
}

TEST(ResponseRelayTest, ClientGoneFailsLaterWrites) {
  Captured out;
  out.fail = true;
  ResponseRelay relay(Into(&out), false, 1, Allow(true));
  // The very first Write has to fail, so a head without Content-Length is expected to go to the
  // sink at once, unlike the held head with a length above.
  EXPECT_FALSE(relay.Write("HTTP/1.0 200 OK\r\n\r\n", 19));
  EXPECT_FALSE(relay.Write("x", 1));
  EXPECT_FALSE(relay.Finish().keep_alive);
}

}  // namespace
}  // namespace zuv
