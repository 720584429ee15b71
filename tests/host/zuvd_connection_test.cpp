// End-to-end tests of zuvd's connection handling: framing refusals, chunked
// bodies, pipelining, ranges, time limits and slow or idle clients, with the
// echo test extension, over raw sockets on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "host/http_date.h"
#include "tests/host/body_digest.h"
#include "tests/host/http_test_client.h"
#include "tests/host/zuvd_suite.h"

namespace zuv {
namespace {

using testing::Clock;
using testing::Exchange;
using testing::Fnv1a;
using testing::Hex;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

// Writes each piece as a hexadecimal size line and its data, so 7000 bytes are announced as
// "1b58". The closing part carries a trailer field, which the receiver has to read past to find
// the next request. An empty body gives only that closing part. The piece size must not be 0, or
// the loop would not advance.
std::string Chunked(const std::string& body, size_t piece) {
  std::string text;
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    char size[32];
    snprintf(size, sizeof size, "%zx", part.size());
    text += std::string(size) + "\r\n" + part + "\r\n";
  }
  return text + "0\r\nX-Trailer: ignored\r\n\r\n";
}

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                            since)
          .count());
}

// The paths are built from base, so base has to stay declared before them: members are initialised
// in the order of their declaration. The constructor then fills the root, before a test starts
// zuvd on it.
struct ConnectionSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string log = base.path() + "/access.log";
  std::string hundred;  // the content of /hundred.txt

  ConnectionSite() {
    // Neighbouring bytes differ, so a range that is off by one shows in the body as well as in the
    // headers.
    for (int i = 0; i < 100; ++i) hundred.push_back(char('a' + i % 26));
    WriteFile(root + "/hundred.txt", hundred);
    WriteFile(root + "/hello.txt", "hello, world\n");
    WriteFile(root + "/sub/page.zuv", "page");
    // Large enough that the socket buffers cannot take it whole when the client does not read,
    // which the slow reader test depends on.
    WriteFile(root + "/big.bin", std::string(32u * 1024 * 1024, 'b'));
  }

  // Short time limits, so that the tests of them run quickly.
  std::vector<std::string> Arguments(int threads = 4) const {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The time
    // bounds and body sizes in the tests below are chosen to fit these limits; change them
    // together.
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home,
            "--threads", std::to_string(threads), "--extension",
            ECHO_EXTENSION_PATH, "--access-log", log, "--max-body", "1000000",
            "--header-timeout", "2", "--body-timeout", "2", "--send-timeout",
            "2", "--idle-timeout", "3"};
  }
};

class ZuvdConnectionTest : public testing::ZuvdSuite<ConnectionSite> {};

// In most of these requests the end of the body or of a header field could be read in two ways.
// After a wrong guess, left-over body bytes would be taken for a new request, so the connection
// cannot be used further and has to be closed.
TEST_F(ZuvdConnectionTest, RefusesAmbiguousHeadsAndCloses) {
  struct Case {
    std::string request;
    int status;
  };
  const std::string post = "POST /x.zuv HTTP/1.1\r\nHost: x\r\n";
  // The case with the zero byte passes its length, 35, because the string would otherwise stop at
  // "X-Nul: a" and test an unfinished head instead.
  const Case cases[] = {
      {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
              "3\r\nabc\r\n0\r\n\r\n", 400},
      {post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      {post + "Content-Length: +3\r\n\r\nabc", 400},
      {post + "Content-Length: 0x3\r\n\r\nabc", 400},
      {post + "Content-Length: 3abc\r\n\r\nabc", 400},
      {post + "Content-Length: 3,junk\r\n\r\nabc", 400},
      {post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"GET /x.zuv HTTP/1.1\r\nX-Fold: a\r\n b\r\n\r\n", 400},
      {"GET /x.zuv HTTP/1.1\r\nX-Bare: a\rb\r\n\r\n", 400},
      {std::string("GET /x.zuv HTTP/1.1\r\nX-Nul: a\0b\r\n\r\n", 35), 400},
      {"GET /x.zuv HTTP/1.1\r\nX-Control: \x1b[0m\r\n\r\n", 400},
      {"G@T /x.zuv HTTP/1.1\r\n\r\n", 400},
      {"GET /x.zuv HTTP/3.0\r\n\r\n", 505},
  };
  for (const Case& c : cases) {
    HttpConnection connection(Port());
    // A second request behind the refused one must never be served.
    ASSERT_TRUE(connection.Send(c.request + Get("/hello.txt")));
    auto response = connection.ReadResponse(3000);
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->status, c.status) << c.request;
    EXPECT_EQ(response->Header("connection"), "close") << c.request;
    EXPECT_EQ(response->Header("x-echo"), "") << c.request;
    EXPECT_TRUE(connection.WaitClosed()) << c.request;
    // Looks through the bytes left after the refusal for the content of hello.txt, which would
    // show that the second request was served.
    EXPECT_EQ(connection.pending().find("hello, world"), std::string::npos)
        << c.request;
  }
}

TEST_F(ZuvdConnectionTest, ChunkedBodiesArriveDechunked) {
  std::string large;
  // Running numbers make each part of the body different, so a chunk that is lost, repeated or out
  // of order changes the hash even if the size is right. At a little over 300000 bytes it stays
  // below the body limit of 1000000.
  for (int i = 0; large.size() < 300000; ++i) large += std::to_string(i) + ";";
  struct Case {
    std::string body;
    size_t piece;
  };
  // The pieces range from one byte per chunk to 65536 bytes, and the last case has no data chunk
  // at all.
  const Case cases[] = {{"a=1&b=2", 1}, {large, 7000}, {large, 65536},
                        {"", 1}};
  for (const Case& c : cases) {
    std::string request =
        "POST /form.zuv HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" + Chunked(c.body, c.piece);
    HttpConnection connection(Port());
    ASSERT_TRUE(connection.Send(request + Get("/hello.txt")));
    auto response = connection.ReadResponse(10000);
    ASSERT_TRUE(response) << c.piece;
    const std::string& text = response->body;
    // The extension has to see the size of the data without the chunk framing: "a=1&b=2" counts as
    // 7, although it travels as seven chunks with a size line each.
    std::string size = std::to_string(c.body.size());
    EXPECT_NE(text.find("total=" + size + "\n"), std::string::npos) << text;
    // For an empty body the test leaves open whether CONTENT_LENGTH is set.
    if (!c.body.empty()) {
      EXPECT_NE(text.find("CONTENT_LENGTH=" + size + "\n"), std::string::npos)
          << text;
    }
    EXPECT_NE(text.find("received=" + size + "\n"), std::string::npos);
    EXPECT_NE(text.find("read-failed=0\n"), std::string::npos);
    EXPECT_NE(text.find("fnv=" + Hex(Fnv1a(c.body)) + "\n"),
              std::string::npos);
    // The trailer ends the body; the next request is served after it.
    auto next = connection.ReadResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "hello, world\n");
  }
}

// No header announces the size here, so it is known only by adding up the chunks: ten of them make
// exactly 1000000 bytes and the eleventh goes over the limit.
TEST_F(ZuvdConnectionTest, ChunkedBodyOverTheLimitIs413) {
  std::string body(1100000, 'z');
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(
      "POST /form.zuv HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "\r\n" + Chunked(body, 100000)));
  auto response = connection.ReadResponse(10000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  EXPECT_EQ(response->Header("connection"), "close");
  EXPECT_TRUE(connection.WaitClosed(5000));
}

// "zz" is not a hexadecimal number, so the length of the chunk and the place of all that follows
// are unknown.
TEST_F(ZuvdConnectionTest, MalformedChunkIs400) {
  auto response = Exchange(
      Port(), "POST /form.zuv HTTP/1.1\r\nHost: x\r\n"
              "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
}

TEST_F(ZuvdConnectionTest, ChunkedBodyWaitsForContinue) {
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(
      "POST /up.zuv HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Transfer-Encoding: chunked\r\n\r\n"));
  // The body is held back until the interim response arrives. If zuvd waited for body bytes before
  // sending it, both sides would wait for each other.
  ASSERT_TRUE(connection.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n", 3000));
  ASSERT_TRUE(connection.Send(Chunked("chunked after continue", 5)));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response);
  // Exactly one interim response may be sent, although the body comes in several chunks. Its text
  // is 22 bytes long: four pieces of 5 and one of 2.
  EXPECT_EQ(connection.interim_responses(), 1);
  EXPECT_NE(response->body.find("received=22\n"), std::string::npos);
}

// All six requests go out in one send, so zuvd finds the later ones already in its buffer. Static
// files, extension pages, a HEAD and a 404 are mixed, because each kind must leave the connection
// exactly at the start of the next request.
TEST_F(ZuvdConnectionTest, ServesPipelinedRequestsInOrder) {
  HttpConnection connection(Port());
  std::string requests =
      Get("/hello.txt") +
      "POST /a.zuv HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" +
      "HEAD /hundred.txt HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/b.zuv?q=2") +
      Get("/missing.txt") + Get("/hello.txt");
  ASSERT_TRUE(connection.Send(requests));
  auto first = connection.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, "hello, world\n");
  auto second = connection.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find("SCRIPT_NAME=/a.zuv\n"), std::string::npos);
  EXPECT_NE(second->body.find("fnv=" + Hex(Fnv1a("abcde"))), std::string::npos);
  // The answer to HEAD gives the length of the file, 100, but has no body. The flag keeps the
  // client from waiting for one and taking the fourth response for it.
  auto third = connection.ReadResponse(5000, true);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Header("content-length"), "100");
  auto fourth = connection.ReadResponse();
  ASSERT_TRUE(fourth);
  EXPECT_NE(fourth->body.find("QUERY_STRING=q=2\n"), std::string::npos);
  auto fifth = connection.ReadResponse();
  ASSERT_TRUE(fifth);
  // A missing file is an ordinary answer: the connection stays open and the sixth request is still
  // served.
  EXPECT_EQ(fifth->status, 404);
  auto sixth = connection.ReadResponse();
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->body, "hello, world\n");
}

TEST_F(ZuvdConnectionTest, TakesAbsoluteFormAndOptionsAsterisk) {
  // The host in the request target takes precedence over the Host header, so "ignored.test" must
  // not show up in the variables. SERVER_NAME leaves out the port, while HTTP_HOST keeps it.
  auto absolute = Exchange(
      Port(), "GET http://other.test:81/sub/page.zuv?a=1 HTTP/1.1\r\n"
              "Host: ignored.test\r\n\r\n");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->status, 200);
  EXPECT_NE(absolute->body.find("SCRIPT_NAME=/sub/page.zuv\n"),
            std::string::npos);
  EXPECT_NE(absolute->body.find("QUERY_STRING=a=1\n"), std::string::npos);
  EXPECT_NE(absolute->body.find("SERVER_NAME=other.test\n"),
            std::string::npos);
  EXPECT_NE(absolute->body.find("HTTP_HOST=other.test:81\n"),
            std::string::npos);

  HttpConnection connection(Port());
  // The asterisk names the server as a whole and no file. The request behind it checks that the
  // answer is framed so that the client can find its end.
  ASSERT_TRUE(connection.Send("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" +
                              Get("/hello.txt")));
  auto options = connection.ReadResponse();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_EQ(options->Header("allow"), "GET, HEAD, POST, OPTIONS");
  auto after = connection.ReadResponse();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hello, world\n");
}

// Browsers read a Location that begins with two slashes as a host name, so echoing "//sub" with a
// slash added would send them to a host called "sub".
TEST_F(ZuvdConnectionTest, FolderRedirectStaysOnThisHost) {
  for (const char* target : {"//sub", "///sub", "/sub", "//./sub"}) {
    auto response = Exchange(Port(), Get(std::string(target) + "?x=1"));
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 301) << target;
    std::string location = response->Header("location");
    // With a start position of 0, rfind matches only at the very beginning, so this asks whether
    // the location starts with two slashes.
    EXPECT_EQ(location.rfind("//", 0), std::string::npos) << location;
    // The last eight characters are the folder name with its added slash and the unchanged query.
    // The part before them is left open.
    EXPECT_EQ(location.substr(location.size() - 8), "sub/?x=1") << location;
  }
}

// The length in the head, 900000000, is already over the limit of 1000000, so the 413 can be sent
// before the body has arrived. Only 100000 bytes of it are sent at first.
TEST_F(ZuvdConnectionTest, HugeBodyIsRefusedWithoutReadingIt) {
  HttpConnection connection(Port());
  auto start = Clock::now();
  ASSERT_TRUE(connection.Send(
      "POST /x.zuv HTTP/1.1\r\nHost: x\r\nContent-Length: 900000000\r\n\r\n" +
      std::string(100000, 'b')));
  auto response = connection.ReadResponse(3000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  EXPECT_EQ(response->Header("connection"), "close");
  // The client keeps sending; zuvd closes after a short lingering instead
  // of reading the announced body.
  std::string more(1 << 20, 'b');
  // Sends 20 MiB at most and stops at the first send that fails, as sends do once the other side
  // has closed.
  for (int i = 0; i < 20 && connection.Send(more); ++i) {
  }
  EXPECT_TRUE(connection.WaitClosed(5000));
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST_F(ZuvdConnectionTest, AnswersRangesOfStaticFiles) {
  struct stat file;
  ASSERT_EQ(stat((site_->root + "/hundred.txt").c_str(), &file), 0);
  // Uses the modification time of the file on disk, so that the If-Range case with a date carries
  // the same second that zuvd sees.
  std::string modified = FormatHttpDate(file.st_mtime);
  auto plain = Exchange(Port(), Get("/hundred.txt"));
  ASSERT_TRUE(plain);
  std::string tag = plain->Header("etag");
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(plain->Header("accept-ranges"), "bytes");
  const std::string& h = site_->hundred;
  struct Case {
    std::string headers;
    int status;
    std::string body;
    std::string content_range;
  };
  // The last byte has position 99, so "90-500" is cut to 90-99, "-3" means 97-99 and "100-" starts
  // past the end and gets 416. Several ranges, a malformed range and a stale If-Range all fall
  // back to the whole file with 200.
  const Case cases[] = {
      {"Range: bytes=0-4\r\n", 206, h.substr(0, 5), "bytes 0-4/100"},
      {"Range: bytes=95-\r\n", 206, h.substr(95), "bytes 95-99/100"},
      {"Range: bytes=-3\r\n", 206, h.substr(97), "bytes 97-99/100"},
      {"Range: bytes=90-500\r\n", 206, h.substr(90), "bytes 90-99/100"},
      {"Range: bytes=100-\r\n", 416, "", "bytes */100"},
      {"Range: bytes=0-1,5-6\r\n", 200, h, ""},
      {"Range: bytes=x-y\r\n", 200, h, ""},
      {"Range: bytes=0-4\r\nIf-Range: \"stale\"\r\n", 200, h, ""},
      {"Range: bytes=0-4\r\nIf-Range: " + tag + "\r\n", 206, h.substr(0, 5),
       "bytes 0-4/100"},
      {"Range: bytes=0-4\r\nIf-Range: " + modified + "\r\n", 206,
       h.substr(0, 5), "bytes 0-4/100"},
  };
  HttpConnection connection(Port());  // all on one kept-alive connection
  for (const Case& c : cases) {
    ASSERT_TRUE(connection.Send(Get("/hundred.txt", c.headers)));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response) << c.headers;
    EXPECT_EQ(response->status, c.status) << c.headers;
    // The body of a 416 is not compared, since the table gives no text for it. Its Content-Range
    // and the open connection are checked like the others.
    if (c.status != 416) {
      EXPECT_EQ(response->body, c.body) << c.headers;
    }
    EXPECT_EQ(response->Header("content-range"), c.content_range)
        << c.headers;
    EXPECT_EQ(response->Header("connection"), "keep-alive") << c.headers;
  }
}

TEST_F(ZuvdConnectionTest, EntityTagsAnswerNotModified) {
  auto plain = Exchange(Port(), Get("/hello.txt"));
  ASSERT_TRUE(plain);
  std::string tag = plain->Header("etag");
  ASSERT_FALSE(tag.empty());
  struct Case {
    std::string headers;
    int status;
  };
  // If-None-Match uses the weak comparison, so the tag matches with a W/ in front and anywhere in
  // the list. The date in the last case is an hour ahead and would by itself mean "not modified";
  // the 200 shows that it was not consulted.
  const Case cases[] = {
      {"If-None-Match: " + tag + "\r\n", 304},
      {"If-None-Match: \"x\", W/" + tag + "\r\n", 304},
      {"If-None-Match: *\r\n", 304},
      {"If-None-Match: \"x\"\r\n", 200},
      // If-None-Match wins over If-Modified-Since.
      {"If-None-Match: \"x\"\r\nIf-Modified-Since: " +
           FormatHttpDate(time(nullptr) + 3600) + "\r\n",
       200},
  };
  HttpConnection connection(Port());
  for (const Case& c : cases) {
    ASSERT_TRUE(connection.Send(Get("/hello.txt", c.headers)));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response) << c.headers;
    EXPECT_EQ(response->status, c.status) << c.headers;
    if (c.status == 304) {
      // A 304 has no body, so the tag is what tells the client which stored copy is still good.
      EXPECT_EQ(response->Header("etag"), tag);
    }
  }
}

// Each of the 500 heads lacks only its final empty line. They far outnumber the worker threads, so
// if an unfinished head occupied a worker, the complete request below would have to wait for one
// to time out.
TEST_F(ZuvdConnectionTest, HalfSentHeadsDoNotDelayOthers) {
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 500; ++i) {
    idle.push_back(std::make_unique<HttpConnection>(Port()));
    ASSERT_TRUE(idle.back()->Connected()) << i;
    ASSERT_TRUE(idle.back()->Send("GET /hello.txt HTTP/1.1\r\nHost: x\r\n"));
  }
  auto start = Clock::now();
  auto response = Exchange(Port(), Get("/sub/page.zuv"), 3000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_LT(ElapsedMs(start), 1000);
  // They complete their heads later and are served.
  for (int i = 0; i < 500; i += 50) {
    // The empty line completes the head. It has to arrive within the head limit of 2 s, which also
    // bounds how long the steps before it may take. Every fiftieth connection is enough as a
    // sample.
    ASSERT_TRUE(idle[i]->Send("\r\n"));
    auto late = idle[i]->ReadResponse();
    ASSERT_TRUE(late) << i;
    EXPECT_EQ(late->body, "hello, world\n");
  }
}

TEST_F(ZuvdConnectionTest, TricklingHeadGets408) {
  HttpConnection connection(Port());
  auto start = Clock::now();
  ASSERT_TRUE(connection.Send("GET /hello.txt HTTP/1.1\r\n"));
  // A byte every 200 ms keeps it busy, but the whole head has 2 s.
  bool answered = false;
  // ReadUntil waits up to 200 ms and so sets the pace. The 40 rounds allow about 8 s; a limit that
  // started again with each byte would not run out in that time.
  for (int i = 0; i < 40 && !answered; ++i) {
    // The result is ignored because zuvd may close the connection between two rounds.
    connection.Send("X");
    answered = connection.ReadUntil("408 Request Timeout", 200);
  }
  EXPECT_TRUE(answered) << connection.pending();
  EXPECT_TRUE(connection.WaitClosed());
  long elapsed = ElapsedMs(start);
  // The lower bound sits just under the limit of 2 s to allow for timer differences, the upper one
  // leaves room for a busy machine.
  EXPECT_GE(elapsed, 1800);
  EXPECT_LT(elapsed, 4500);
}

TEST_F(ZuvdConnectionTest, IdleConnectionIsClosed) {
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(Get("/hello.txt")));
  ASSERT_TRUE(connection.ReadResponse());
  auto start = Clock::now();
  EXPECT_TRUE(connection.WaitClosed(6000));
  // The idle limit is 3 s. Anything above 2500 ms also shows that the shorter head limit of 2 s is
  // not applied while no new request has begun.
  EXPECT_GE(ElapsedMs(start), 2500);
}

// With 60000 of 100000 bytes sent, the extension is already running when the body stalls. The
// failure therefore reaches it through its read, as read-failed=1, and the response is still its
// own. The connection must close afterwards, because the missing 40000 bytes could still arrive
// and be taken for a request.
TEST_F(ZuvdConnectionTest, StalledBodyEndsTheReadWithAFailure) {
  HttpConnection connection(Port());
  auto start = Clock::now();
  ASSERT_TRUE(connection.Send(
      "POST /form.zuv HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
      std::string(60000, 'a')));
  auto response = connection.ReadResponse(6000);
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("read-failed=1\n"), std::string::npos)
      << response->body;
  EXPECT_LT(ElapsedMs(start), 5000);
  EXPECT_TRUE(connection.WaitClosed());
}

// Only 2 of 100 bytes arrive. Here zuvd is still collecting the body itself when the limit of 2 s
// runs out, so it can answer with a 408 in place of the extension.
TEST_F(ZuvdConnectionTest, StalledReadAheadIs408) {
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(
      "POST /form.zuv HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nab"));
  auto response = connection.ReadResponse(6000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  EXPECT_TRUE(connection.WaitClosed());
}

TEST_F(ZuvdConnectionTest, ExtensionCodeHasAMegabyteOfStack) {
  auto response = Exchange(Port(), Get("/deep.zuv?mode=stack"));
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("stack-sum=133693440\n"), std::string::npos)
      << response->body;
  // A second request checks that the process survived the deep call.
  EXPECT_TRUE(Exchange(Port(), Get("/hello.txt")));
}

TEST_F(ZuvdConnectionTest, ResponsesWithBadFramingAreNotPassedOn) {
  // The extension's own framing must not reach the client: neither its Transfer-Encoding header
  // nor its body text may appear in the 500.
  auto framing = Exchange(Port(), Get("/x.zuv?mode=framing"));
  ASSERT_TRUE(framing);
  EXPECT_EQ(framing->status, 500);
  EXPECT_EQ(framing->Header("transfer-encoding"), "");
  EXPECT_EQ(framing->body.find("abc"), std::string::npos);

  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(Get("/x.zuv?mode=short") + Get("/hello.txt")));
  // The body is 10 bytes short of its length: the connection is closed
  // after it, so the client sees it cut short.
  EXPECT_TRUE(connection.WaitClosed());
  EXPECT_NE(connection.pending().find("Content-Length: 15\r\n"),
            std::string::npos);
  // Nine characters are the empty line and "hello", so nothing follows the five bytes of the body.
  // An answer to the second request here would be taken for the ten missing bytes.
  EXPECT_EQ(connection.pending().substr(connection.pending().size() - 9),
            "\r\n\r\nhello");
  EXPECT_EQ(connection.pending().find("hello, world"), std::string::npos);
}

TEST_F(ZuvdConnectionTest, SighupReopensTheAccessLog) {
  ASSERT_TRUE(Exchange(Port(), Get("/hello.txt?before")));
  std::string moved = site_->log + ".1";
  auto deadline = Clock::now() + std::chrono::seconds(3);
  // The log line may be written after the client has its response, so the test waits for it.
  // Renaming earlier could leave "before" out of the moved file's check.
  while (ReadFile(site_->log).find("before") == std::string::npos &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(rename(site_->log.c_str(), moved.c_str()), 0);
  zuvd_->Signal(SIGHUP);
  deadline = Clock::now() + std::chrono::seconds(3);
  // The signal is handled at some later moment, and until then zuvd goes on writing to the renamed
  // file, which its open descriptor still refers to. A new request is sent in each round until one
  // is logged under the old name.
  while (ReadFile(site_->log).find("after") == std::string::npos &&
         Clock::now() < deadline) {
    ASSERT_TRUE(Exchange(Port(), Get("/hello.txt?after")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(ReadFile(site_->log).find("GET /hello.txt?after HTTP/1.1"),
            std::string::npos);
  EXPECT_NE(ReadFile(moved).find("before"), std::string::npos);
}

// One worker only: what a slow reader holds shows at once.
class ZuvdSlowReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One loop and one spare thread: the stalled response holds the loop's
    // thread, and the spare one must take the loop over. The loop sleeps as
    // soon as it has nothing to do (no looking for the next request).
    std::vector<std::string> arguments = site_.Arguments(1);
    arguments.insert(arguments.end(), {"--event-loops", "1", "--spin-us", "0"});
    ASSERT_TRUE(zuvd_.Start(arguments)) << zuvd_.Output();
  }
  ConnectionSite site_;
  ZuvdProcess zuvd_;
};

TEST_F(ZuvdSlowReaderTest, LargeFileToAReaderThatStopsHoldsNoWorker) {
  HttpConnection stalled(zuvd_.port());
  ASSERT_TRUE(stalled.Send(Get("/big.bin")));
  // Gives zuvd time to fill the socket buffers, so that the transfer is really stuck when the
  // second request arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  auto other = Exchange(zuvd_.port(), Get("/x.zuv"), 3000);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  // The bound is well under the send limit of 2 s. If the only worker were tied to the stalled
  // file, the answer would come after that limit at the earliest.
  EXPECT_LT(ElapsedMs(start), 1000);
  // The stalled write ends after the send limit (2 s): the client gets
  // less than the file and then the end of the connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  // Nothing was read from this connection until now. Reading sooner would empty the buffers and
  // let the transfer go on.
  EXPECT_TRUE(stalled.WaitClosed(5000));
  EXPECT_LT(stalled.pending().size(), 32u * 1024 * 1024);
}

TEST_F(ZuvdSlowReaderTest, ExtensionResponseToAReaderThatStopsIsCutOff) {
  HttpConnection stalled(zuvd_.port());
  ASSERT_TRUE(stalled.Send(Get("/big.zuv?mode=big&kb=65536")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The thread that writes to the stalled reader (at most the send limit)
  // holds up nobody else.
  auto start = Clock::now();
  auto other = Exchange(zuvd_.port(), Get("/x.zuv"), 6000);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);
  EXPECT_LT(ElapsedMs(start), 1000);
  // The stalled write ends after the send limit (2 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  EXPECT_TRUE(stalled.WaitClosed(5000));
  EXPECT_LT(stalled.pending().size(), 64u * 1024 * 1024);
}

TEST(ZuvdConnectionLimitTest, ClosesConnectionsPastTheLimit) {
  ConnectionSite site;
  ZuvdProcess zuvd;
  std::vector<std::string> arguments = site.Arguments();
  arguments.push_back("--max-connections");
  arguments.push_back("3");
  ASSERT_TRUE(zuvd.Start(arguments)) << zuvd.Output();
  std::vector<std::unique_ptr<HttpConnection>> held;
  // Unfinished heads keep the three places taken, but only until the head limit of 2 s, so the
  // refusals have to be seen before that.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<HttpConnection>(zuvd.port()));
    ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 2; ++i) {
    HttpConnection refused(zuvd.port());
    // The system completes the connection before zuvd accepts it, so the client sees a connect
    // that succeeds and then a close without a single byte.
    ASSERT_TRUE(refused.Connected());
    refused.Send(Get("/hello.txt"));
    EXPECT_TRUE(refused.WaitClosed(2000));
    EXPECT_EQ(refused.pending(), "");
  }
  std::string output;
  auto deadline = Clock::now() + std::chrono::seconds(3);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    output = zuvd.Output();
  } while (output.find("connections are open") == std::string::npos &&
           Clock::now() < deadline);
  size_t line = output.find("connections are open (--max-connections)");
  EXPECT_NE(line, std::string::npos) << output;
  // Two connections were refused, yet only one message may appear, so the search goes on behind
  // the first one.
  EXPECT_EQ(output.find("connections are open", line + 1), std::string::npos)
      << "at most one line a minute";
  held.pop_back();  // a place frees up
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto response = Exchange(zuvd.port(), Get("/hello.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

}  // namespace
}  // namespace zuv

namespace zuv {
namespace {

TEST(ZuvdDrainTest, ClosesIdleConnectionsAndFinishesRunningOnes) {
  ConnectionSite site;
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments())) << zuvd.Output();
  // Three states are set up before the signal: a kept-alive connection between requests, one with
  // an unfinished head, and one with a running request and another queued behind it.
  HttpConnection idle(zuvd.port());
  ASSERT_TRUE(idle.Send(Get("/hello.txt")));
  ASSERT_TRUE(idle.ReadResponse());
  HttpConnection half(zuvd.port());
  ASSERT_TRUE(half.Send("GET /hello.txt HTTP/1.1\r\n"));
  HttpConnection busy(zuvd.port());
  ASSERT_TRUE(busy.Send(Get("/slow.zuv?mode=slow&ms=800") + Get("/hello.txt")));
  // Lets the slow request, which takes 800 ms, reach the extension, so that it counts as running
  // when the signal comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Clock::now();
  zuvd.Signal(SIGTERM);
  EXPECT_TRUE(idle.WaitClosed(1000));
  EXPECT_TRUE(half.WaitClosed(1000));
  EXPECT_LT(ElapsedMs(start), 700);  // before the running request ends
  auto response = busy.ReadResponse(5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("connection"), "close");
  // The request pipelined behind it is not started any more.
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_EQ(busy.pending(), "");
  EXPECT_EQ(zuvd.Wait(5000), 0) << zuvd.Output();
  // Read after the process has ended, so the file is complete. It is compared as a whole, so a
  // second line would fail the test.
  EXPECT_EQ(ReadFile(site.home + "/terminated"), "terminated flags=1\n");
}

// Every connection on one loop: a request that takes long has the loop
// taken over by a spare thread, so the others go on.
class ZuvdLoopTakeOverTest : public ::testing::Test {
 protected:
  void Start(int spare_threads) {
    std::vector<std::string> arguments = site_.Arguments(spare_threads);
    arguments.insert(arguments.end(), {"--event-loops", "1"});
    ASSERT_TRUE(zuvd_.Start(arguments)) << zuvd_.Output();
  }
  ConnectionSite site_;
  ZuvdProcess zuvd_;
};

TEST_F(ZuvdLoopTakeOverTest, LongRequestsHoldUpNoOtherConnection) {
  Start(2);
  HttpConnection first(zuvd_.port());
  HttpConnection second(zuvd_.port());
  auto start = Clock::now();
  ASSERT_TRUE(first.Send(Get("/slow.zuv?mode=slow&ms=1500")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(second.Send(Get("/slow.zuv?mode=slow&ms=1500")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 3; ++i) {  // files and pages, each on a new connection
    auto fast = Exchange(zuvd_.port(), Get(i == 1 ? "/hello.txt" : "/x.zuv"), 3000);
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->status, 200);
  }
  EXPECT_LT(ElapsedMs(start), 1000);
  // The long ones end well, and their connections serve the next request
  // through the loop that was taken from their threads.
  for (HttpConnection* connection : {&first, &second}) {
    auto response = connection->ReadResponse(5000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_GE(ElapsedMs(start), 1500);
    ASSERT_TRUE(connection->Send(Get("/x.zuv")));
    auto next = connection->ReadResponse(3000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
  EXPECT_EQ(zuvd_.Stop(), 0) << zuvd_.Output();
}

TEST_F(ZuvdLoopTakeOverTest, WithNoSpareThreadFreeTheLoopWaitsForOne) {
  // One spare thread: the loop's own thread serves the first long request,
  // the spare one the second, and a third connection waits until a thread
  // is free again; it is served then, not lost.
  Start(1);
  HttpConnection first(zuvd_.port());
  HttpConnection second(zuvd_.port());
  auto start = Clock::now();
  ASSERT_TRUE(first.Send(Get("/slow.zuv?mode=slow&ms=800")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(second.Send(Get("/slow.zuv?mode=slow&ms=800")));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto third = Exchange(zuvd_.port(), Get("/x.zuv"), 5000);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_GE(ElapsedMs(start), 800);
  for (HttpConnection* connection : {&first, &second}) {
    auto response = connection->ReadResponse(5000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_NE(zuvd_.Output().find("every spare thread (1, --threads) serves a long request"), std::string::npos)
      << zuvd_.Output();
  EXPECT_EQ(zuvd_.Stop(), 0) << zuvd_.Output();
}

TEST_F(ZuvdLoopTakeOverTest, StopFinishesATakenOverRequest) {
  Start(2);
  HttpConnection busy(zuvd_.port());
  ASSERT_TRUE(busy.Send(Get("/slow.zuv?mode=slow&ms=700")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(Exchange(zuvd_.port(), Get("/x.zuv"), 3000));  // on the new thread
  std::thread stopper([&] { EXPECT_EQ(zuvd_.Stop(SIGTERM), 0) << zuvd_.Output(); });
  auto response = busy.ReadResponse(5000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->Header("connection"), "close");
  stopper.join();
}

}  // namespace
}  // namespace zuv
