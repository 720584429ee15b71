// The HTTP client and the version tracker against loopback servers of the
// test's own: answers, redirects, pauses, and the peers that would hang a
// client without bounds (silent, endless, closing early).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/http_request.h"
#include "support/socket_connection.h"
#include "support/version_tracker.h"
#include "tests/support/loopback_server.h"

namespace zuv {
namespace {

using testing::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Turns a result into a std::string, so that EXPECT_EQ against a string literal compares the
// characters and a failure prints both texts.
std::string S(const ZUVString& text) { return text.ToStdString(); }

// Limits short enough for tests.
SocketLimits QuickLimits() {
  // The numbers are tied to the servers below: 700 ms for the first byte outlasts a 300 ms delay
  // but not a 1500 ms silence, 500 ms of silence is shorter than an 800 ms pause, and 16384 bytes
  // are four of the 4096-byte pieces the endless server sends. Change one only together with its
  // test.
  SocketLimits limits;
  limits.connectMilliseconds = 1000;
  limits.firstByteMilliseconds = 700;
  limits.silenceMilliseconds = 500;
  limits.totalMilliseconds = 2000;
  limits.maximumBytes = 16384;
  return limits;
}

// The text is captured by value because the behaviour runs later on the server's thread, when the
// argument may be gone. The server closes the connection once the behaviour returns, and this
// close marks the end of answers that carry no Content-Length.
LoopbackServer::Behaviour Answer(const std::string& text) {
  return [text](int socket, const std::string&) { LoopbackServer::SendAll(socket, text); };
}

TEST(HttpRequestTest, SetURLTable) {
  struct Row {
    const char* url;
    const char* host;
    uint16_t port;
    const char* path;
  };
  // The rows pin that the scheme may be in capitals or left out, that the port falls back to 80
  // and the path to "/", that the query stays in the path, and that blanks around the URL are
  // dropped.
  const Row rows[] = {
      {"HTTP://tracker.test/a/b?x=1", "tracker.test", 80, "/a/b?x=1"},
      {"tracker.test", "tracker.test", 80, "/"},
      {"http://127.0.0.1:8080/v", "127.0.0.1", 8080, "/v"},
      {"  http://h.test/  ", "h.test", 80, "/"},
  };
  for (const Row& row : rows) {
    HttpRequest request;
    request.SetURL(row.url);
    EXPECT_EQ(S(request.GetHost()), row.host) << row.url;
    EXPECT_EQ(request.GetPort(), row.port) << row.url;
    EXPECT_EQ(S(request.GetPath()), row.path) << row.url;
  }
}

TEST(HttpRequestTest, PostTextHasTheEncodedBody) {
  HttpRequest request;
  request.SetURL("http://t.test/track");
  request.SetMethod(HttpRequest::kPost);
  request.AddParameter("a", "1");
  request.AddParameter("b", "x/y");
  // The length counts the encoded body: "a=1&b=x%2Fy" is 11 bytes, because the slash grows to
  // three. Port 80 is left out of the Host line.
  EXPECT_EQ(S(request.BuildRequestText()),
            "POST /track HTTP/1.0\r\nHost: t.test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 11\r\n\r\na=1&b=x%2Fy");
  // Without SetMethod the request is a GET and has neither Content-Type nor Content-Length. Port
  // 81 is not the default, so it shows in the Host line.
  HttpRequest get;
  get.SetURL("http://t.test:81/");
  get.SetUserAgent("zuv");
  EXPECT_EQ(S(get.BuildRequestText()), "GET / HTTP/1.0\r\nHost: t.test:81\r\nUser-Agent: zuv\r\n\r\n");
}

TEST(HttpRequestTest, ReadsAnAnswerIntoHeadAndBody) {
  LoopbackServer server(Answer("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nVersion: 2.2\r\nHTML: x"));
  HttpRequest request;
  request.SetURL(server.Url("/t"));
  request.SetMethod(HttpRequest::kPost);
  request.SetLimits(QuickLimits());
  request.AddParameter("moduleName", "Zed");
  ASSERT_TRUE(request.Perform(true));
  EXPECT_EQ(request.GetStatusCode(), 200);
  // The head ends before the CR LF of its last line, and the body starts after the empty line.
  // Body lines that look like headers stay in the body.
  EXPECT_EQ(S(request.GetHead()), "HTTP/1.0 200 OK\r\nContent-Type: text/plain");
  EXPECT_EQ(S(request.GetBody()), "Version: 2.2\r\nHTML: x");
  // The server stores a request before it runs the behaviour, so the entry is there by the time
  // the answer has arrived.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_NE(server.Requests()[0].find("\r\n\r\nmoduleName=Zed"), std::string::npos);
}

TEST(HttpRequestTest, InterimAnswerIsTakenOff) {
  // Both heads arrive in one text. A split at the first empty line alone would leave the real 200
  // head at the start of the body.
  LoopbackServer server(Answer("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nX: y\r\n\r\nbody"));
  HttpRequest request;
  request.SetURL(server.Url());
  request.SetLimits(QuickLimits());
  ASSERT_TRUE(request.Perform(true));
  EXPECT_EQ(S(request.GetHead()), "HTTP/1.0 200 OK\r\nX: y");
  EXPECT_EQ(S(request.GetBody()), "body");
}

TEST(HttpRequestTest, AnswerWithoutEmptyLineIsAllBody) {
  LoopbackServer server(Answer("just text"));
  HttpRequest request;
  request.SetURL(server.Url());
  request.SetLimits(QuickLimits());
  // A peer that sends no head at all still counts as answered, and its text is not lost.
  ASSERT_TRUE(request.Perform(false));
  EXPECT_EQ(S(request.GetHead()), "");
  EXPECT_EQ(S(request.GetBody()), "just text");
}

TEST(HttpRequestTest, FollowsARedirectToAPathOnTheSameHost) {
  LoopbackServer server([](int socket, const std::string& request) {
    // A starts-with test: rfind from position 0 can match only there. The blank after "/old" keeps
    // longer paths from matching.
    if (request.rfind("GET /old ", 0) == 0) {
      // The lower-case name and the extra blanks around the path check that the header is found in
      // any case and its value trimmed.
      LoopbackServer::SendAll(socket, "HTTP/1.0 302 Found\r\nlocation:  /new \r\n\r\n");
    } else {
      LoopbackServer::SendAll(socket, "HTTP/1.0 200 OK\r\n\r\narrived");
    }
  });
  HttpRequest request;
  request.SetURL(server.Url("/old"));
  request.SetLimits(QuickLimits());
  ASSERT_TRUE(request.Perform(true));
  EXPECT_EQ(S(request.GetBody()), "arrived");
  ASSERT_EQ(server.Requests().size(), 2u);
  // The path-only Location keeps the host and port of the first request. The comparison stops at
  // the colon because the port differs from run to run.
  EXPECT_EQ(server.Requests()[1].rfind("GET /new HTTP/1.0\r\nHost: 127.0.0.1:", 0), 0u);

  // Without following, the redirect itself is the answer.
  HttpRequest stay;
  stay.SetURL(server.Url("/old"));
  stay.SetLimits(QuickLimits());
  ASSERT_TRUE(stay.Perform(false));
  EXPECT_EQ(stay.GetStatusCode(), 302);
}

TEST(HttpRequestTest, RedirectLoopEndsAfterTheBound) {
  LoopbackServer server(Answer("HTTP/1.0 301 Moved\r\nLocation: /again\r\n\r\n"));
  HttpRequest request;
  request.SetURL(server.Url("/"));
  request.SetLimits(QuickLimits());
  ASSERT_TRUE(request.Perform(true));
  EXPECT_EQ(request.GetStatusCode(), 301);
  // The first request is not a redirect, hence the one on top. When the bound is reached, the last
  // 301 is handed back as the answer and Perform still succeeds.
  EXPECT_EQ(server.Requests().size(), HttpRequest::kMaximumRedirects + 1);
}

TEST(HttpRequestTest, SlowFirstByteIsWaitedForAndAPauseCutsTheAnswer) {
  LoopbackServer slow([](int socket, const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    LoopbackServer::SendAll(socket, "HTTP/1.0 200 OK\r\n\r\nlate but whole");
  });
  HttpRequest request;
  request.SetURL(slow.Url());
  request.SetLimits(QuickLimits());
  ASSERT_TRUE(request.Perform(false));
  EXPECT_EQ(S(request.GetBody()), "late but whole");

  // The 800 ms pause is longer than the 500 ms silence limit but well inside the 2000 ms total, so
  // it is the silence limit that ends this answer.
  LoopbackServer pausing([](int socket, const std::string&) {
    LoopbackServer::SendAll(socket, "HTTP/1.0 200 OK\r\n\r\nfirst");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    LoopbackServer::SendAll(socket, " second");
  });
  HttpRequest cut;
  cut.SetURL(pausing.Url());
  cut.SetLimits(QuickLimits());
  // A cut answer is still a success: the caller gets what came before the pause and no sign that
  // more was to follow.
  ASSERT_TRUE(cut.Perform(false));
  EXPECT_EQ(S(cut.GetBody()), "first");
}

TEST(HttpRequestTest, SilentServerEndsAtTheFirstByteLimit) {
  LoopbackServer silent([](int, const std::string&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  HttpRequest request;
  request.SetURL(silent.Url());
  request.SetLimits(QuickLimits());
  // The time is taken right around Perform, because the server's destructor joins its thread and
  // so waits for the whole 1500 ms sleep.
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(request.Perform(true));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_EQ(S(request.GetBody()), "");
  // 1400 lies between the 700 ms limit and the 1500 ms sleep, which leaves room for a slow machine
  // and still tells the two apart.
  EXPECT_LT(waited, 1400);  // the first-byte limit, not the server's silence
}

TEST(HttpRequestTest, EndlessBodyIsCutAtTheSizeLimit) {
  LoopbackServer endless([](int socket, const std::string&) {
    LoopbackServer::SendAll(socket, "HTTP/1.0 200 OK\r\n\r\n");
    const std::string piece(4096, 'x');
    // SendAll fails once the client has closed, which ends the loop. The 5 s end is there for a
    // client that never closes, since the server's destructor would otherwise wait forever.
    auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end && LoopbackServer::SendAll(socket, piece)) {
    }
  });
  HttpRequest request;
  request.SetURL(endless.Url());
  request.SetLimits(QuickLimits());
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(request.Perform(true));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The 4 bytes are the empty line between head and body, which is in neither but counts towards
  // the limit. With the 15-byte head here, at most 16384 - 19 = 16365 bytes of body remain.
  EXPECT_LE(request.GetHead().GetLength() + 4 + request.GetBody().GetLength(), QuickLimits().maximumBytes);
  EXPECT_GT(request.GetBody().GetLength(), 0u);
  EXPECT_LT(waited, 2500);
}

TEST(HttpRequestTest, EarlyCloseAndRefusedConnectionGiveAnEmptyBody) {
  // Does nothing, so the server closes the connection as soon as it has read the request.
  LoopbackServer closing([](int, const std::string&) {});
  HttpRequest request;
  request.SetURL(closing.Url());
  request.SetLimits(QuickLimits());
  ASSERT_TRUE(request.Perform(true));
  EXPECT_EQ(S(request.GetBody()), "");

  // A port nobody listens on: a closed listener's port.
  int port;
  {
    // The inner scope closes the listener before the port is used, and the number is read while
    // the server still exists.
    LoopbackServer gone(Answer(""));
    port = gone.port();
  }
  HttpRequest refused;
  refused.SetURL(ZUVString(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()));
  refused.SetLimits(QuickLimits());
  // A refused connection counts as performed with an empty body, unlike the two cases below, where
  // there is no usable address to connect to and Perform returns false.
  EXPECT_TRUE(refused.Perform(true));
  EXPECT_EQ(S(refused.GetBody()), "");

  HttpRequest unknown;
  // The .invalid domain is reserved and never resolves, so the result does not depend on the
  // network.
  unknown.SetURL("http://no-such-host.invalid/");
  EXPECT_FALSE(unknown.Perform(true));
  HttpRequest badPort;
  badPort.SetURL("http://127.0.0.1:http/");
  EXPECT_FALSE(badPort.Perform(true));
}

TEST(SocketConnectionTest, ReplyCodeTable) {
  struct Row {
    const char* text;
    int32_t code;
    const char* kept;
  };
  // After an "HTTP/" word the code is read from the next word and the text stays whole. A text
  // that starts with the number loses those digits, so "220 ready" becomes " ready". Without a
  // number the code is 0 and nothing is taken off.
  const Row rows[] = {
      {"HTTP/1.0 302 Found", 302, "HTTP/1.0 302 Found"},
      {"220 ready", 220, " ready"},
      {"  \tHTTP/1.1\t\t404 x", 404, "  \tHTTP/1.1\t\t404 x"},
      {"hello", 0, "hello"},
      {"", 0, ""},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, because ParseReplyCode may shorten the text it is given.
    ZUVString text(row.text);
    EXPECT_EQ(SocketConnection::ParseReplyCode(&text), row.code) << row.text;
    EXPECT_EQ(S(text), row.kept) << row.text;
  }
}

TEST(VersionTrackerTest, AnswerTable) {
  struct Row {
    const char* body;
    const char* latest;
    const char* download;
    bool answered;
  };
  // The version comes from the first line and the download text from the second; lines may end in
  // CR LF, LF or CR alone. latestVersion can be filled although answered is false, as in the last
  // two rows, so answered is what tells a usable answer. A single line gives no version at all,
  // even when it holds one.
  const Row rows[] = {
      {"Version: 2.2\r\nHTML: <a href=x>Get it</a>\r\n", "2.2", "<a href=x>Get it</a>", true},
      {"version: 2.2\nhtml: none", "2.2", "none", true},
      {"  Version: 3\rHTML:  spaced \r\n", "3", " spaced", true},
      {"Version: 2.2", "", kTrackerResponseInvalid, false},
      {"", "", kTrackerResponseInvalid, false},
      {"Latest 2.2\r\nHTML: x", "Latest 2.2", kTrackerResponseInvalid, false},
      {"Version: 2.2\r\nText: x", "2.2", kTrackerResponseInvalid, false},
  };
  for (const Row& row : rows) {
    VersionLookup lookup = ParseTrackerAnswer(row.body);
    EXPECT_EQ(S(lookup.latestVersion), row.latest) << row.body;
    EXPECT_EQ(S(lookup.downloadText), row.download) << row.body;
    EXPECT_EQ(lookup.answered, row.answered) << row.body;
  }
}

TEST(VersionTrackerTest, LooksUpWithTheFourParameters) {
  LoopbackServer tracker(Answer("HTTP/1.0 200 OK\r\n\r\nVersion: 9.1\r\nHTML: fresh"));
  VersionLookup lookup = LookupVersion("My Module", "1.0 beta", tracker.Url("/v"), QuickLimits());
  EXPECT_EQ(S(lookup.latestVersion), "9.1");
  EXPECT_EQ(S(lookup.downloadText), "fresh");
  ASSERT_EQ(tracker.Requests().size(), 1u);
  // Requests returns a copy of the list, so the element has to be copied out; a reference would
  // dangle after this statement.
  const std::string request = tracker.Requests()[0];
  EXPECT_EQ(request.rfind("POST /v HTTP/1.0\r\n", 0), 0u);
  // Blanks are sent as %20, not as a plus sign. The check stops at "platformVersion=" because that
  // value depends on the machine.
  EXPECT_NE(request.find("\r\n\r\nmoduleName=My%20Module&moduleVersion=1.0%20beta&platform=Linux&platformVersion="),
            std::string::npos)
      << request;

  // Three failures with three texts: no tracker URL, a host that does not resolve, and a peer that
  // closes without an answer.
  EXPECT_EQ(S(LookupVersion("m", "1", "").downloadText), kTrackerNotRegistered);
  EXPECT_EQ(S(LookupVersion("m", "1", "http://no-such-host.invalid/").downloadText), kTrackerLookupFailed);
  LoopbackServer closing([](int, const std::string&) {});
  EXPECT_EQ(S(LookupVersion("m", "1", closing.Url(), QuickLimits()).downloadText), kTrackerResponseInvalid);
}

}  // namespace
}  // namespace zuv
