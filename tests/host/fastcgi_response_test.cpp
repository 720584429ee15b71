/*
 * Checks how an extension's raw HTTP response, arriving in arbitrary pieces, is rewritten into the
 * form a FastCGI peer expects. Relay feeds the pieces to a FastCgiResponse, whose callback
 * collects the output, and then takes the outcome from Finish. The tests compare the bytes sent
 * with that outcome, which tells whether a head was answered, with which status, and whether the
 * body was complete.
 */
#include "host/fastcgi_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zuv {
namespace {

// Runs the writes through a response and answers what reached the peer.
struct Relayed {
  std::string sent;
  bool writes_ok = true;
  FastCgiResponse::Outcome outcome;
};

Relayed Relay(const std::vector<std::string>& writes, bool head_request = false) {
  Relayed run;
  FastCgiResponse response(
      [&run](const char* data, size_t size) {
        run.sent.append(data, size);
        return true;
      },
      head_request);
  for (const std::string& bytes : writes) {
    // Write stands left of the && so that later pieces are still passed on after one has failed.
    run.writes_ok = response.Write(bytes.data(), bytes.size()) && run.writes_ok;
  }
  // Has to follow the last write: a body cut short or a head that never ends shows only once no
  // more bytes can come.
  run.outcome = response.Finish();
  return run;
}

// In the second case the head breaks between the CR and the LF, so line ends must be found across
// writes. The status is taken from the status line, which is why the stray "Status: 200" leaves
// 302 in place. With a length of 10 and 3 bytes sent the response is incomplete; with no length,
// whatever came counts as complete. Surplus bytes are dropped without failing the write.
TEST(FastCgiResponseTest, StatusLineBecomesStatusHeader) {
  struct Case {
    std::vector<std::string> writes;
    std::string sent;
    int status;
    bool complete;
  };
  const std::vector<Case> cases = {
      {{"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi"},
       "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi", 200, true},
      // Head split over writes, body in pieces.
      {{"HTTP/1.0 404 Not", " Found\r\nContent-Length: 3\r", "\n\r\nab", "c"},
       "Status: 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 404, true},
      // Connection-level lines and a stray Status line are left out.
      {{"HTTP/1.0 302 Found\r\nLocation: /x\r\nConnection: close\r\nStatus: 200\r\n"
        "Keep-Alive: 5\r\nContent-Length: 0\r\n\r\n"},
       "Status: 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", 302, true},
      // No reason phrase; no length at all.
      {{"HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"a\"\r\n\r\nbody"},
       "Status: 401\r\nWWW-Authenticate: Basic realm=\"a\"\r\n\r\nbody", 401, true},
      // Bytes past the announced length are dropped.
      {{"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", "more"},
       "Status: 200 OK\r\nContent-Length: 2\r\n\r\nab", 200, true},
      // A body cut short is not complete.
      {{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
       "Status: 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200, false},
      // A sloppy writer's LF-only head.
      {{"HTTP/1.0 200 OK\nContent-Length: 1\n\nz"}, "Status: 200 OK\r\nContent-Length: 1\r\n\r\nz", 200, true},
  };
  for (const Case& c : cases) {
    Relayed run = Relay(c.writes);
    EXPECT_TRUE(run.writes_ok) << c.sent;
    EXPECT_EQ(run.sent, c.sent);
    EXPECT_TRUE(run.outcome.answered);
    EXPECT_EQ(run.outcome.status, c.status);
    EXPECT_EQ(run.outcome.complete, c.complete) << c.sent;
  }
}

// Content-Length still announces 5, as for a GET, yet the missing body does not make the response
// incomplete.
TEST(FastCgiResponseTest, HeadRequestDropsTheBody) {
  Relayed run = Relay({"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", "extra"}, true);
  EXPECT_EQ(run.sent, "Status: 200 OK\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(run.outcome.body_bytes, 0u);
  EXPECT_TRUE(run.outcome.complete);
}

// Nothing may go out before the whole head has been accepted, since bytes already sent could not
// be taken back for an error answer. The fourth head passes the limit because its status line
// comes on top of kMaxHeadBytes letters.
TEST(FastCgiResponseTest, MalformedOrHugeHeadSendsNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"HTTP/2 200 OK\r\n\r\nx"},
      {"Status: 200 OK\r\n\r\nx"},
      {"HTTP/1.0 200 OK\r\n: no name\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nX: " + std::string(FastCgiResponse::kMaxHeadBytes, 'a')},
      {"HTTP/1.0 200 OK\r\n"},  // never ends
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello"},
  };
  for (const auto& writes : cases) {
    Relayed run = Relay(writes);
    EXPECT_EQ(run.sent, "") << writes[0].substr(0, 40);
    EXPECT_FALSE(run.outcome.answered);
  }
}

TEST(FastCgiResponseTest, PeerGoneFailsLaterWrites) {
  int calls = 0;
  // Accepts the first call, which carries the head, and refuses the second.
  FastCgiResponse response([&calls](const char*, size_t) { return ++calls < 2; }, false);
  std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  EXPECT_TRUE(response.Write(head.data(), head.size()));
  EXPECT_FALSE(response.Write("abc", 3));
  EXPECT_FALSE(response.Write("def", 3));
  // Still 2 after three writes: once the peer has refused, "def" fails without reaching the
  // callback.
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(response.Finish().complete);
}

}  // namespace
}  // namespace zuv
