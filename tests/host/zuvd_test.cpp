// End-to-end tests: a real zuvd with the echo test extension, spoken to over
// raw HTTP on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/http_date.h"
#include "tests/host/body_digest.h"
#include "tests/host/http_test_client.h"
#include "tests/host/zuvd_suite.h"

namespace zuv {
namespace {

using testing::WriteFile;
using testing::ReadFile;
using testing::Exchange;
using testing::Fnv1a;
using testing::Hex;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::TemporaryFolder;
using testing::ZuvdProcess;

// The root holds static files, a folder, and links into and out of it.
struct Site {
  // Members are built in the order they are declared, so base has to come first: the paths below
  // are made from it.
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string outside = base.path() + "/outside";
  std::string log = base.path() + "/access.log";

  Site() {
    std::filesystem::create_directories(root + "/sub");
    // outside lies beside root, not in it, so a link to it leaves the served tree.
    std::filesystem::create_directories(outside);
    WriteFile(root + "/hello.txt", "hello, world\n");
    WriteFile(root + "/style.css", "p {}\n");
    WriteFile(root + "/sub/page.zuv", "<p>page</p>");
    WriteFile(outside + "/secret.txt", "secret\n");
    // link.txt and linkdir lead out of the root, one as a file and one as a folder. inner.txt is a
    // link too, but its target stays inside.
    std::filesystem::create_symlink(outside + "/secret.txt", root + "/link.txt");
    std::filesystem::create_symlink(outside, root + "/linkdir");
    std::filesystem::create_symlink(root + "/hello.txt", root + "/inner.txt");
    // Opening a FIFO for reading normally blocks until a writer comes, and no test ever opens one.
    // A server that simply opened it would hang.
    mkfifo((root + "/pipe.txt").c_str(), 0644);
  }

  std::vector<std::string> Arguments() const {
    // Some tests lean on these values: AFifoIsNotServed sends more requests than the 8 threads,
    // and the body limit of 1000000 lies between the 300000 bytes that must pass and the 2000000
    // that must be refused.
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home,
            "--threads", "8", "--extension", ECHO_EXTENSION_PATH,
            "--access-log", log, "--max-body", "1000000"};
  }
};

// The tests of this suite talk to one running zuvd and share its root and access log, so none of
// them may stop it or change the site's files.
class ZuvdTest : public testing::ZuvdSuite<Site> {
 protected:
  static std::string Root() { return site_->root; }
};

TEST_F(ZuvdTest, ServesStaticFileWithTypeAndDate) {
  auto response = Exchange(Port(), Get("/hello.txt"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response->body, "hello, world\n");
  EXPECT_EQ(response->Header("content-type"), "text/plain");
  struct stat file;
  ASSERT_EQ(stat((Root() + "/hello.txt").c_str(), &file), 0);
  // The expected date comes from the file itself, since the site is written anew on each run.
  EXPECT_EQ(response->Header("last-modified"), FormatHttpDate(file.st_mtime));

  auto css = Exchange(Port(), Get("/style.css"));
  ASSERT_TRUE(css);
  EXPECT_EQ(css->Header("content-type"), "text/css");
}

TEST_F(ZuvdTest, AnswersNotModifiedForUnchangedFile) {
  struct stat file;
  ASSERT_EQ(stat((Root() + "/hello.txt").c_str(), &file), 0);
  std::string date = FormatHttpDate(file.st_mtime);
  HttpConnection connection(Port());
  // A date equal to the file's own time counts as unchanged. The second request names a time 60
  // seconds earlier, so the file is newer and is sent in full.
  ASSERT_TRUE(connection.Send(
      Get("/hello.txt", "If-Modified-Since: " + date + "\r\n")));
  auto same = connection.ReadResponse();
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  // 304 carries no body: the next response must follow at once.
  ASSERT_TRUE(connection.Send(Get(
      "/hello.txt",
      "If-Modified-Since: " + FormatHttpDate(file.st_mtime - 60) + "\r\n")));
  auto older = connection.ReadResponse();
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
  EXPECT_EQ(older->body, "hello, world\n");
}

TEST_F(ZuvdTest, HeadOfStaticFileHasLengthButNoBody) {
  HttpConnection connection(Port());
  // Both requests go out in one piece. If the HEAD answer carried the file's bytes, they would
  // stand before the second response and spoil its reading.
  ASSERT_TRUE(connection.Send(
      "HEAD /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n" + Get("/hello.txt")));
  auto head = connection.ReadResponse(5000, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // The length is the one GET would give: 12 characters of "hello, world" and the newline.
  EXPECT_EQ(head->Header("content-length"), "13");
  auto get = connection.ReadResponse();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "hello, world\n");
}

TEST_F(ZuvdTest, StaticFilesRefuseOtherMethodsAndMissingFiles) {
  auto post = Exchange(
      Port(), "POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // The 405 answer names the methods that do work on a static file.
  EXPECT_EQ(post->Header("allow"), "GET, HEAD");
  auto missing = Exchange(Port(), Get("/missing.txt"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(ZuvdTest, ExtensionSeesRequestVariables) {
  auto response = Exchange(
      Port(), "GET /sub/page.zuv?a=1&b=%41 HTTP/1.1\r\n"
              "Host: example.test:8080\r\nX-Custom: v\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(response->Header("x-echo"), "yes");
  EXPECT_EQ(response->Header("server"), "echo");  // passed on unchanged
  const std::string& body = response->body;
  EXPECT_NE(body.find("SCRIPT_NAME=/sub/page.zuv\n"), std::string::npos);
  EXPECT_NE(body.find("PATH_INFO=/sub/page.zuv\n"), std::string::npos);
  EXPECT_NE(body.find("PATH_TRANSLATED=" + Root() + "/sub/page.zuv\n"),
            std::string::npos);
  // The query is handed over as sent: %41 does not become A, unlike escapes in the path, which are
  // decoded.
  EXPECT_NE(body.find("QUERY_STRING=a=1&b=%41\n"), std::string::npos);
  EXPECT_NE(body.find("REQUEST_METHOD=GET\n"), std::string::npos);
  EXPECT_NE(body.find("HTTP_HOST=example.test:8080\n"), std::string::npos);
  // The name comes from the Host header with its port cut off, while SERVER_PORT is the port zuvd
  // really listens on, not the 8080 the client wrote.
  EXPECT_NE(body.find("SERVER_NAME=example.test\n"), std::string::npos);
  EXPECT_NE(body.find("SERVER_PORT=" + std::to_string(Port()) + "\n"),
            std::string::npos);
  EXPECT_NE(body.find("REMOTE_ADDR=127.0.0.1\n"), std::string::npos);
  // Header names are put in upper case, with HTTP_ in front and dashes turned into underscores,
  // and each line ends with CRLF. The last newline is the one that ends each of the echoed
  // entries.
  EXPECT_NE(body.find("ALL_HTTP=HTTP_HOST:example.test:8080\r\n"
                      "HTTP_X_CUSTOM:v\r\n\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("NO_SUCH_VARIABLE missing 1413\n"), std::string::npos);
  // A GET without a body has no CONTENT_LENGTH, and that is reported just like a name that does
  // not exist, not as an empty value or 0.
  EXPECT_NE(body.find("CONTENT_LENGTH missing 1413\n"), std::string::npos);
  EXPECT_NE(body.find("path_info=/sub/page.zuv\n"), std::string::npos);
  EXPECT_NE(body.find("path_translated=" + Root() + "/sub/page.zuv\n"),
            std::string::npos);
  // Counterpart to the retries=2 of the next test: these values are all short enough for the first
  // buffer.
  EXPECT_NE(body.find("retries=0\n"), std::string::npos);
}

// The host tells the extension what its lstat found at path_translated when
// no link lies on the way: for a page and a folder, not for a page reached
// through a link or one that is missing.
TEST_F(ZuvdTest, ExtensionGetsWhatTheHostFoundAtThePath) {
  auto facts = [](const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return std::string("lstat failed");
    char text[80];
    snprintf(text, sizeof text, "path_facts=%llu %llu %o\n", (unsigned long long)info.st_ino,
             (unsigned long long)info.st_size, (unsigned)info.st_mode);
    return std::string(text);
  };
  std::error_code ignored;
  std::filesystem::remove(Root() + "/linked.zuv", ignored);
  std::filesystem::create_symlink(Root() + "/sub/page.zuv", Root() + "/linked.zuv");
  struct Case {
    std::string target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/sub/page.zuv", facts(Root() + "/sub/page.zuv")},
      {"/sub/", facts(Root() + "/sub")},
      {"/linked.zuv", "path_facts=none\n"},
      {"/missing.zuv", "path_facts=none\n"},
  };
  for (const Case& c : cases) {
    auto response = Exchange(Port(), Get(c.target));
    ASSERT_TRUE(response) << c.target;
    EXPECT_NE(response->body.find(c.expected), std::string::npos) << c.target << "\n" << response->body;
  }
  std::filesystem::remove(Root() + "/linked.zuv");
}

TEST_F(ZuvdTest, LongVariableIsReadWithSecondCall) {
  std::string value(3000, 'v');
  auto response = Exchange(Port(), Get("/x.zuv", "X-Long: " + value + "\r\n"));
  ASSERT_TRUE(response);
  // Comparing the value to its last byte and the newline after it shows that nothing was cut off
  // at the buffer's size.
  EXPECT_NE(response->body.find("HTTP_X_LONG=" + value + "\n"),
            std::string::npos);
  // HTTP_X_LONG and ALL_HTTP both outgrow the first 1024-byte buffer.
  EXPECT_NE(response->body.find("retries=2\n"), std::string::npos);
}

TEST_F(ZuvdTest, DecodesPathBeforeHandingItOver) {
  // %20 becomes a space, and the empty segment and the "." drop out, which leaves /a b/c.zuv. No
  // such file exists in the root, yet the extension still gets the request.
  auto response = Exchange(Port(), Get("/a%20b//./c.zuv"));
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("SCRIPT_NAME=/a b/c.zuv\n"), std::string::npos);
  EXPECT_NE(response->body.find("PATH_TRANSLATED=" + Root() + "/a b/c.zuv\n"),
            std::string::npos);
}

TEST_F(ZuvdTest, RoutesPagesActionsAdministrationAndFoldersToExtension) {
  struct Case {
    const char* target;
    bool to_extension;
  };
  // Matching ignores case and looks at the last segment only, so /cart.zuvmodule/x is not routed.
  // An administration name must be complete: the extra x in zuvdomainadminx makes it an ordinary
  // file name.
  const Case cases[] = {
      {"/x.zuv", true},           {"/X.ZUV", true},
      {"/cart.ZUVModule", true},  {"/serveradmin.zuv", true},
      {"/zuvserveradmin.html", true}, {"/a/ZUVDomainAdmin.x", true},
      {"/sub/", true},            {"/", true},
      {"/hello.txt", false},      {"/cart.zuvmodule/x", false},
      {"/zuvdomainadminx.html", false},
  };
  for (const Case& c : cases) {
    auto response = Exchange(Port(), Get(c.target));
    ASSERT_TRUE(response) << c.target;
    // Only the echo header is compared, not the status, because most of these targets do not exist
    // in the root.
    EXPECT_EQ(response->Header("x-echo") == "yes", c.to_extension) << c.target;
  }
}

TEST_F(ZuvdTest, FolderWithoutSlashIsRedirected) {
  auto response = Exchange(Port(), Get("/sub?x=1"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 301);
  // The slash goes in before the query, which must survive the redirect.
  EXPECT_EQ(response->Header("location"), "/sub/?x=1");
}

TEST_F(ZuvdTest, LargePostBodyArrivesWholeThroughReadClient) {
  std::string body;
  // Counting numbers ("0,1,2,...") make the parts of the body differ, so a lost, repeated or
  // swapped piece changes the hash.
  for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
  std::string request =
      "POST /form.zuv HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  auto response = Exchange(Port(), request, 10000);
  ASSERT_TRUE(response);
  const std::string& text = response->body;
  EXPECT_NE(text.find("total=" + std::to_string(body.size()) + "\n"),
            std::string::npos);
  // Of the 300000 or so bytes, 49152 are there when the extension is called; it has to fetch the
  // remaining 250000 or so by reading.
  EXPECT_NE(text.find("available=49152\n"), std::string::npos);
  EXPECT_NE(text.find("received=" + std::to_string(body.size()) + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("read-failed=0\n"), std::string::npos);
  // The byte counts alone would not notice pieces in the wrong order; the hash does.
  EXPECT_NE(text.find("fnv=" + Hex(Fnv1a(body)) + "\n"), std::string::npos);
  EXPECT_NE(text.find("content_type=application/x-www-form-urlencoded\n"),
            std::string::npos);
}

TEST_F(ZuvdTest, SmallPostBodyIsDeliveredWithControlBlock) {
  std::string body = "a=1&b=2";
  auto response = Exchange(
      Port(), "POST /form.zuv HTTP/1.1\r\nHost: x\r\nContent-Length: 7\r\n\r\n" +
                  body);
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("available=7\n"), std::string::npos);
  // All 7 bytes are available at the call, so the extension has no need to read.
  EXPECT_NE(response->body.find("reads=0\n"), std::string::npos);
  EXPECT_NE(response->body.find("fnv=" + Hex(Fnv1a(body)) + "\n"),
            std::string::npos);
}

TEST_F(ZuvdTest, AnswersExpectContinueBeforeReadingBody) {
  std::string body(100000, 'x');
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(
      "POST /up.zuv HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  // The client holds the body back until it sees the interim answer.
  ASSERT_TRUE(connection.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n", 3000));
  // The body leaves only after the interim answer has come, so a server that waited for the body
  // first would fail the test above this line.
  ASSERT_TRUE(connection.Send(body));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The interim answer must come once, not once for each read of the body.
  EXPECT_EQ(connection.interim_responses(), 1);
  EXPECT_NE(response->body.find("received=100000\n"), std::string::npos);
}

TEST_F(ZuvdTest, KeepsConnectionAliveForFramedResponses) {
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(Get("/one.zuv")));
  auto first = connection.ReadResponse();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Header("connection"), "keep-alive");
  // Three responses in a row on one connection: a wrong length or stray bytes in one of them would
  // show up as a broken start of the next.
  ASSERT_TRUE(connection.Send(Get("/two.zuv?mode=split")));
  auto second = connection.ReadResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_NE(second->body.find("SCRIPT_NAME=/two.zuv\n"), std::string::npos);
  ASSERT_TRUE(connection.Send(Get("/hello.txt")));
  auto third = connection.ReadResponse();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->body, "hello, world\n");
}

TEST_F(ZuvdTest, ClosesConnectionWhenResponseHasNoLength) {
  HttpConnection connection(Port());
  ASSERT_TRUE(connection.Send(Get("/x.zuv?mode=nolength")));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response);
  // Without a length, only the end of the connection tells the client where the body ends, so it
  // cannot be kept open even though HTTP/1.1 would allow it.
  EXPECT_EQ(response->Header("connection"), "close");
  EXPECT_NE(response->body.find("SCRIPT_NAME=/x.zuv\n"), std::string::npos);
  EXPECT_TRUE(connection.WaitClosed());
}

TEST_F(ZuvdTest, ClosesConnectionForClientsThatDoNotAsk) {
  struct Case {
    std::string request;
    bool kept;
  };
  // HTTP/1.0 closes unless the client asks for keep-alive; HTTP/1.1 stays open unless the client
  // asks for close. The last case shows that static files follow the same rule as the extension's
  // pages.
  const Case cases[] = {
      {"GET /x.zuv HTTP/1.0\r\n\r\n", false},
      {"GET /x.zuv HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /x.zuv HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET /hello.txt HTTP/1.0\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    HttpConnection connection(Port());
    ASSERT_TRUE(connection.Send(c.request));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response) << c.request;
    EXPECT_EQ(response->Header("connection"), c.kept ? "keep-alive" : "close")
        << c.request;
    // A kept connection is judged by its header alone, as waiting for it to close would only run
    // into the timeout.
    if (!c.kept) {
      EXPECT_TRUE(connection.WaitClosed()) << c.request;
    }
  }
}

TEST_F(ZuvdTest, RefusesPathsThatLeaveTheRoot) {
  // The refusal is stricter than leaving the root: /sub/.. and /sub/%2e%2e/x.txt would still end
  // inside it. Encoded slashes, encoded NUL bytes and broken escapes (%zz, %2) are refused as
  // well.
  const char* const targets[] = {
      "/../etc/passwd",       "/sub/../../x.zuv",  "/%2e%2e/etc/passwd",
      "/%2E%2e/%2e%2e/x.zuv", "/sub/%2e%2e/x.txt", "/a%2fb.zuv",
      "/..%2F..%2Fetc/passwd", "/x%00.zuv",        "/hello.txt%00.zuv",
      "/%zz.zuv",             "/%2",               "/sub/..",
  };
  for (const char* target : targets) {
    auto response = Exchange(Port(), Get(target));
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 400) << target;
    // The missing echo header shows that the answer is zuvd's own and the extension was not asked,
    // even for targets ending in .zuv.
    EXPECT_EQ(response->Header("x-echo"), "") << target;
  }
}

// A FIFO in the web root is no file: it answers 404 at once and holds no
// worker (every worker asked for it still serves the next request).
TEST_F(ZuvdTest, AFifoIsNotServed) {
  // Ten requests against 8 threads: if each one held a worker, none would be left by the ninth.
  for (int i = 0; i < 10; ++i) {
    auto response = Exchange(Port(), Get("/pipe.txt"));
    ASSERT_TRUE(response) << "request " << i;
    EXPECT_EQ(response->status, 404);
  }
  auto hello = Exchange(Port(), Get("/hello.txt"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->body, "hello, world\n");
}

TEST_F(ZuvdTest, DoesNotFollowLinksOutOfTheRoot) {
  // The last two would go to the extension by their names, so the link check has to come before
  // the routing takes effect. /linkdir/page.zuv does not even exist and still answers 403, not
  // 404.
  for (const char* target : {"/link.txt", "/linkdir/secret.txt",
                             "/linkdir/page.zuv", "/linkdir/"}) {
    auto response = Exchange(Port(), Get(target));
    ASSERT_TRUE(response) << target;
    EXPECT_EQ(response->status, 403) << target;
    EXPECT_EQ(response->body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(response->Header("x-echo"), "") << target;
  }
  // A link is not refused as such: one whose target lies in the root is served like the file
  // itself.
  auto inner = Exchange(Port(), Get("/inner.txt"));
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->body, "hello, world\n");
}

TEST_F(ZuvdTest, MapsUrlsThroughServiceLikeRequests) {
  struct Case {
    const char* url;
    std::string expected;
  };
  // Mapping follows the rules for requests: escapes are decoded and a final slash stays. A path
  // through a link out of the root gives 5, where a request gets 403; paths that a request answers
  // with 400 give 87.
  const Case cases[] = {
      {"/", "map-status=0\nmap-path=" + Root() + "/\n"},
      {"/sub/x%20y.zuv", "map-status=0\nmap-path=" + Root() + "/sub/x y.zuv\n"},
      {"/linkdir/x", "map-status=5\n"},
      {"/../x", "map-status=87\n"},
      {"/a%2fb", "map-status=87\n"},
  };
  for (const Case& c : cases) {
    auto response = Exchange(
        Port(), Get("/m.zuv?mode=map", "X-Map: " + std::string(c.url) + "\r\n"));
    ASSERT_TRUE(response) << c.url;
    // rfind from position 0 tests whether the body starts with the expected text; what follows is
    // not compared.
    EXPECT_EQ(response->body.rfind(c.expected, 0), 0u)
        << c.url << ": " << response->body;
  }
}

TEST_F(ZuvdTest, RefusesOversizedHeaders) {
  auto response =
      Exchange(Port(), Get("/x.zuv", "X-Big: " + std::string(20000, 'b') + "\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 431);
  std::string many;
  // These 80 headers take only 710 bytes together, so here it is their number that is refused, not
  // their size as with the single header above.
  for (int i = 0; i < 80; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  auto crowded = Exchange(Port(), Get("/x.zuv", many));
  ASSERT_TRUE(crowded);
  EXPECT_EQ(crowded->status, 431);
  // After both refusals zuvd must still answer on a new connection.
  EXPECT_TRUE(Exchange(Port(), Get("/hello.txt")));
}

TEST_F(ZuvdTest, RefusesBodyLargerThanLimitWithoutReadingIt) {
  HttpConnection connection(Port());
  // Only the header is sent, with a length twice the limit. The refusal has to come from that
  // number alone, since no body ever follows.
  ASSERT_TRUE(connection.Send(
      "POST /x.zuv HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 2000000\r\n\r\n"));
  auto response = connection.ReadResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  // An interim 100 would have invited the client to send the body that is being refused.
  EXPECT_EQ(connection.interim_responses(), 0);
  EXPECT_EQ(response->Header("connection"), "close");
}

TEST_F(ZuvdTest, TakesChunkedRequestBodies) {
  // The chunk holds 3 bytes and the 0 ends the body. The extension sees the joined bytes without
  // the chunk framing, so total is 3.
  auto response = Exchange(
      Port(), "POST /x.zuv HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
              "\r\n3\r\nabc\r\n0\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("total=3\n"), std::string::npos);
  EXPECT_NE(response->body.find("fnv=" + Hex(Fnv1a("abc")) + "\n"),
            std::string::npos);
}

TEST_F(ZuvdTest, AnswersGarbageWith400AndGoesOn) {
  // The second entry contains a NUL byte, where a plain C string would end. Its length is
  // therefore given: 4 control bytes, 5 of " junk" and 4 of line ends make 13.
  const std::string garbage[] = {
      "GARBAGE\r\n\r\n",
      std::string("\x00\x01\x02\xff junk\r\n\r\n", 13),
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
  };
  for (const std::string& bytes : garbage) {
    HttpConnection connection(Port());
    ASSERT_TRUE(connection.Send(bytes));
    EXPECT_TRUE(connection.ReadUntil("400 Bad Request", 3000))
        << connection.pending();
  }
  // A new connection is used, so this checks the server as a whole and not the connection that
  // sent the garbage.
  auto after = Exchange(Port(), Get("/hello.txt"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ZuvdTest, ExtensionFailureWithoutResponseGives500) {
  auto response = Exchange(Port(), Get("/x.zuv?mode=error"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
}

TEST_F(ZuvdTest, WritesCommonLogFormatLines) {
  // The access log is shared with the other tests of the suite. The query log=1 makes this line
  // distinct from their requests for the same file.
  ASSERT_TRUE(Exchange(Port(), Get("/hello.txt?log=1")));
  ASSERT_TRUE(Exchange(Port(), Get("/nothing-here.txt")));
  // The line is written just after the response went out.
  std::string log;
  auto deadline = testing::Clock::now() + std::chrono::seconds(3);
  // The log starts out empty, so the file is read at least once. The loop waits for the second
  // request's line, and the checks below then look for both.
  while (log.find("nothing-here") == std::string::npos &&
         testing::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = ReadFile(site_->log);
  }
  // host ident user [dd/Mon/yyyy:hh:mm:ss +zzzz] "request" status bytes
  size_t end = log.find(" \"GET /hello.txt?log=1 HTTP/1.1\" 200 13\n");
  ASSERT_NE(end, std::string::npos) << log;
  // Steps back to the newline that ends the line before. Without one, the line is the first in the
  // file and starts at 0.
  size_t start = log.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string prefix = log.substr(start, end - start);
  // 15 characters up to and including the bracket, 26 of date and zone, and the closing bracket
  // make 42. The fixed positions below count from there: the day is at 15 and 16, so the first
  // slash is at 17.
  ASSERT_EQ(prefix.size(), 42u) << prefix;
  EXPECT_EQ(prefix.substr(0, 15), "127.0.0.1 - - [");
  EXPECT_EQ(prefix[17], '/');
  EXPECT_EQ(prefix[21], '/');
  EXPECT_EQ(prefix[26], ':');
  EXPECT_TRUE(prefix[36] == '+' || prefix[36] == '-') << prefix;
  EXPECT_EQ(prefix.back(), ']');
  EXPECT_NE(log.find("\"GET /nothing-here.txt HTTP/1.1\" 404 "),
            std::string::npos);
}

TEST_F(ZuvdTest, ShowsBannerAndExtensionMessages) {
  // The banner's later lines may follow the listening line a little later.
  std::string output = zuvd_->Output();
  auto deadline = testing::Clock::now() + std::chrono::seconds(3);
  while (output.find("(echo test extension)") == std::string::npos &&
         testing::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    output = zuvd_->Output();
  }
  EXPECT_NE(output.find("*** echo extension started\n"), std::string::npos);
  EXPECT_NE(output.find("(echo test extension)"), std::string::npos);
}

TEST(ZuvdShutdownTest, SigtermFinishesRunningRequestsAndTerminates) {
  // The test needs a site and a zuvd of its own, because stopping the shared one would break the
  // suite above.
  Site site;
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments())) << zuvd.Output();
  std::vector<std::unique_ptr<HttpConnection>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<HttpConnection>(zuvd.port()));
    ASSERT_TRUE(busy.back()->Send(Get("/slow.zuv?mode=slow&ms=700")));
  }
  // Gives the four requests time to reach the extension. With 700 ms each, they still have about
  // 500 ms to run when the signal comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Stopping takes until the requests are done, so it runs on its own thread while this one reads
  // the responses.
  std::thread stopper([&] {
    EXPECT_EQ(zuvd.Stop(SIGTERM), 0) << zuvd.Output();
  });
  for (auto& connection : busy) {
    auto response = connection->ReadResponse(5000);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // These clients would normally be kept alive; during the shutdown zuvd must tell them that no
    // further request will be taken.
    EXPECT_EQ(response->Header("connection"), "close");
  }
  stopper.join();
  // The extension leaves this file when it is told to terminate, so it proves an orderly end and
  // not just an exit.
  EXPECT_EQ(ReadFile(site.home + "/terminated"), "terminated flags=1\n");
  EXPECT_NE(zuvd.Output().find("zuvd: stopped"), std::string::npos);
}

TEST(ZuvdStartTest, FailsClearlyWithoutExtension) {
  Site site;
  ZuvdProcess zuvd;
  // The folder exists but none.so was never made, so the other arguments are valid and only
  // loading can fail.
  std::vector<std::string> arguments = {"--root", site.root, "--listen",
                                        "127.0.0.1:0", "--extension",
                                        site.base.path() + "/none.so"};
  EXPECT_FALSE(zuvd.Start(arguments));
  EXPECT_NE(zuvd.Output().find("cannot load the extension"), std::string::npos);
}

}  // namespace
}  // namespace zuv
