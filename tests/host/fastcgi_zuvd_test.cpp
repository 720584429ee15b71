// zuvd --fastcgi with the echo extension, spoken to with raw FastCGI records:
// what the extension sees of the CGI parameters, the Status header, bodies,
// kept connections, limits and shutdown.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/fastcgi_test_client.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::FastCgiZuvd;
using testing::FcgiConnection;
using testing::FcgiParams;
using testing::FcgiResponse;
using testing::GetParams;
using testing::TemporaryFolder;
using testing::WriteFile;

namespace fs = std::filesystem;

// Runs zuvd as a child process with the echo extension and checks what comes back over raw FastCGI
// connections. SetUp only lays out a root and a home folder; each test then starts zuvd itself, on
// a free TCP port through StartTcp or on a unix socket path, because the options differ. Simple
// tests go through Exchange, one connection per request, while tests of kept connections, idling
// and shutdown hold their own connections to control when records are sent and read. The extension
// reports what it saw as lines of text, so most checks search the body for a line.
class FastCgiZuvdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path() + "/root";
    home_ = folder_.path() + "/home";
    WriteFile(root_ + "/a.zuv", "page");
    WriteFile(root_ + "/plain.txt", "plain");
    fs::create_directories(root_ + "/sub");
  }

  std::vector<std::string> Arguments(const std::string& address,
                                     std::vector<std::string> extra = {}) {
    // Four workers are the default here. Options in extra come after these, so a test that passes
    // --threads again counts on the later value being used.
    std::vector<std::string> arguments = {"--fastcgi", address, "--root", root_, "--home", home_,
                                          "--threads", "4", "--extension", ECHO_EXTENSION_PATH};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // Port 0 lets the system choose a free port, and Start reads the real one from the banner. A
  // port still at 0 means that the banner held no host:port address.
  void StartTcp(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(zuvd_.Start(ZUVD_PATH, Arguments("127.0.0.1:0", extra))) << zuvd_.Output();
    ASSERT_GT(zuvd_.port(), 0) << zuvd_.Output();
  }

  // Sends one request without the keep flag on a fresh connection and waits for its END_REQUEST,
  // up to 10 seconds. The checks are EXPECT because ASSERT can not be used in a function that
  // returns a value.
  FcgiResponse Exchange(const FcgiParams& params, const std::string& body = "") {
    FcgiConnection connection(zuvd_.port());
    EXPECT_TRUE(connection.Connected());
    EXPECT_TRUE(connection.SendRequest(1, params, body, false));
    FcgiResponse response = connection.ReadResponse(1);
    EXPECT_TRUE(response.ended) << response.stdout_bytes;
    return response;
  }

  // Declared before zuvd_, so members are destroyed in the reverse order and the folder goes after
  // the process object.
  TemporaryFolder folder_;
  std::string root_;
  std::string home_;
  FastCgiZuvd zuvd_;
};

TEST_F(FastCgiZuvdTest, ServerVariablesComeFromTheParameters) {
  StartTcp();
  FcgiResponse response = Exchange(GetParams("/a.zuv?x=1&y=%41", {{"HTTP_X_LONG", "long value"}}));
  std::string body = response.Body();
  // The empty CONTENT_LENGTH from GetParams must look missing to the extension, while the empty
  // CONTENT_TYPE is there with no value. The query keeps %41 undecoded. ALL_HTTP lists just the
  // HTTP_ parameters, in the order they were sent. The root goes through canonical because
  // PATH_TRANSLATED holds the path with symbolic links resolved.
  const std::vector<std::string> expected = {
      "SCRIPT_NAME=/a.zuv\n",
      "PATH_INFO=/a.zuv\n",
      "PATH_TRANSLATED=" + fs::canonical(root_).string() + "/a.zuv\n",
      "QUERY_STRING=x=1&y=%41\n",
      "REQUEST_METHOD=GET\n",
      "CONTENT_TYPE=\n",
      "CONTENT_LENGTH missing 1413\n",
      "HTTP_HOST=www.example.test:8443\n",
      "SERVER_NAME=www.example.test\n",
      "SERVER_PORT=8443\n",
      "SERVER_PROTOCOL=HTTP/1.1\n",
      "REMOTE_ADDR=192.0.2.7\n",
      "HTTP_X_LONG=long value\n",
      "ALL_HTTP=HTTP_HOST:www.example.test:8443\r\nHTTP_USER_AGENT:fcgi-test\r\nHTTP_X_LONG:long value\r\n\n",
      "NO_SUCH_VARIABLE missing 1413\n",
      "method=GET\n",
      "path_info=/a.zuv\n",
  };
  // Each line is searched for on its own, so the order of the report does not matter.
  for (const std::string& line : expected) EXPECT_NE(body.find(line), std::string::npos) << line << body;
}

TEST_F(FastCgiZuvdTest, StatusLineBecomesAStatusHeader) {
  StartTcp();
  // The same head must come out for each of the three ways in which the extension is asked to
  // answer.
  for (const char* uri : {"/a.zuv", "/a.zuv?mode=split", "/a.zuv?mode=nolength"}) {
    FcgiResponse response = Exchange(GetParams(uri));
    std::string head = response.Head();
    // rfind with position 0 matches only at the very start, so the Status header must be the first
    // line of the head.
    EXPECT_EQ(head.rfind("Status: 200 OK\r\n", 0), 0u) << uri << ": " << head;
    EXPECT_EQ(head.find("HTTP/1."), std::string::npos) << uri;
    EXPECT_NE(head.find("X-Echo: yes\r\n"), std::string::npos) << uri;
    EXPECT_NE(response.Body().find("method=GET"), std::string::npos) << uri;
  }
}

TEST_F(FastCgiZuvdTest, RoutingAnswersAsTheHttpFrontDoes) {
  StartTcp();
  struct Case {
    std::string uri;
    std::string status;
  };
  // The file plain.txt exists in the root and still gets 404. A path that climbs out of the root
  // and an encoded slash are both refused with 400. The folder sub redirects to its name with a
  // slash, and with the slash it answers 200 although SetUp leaves it empty.
  const std::vector<Case> cases = {
      {"/a.zuv?mode=error", "Status: 500"},
      {"/../secret.zuv", "Status: 400"},
      {"/a%2Fb.zuv", "Status: 400"},
      {"/plain.txt", "Status: 404"},
      {"/sub", "Status: 301"},
      {"/sub/", "Status: 200"},
  };
  for (const Case& c : cases) {
    FcgiResponse response = Exchange(GetParams(c.uri));
    EXPECT_EQ(response.Head().rfind(c.status, 0), 0u) << c.uri << ": " << response.stdout_bytes;
  }
  EXPECT_NE(Exchange(GetParams("/sub")).Head().find("Location: /sub/\r\n"), std::string::npos);
}

TEST_F(FastCgiZuvdTest, LargeBodyIsReadThroughReadClient) {
  StartTcp();
  // The size is 5242897 bytes, which RequestBody cuts into 160 full stdin records of 32768 bytes
  // and one of 17, so the end does not fall on a record boundary.
  std::string body(5 * 1024 * 1024 + 17, '\0');
  // This is 64-bit FNV-1a: xor the byte in, then multiply. The extension reports the same hash, so
  // lost, swapped or repeated data would show even when the length is right.
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < body.size(); ++i) {
    // Neighbouring bytes differ: i = 1 gives 247, and i = 2 gives 494, which is cut to 238.
    body[i] = static_cast<char>((i * 7919) >> 5);
    hash ^= static_cast<unsigned char>(body[i]);
    hash *= 1099511628211ull;
  }
  char hex[32];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  FcgiResponse response = Exchange(
      GetParams("/a.zuv", {{"REQUEST_METHOD", "POST"},
                           {"CONTENT_TYPE", "application/octet-stream"},
                           {"CONTENT_LENGTH", std::to_string(body.size())}}),
      body);
  std::string report = response.Body();
  EXPECT_NE(report.find("CONTENT_LENGTH=" + std::to_string(body.size()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("content_type=application/octet-stream\n"), std::string::npos);
  // The extension gets the first 48 KiB along with the request and has to read the other 5193745
  // bytes itself.
  EXPECT_NE(report.find("available=49152\n"), std::string::npos) << report;
  EXPECT_NE(report.find("received=" + std::to_string(body.size()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("read-failed=0\n"), std::string::npos);
  EXPECT_NE(report.find(std::string("fnv=") + hex), std::string::npos) << report;
}

TEST_F(FastCgiZuvdTest, BodyOverTheLimitIsAnswered413) {
  // The body is one byte over the limit, and CONTENT_LENGTH states its true size.
  StartTcp({"--max-body", "1000"});
  FcgiResponse response = Exchange(
      GetParams("/a.zuv", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "1001"}}), std::string(1001, 'b'));
  EXPECT_EQ(response.Head().rfind("Status: 413", 0), 0u) << response.stdout_bytes;
}

TEST_F(FastCgiZuvdTest, KeptConnectionServesTheNextRequests) {
  StartTcp();
  FcgiConnection connection(zuvd_.port());
  ASSERT_TRUE(connection.Connected());
  // Each request has its own id because ReadResponse drops records of other ids. The number in the
  // query proves that the answer belongs to this request and not to an earlier one.
  for (uint16_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(connection.SendRequest(id, GetParams("/a.zuv?n=" + std::to_string(id)), "", true));
    FcgiResponse response = connection.ReadResponse(id);
    ASSERT_TRUE(response.ended) << id;
    EXPECT_NE(response.Body().find("QUERY_STRING=n=" + std::to_string(id) + "\n"), std::string::npos);
  }
  // Without the flag zuvd closes the connection after the request.
  ASSERT_TRUE(connection.SendRequest(4, GetParams("/a.zuv"), "", false));
  EXPECT_TRUE(connection.ReadResponse(4).ended);
  EXPECT_TRUE(connection.WaitClosed());
}

// Apache sends the empty stdin record that ends a request on its own, and it
// may arrive after zuvd has answered: the connection stays kept and serves
// the next request, for a page and for an answer of zuvd's own.
TEST_F(FastCgiZuvdTest, KeptConnectionWhoseBodyEndArrivesLate) {
  // The peer sends the empty stdin record that ends each request a while
  // after the request's head (Apache may, when the answer is quick). The
  // answer ends (END_REQUEST) only once that record is read: ended before,
  // the record could arrive together with the next request, and the
  // FastCGI library would take the next request's records in with it and
  // drop them (a kept connection that hangs).
  StartTcp();
  FcgiConnection connection(zuvd_.port());
  ASSERT_TRUE(connection.Connected());
  // The answer of zuvd's own comes second, so the two pages after it show that the connection
  // still works.
  const std::vector<std::string> targets = {"/a.zuv?n=1", "/plain.txt", "/a.zuv?n=3", "/a.zuv?n=4"};
  for (uint16_t id = 1; id <= targets.size(); ++id) {
    const std::string& target = targets[id - 1];
    ASSERT_TRUE(connection.Send(FcgiConnection::RequestHead(id, GetParams(target), true))) << target;
    // This wait is meant to run out: output may arrive within the 200 ms, but no END_REQUEST may.
    FcgiResponse response = connection.ReadResponse(id, 200);
    EXPECT_FALSE(response.ended) << target;
    ASSERT_TRUE(connection.Send(FcgiConnection::RequestBody(id, ""))) << target;
    FcgiResponse rest = connection.ReadResponse(id);
    ASSERT_TRUE(rest.ended) << target;
    // The head and body may have come in either read, so both parts are joined before they are
    // checked.
    response.stdout_bytes += rest.stdout_bytes;
    if (target == "/plain.txt") {
      EXPECT_EQ(response.Head().rfind("Status: 404", 0), 0u) << response.Head();
    } else {
      EXPECT_NE(response.Body().find("QUERY_STRING=" + target.substr(target.find('?') + 1) + "\n"),
                std::string::npos)
          << target;
    }
  }
  // Here false is the good result: 300 ms after the last answer the connection is still open.
  EXPECT_FALSE(connection.WaitClosed(300));
}

TEST_F(FastCgiZuvdTest, IdleKeptConnectionsDoNotStarveNewOnes) {
  // This comes after the --threads 4 of Arguments and leaves exactly as many workers as there are
  // kept connections below.
  StartTcp({"--threads", "2"});
  // Both workers hold a kept connection that stays idle.
  FcgiConnection first(zuvd_.port());
  FcgiConnection second(zuvd_.port());
  for (FcgiConnection* kept : {&first, &second}) {
    ASSERT_TRUE(kept->SendRequest(1, GetParams("/a.zuv"), "", true));
    ASSERT_TRUE(kept->ReadResponse(1).ended);
  }
  // A new connection is served well before the idle ones time out (30 s):
  // one of them is closed to make room.
  auto started = std::chrono::steady_clock::now();
  FcgiConnection late(zuvd_.port());
  ASSERT_TRUE(late.SendRequest(1, GetParams("/a.zuv?late=1"), "", true));
  FcgiResponse response = late.ReadResponse(1, 5000);
  EXPECT_TRUE(response.ended);
  EXPECT_NE(response.Body().find("QUERY_STRING=late=1\n"), std::string::npos);
  // Three seconds is far below the 30 second idle timeout, so the new connection can not have been
  // served merely because an old one expired.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Either connection may be the one that was closed, so the test does not depend on which zuvd
  // picks.
  EXPECT_TRUE(first.WaitClosed(100) || second.WaitClosed(100));
}

TEST_F(FastCgiZuvdTest, FailedResponseClosesAKeptConnection) {
  StartTcp();
  FcgiConnection connection(zuvd_.port());
  // The keep flag is set, so the close checked below comes from the failed answer and not from the
  // request.
  ASSERT_TRUE(connection.SendRequest(1, GetParams("/a.zuv?mode=error"), "", true));
  FcgiResponse response = connection.ReadResponse(1);
  EXPECT_EQ(response.Head().rfind("Status: 500", 0), 0u);
  EXPECT_TRUE(connection.WaitClosed());
}

TEST_F(FastCgiZuvdTest, UnixSocketIsMadeForOwnerAndGroup) {
  const std::string socket = folder_.path() + "/zuvd.sock";
  ASSERT_TRUE(zuvd_.Start(ZUVD_PATH, Arguments(socket))) << zuvd_.Output();
  // The path is passed bare, but the banner names it with the unix: prefix. Start then leaves
  // port() at 0, so the test connects by path.
  EXPECT_EQ(zuvd_.address(), "unix:" + socket);
  struct stat info;
  ASSERT_EQ(stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type bits. 0660 lets owner and group read and write and gives others
  // nothing.
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  FcgiConnection connection(socket);
  ASSERT_TRUE(connection.Connected());
  ASSERT_TRUE(connection.SendRequest(1, GetParams("/a.zuv"), "", false));
  EXPECT_EQ(connection.ReadResponse(1).Head().rfind("Status: 200", 0), 0u);
  EXPECT_EQ(zuvd_.Stop(), 0);
  // A clean stop also removes the socket file, which can only be checked after Stop has seen the
  // process exit.
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(FastCgiZuvdTest, FileInThePlaceOfTheSocketIsLeftAlone) {
  const std::string path = folder_.path() + "/not-a-socket";
  WriteFile(path, "keep me");
  // Start fails because the banner never appears. The file must keep its content, so zuvd may not
  // clear the path before it knows what is there.
  EXPECT_FALSE(zuvd_.Start(ZUVD_PATH, Arguments(path)));
  EXPECT_NE(zuvd_.Output().find("not a socket"), std::string::npos) << zuvd_.Output();
  EXPECT_EQ(testing::ReadFile(path), "keep me");
}

TEST_F(FastCgiZuvdTest, MalformedAddressIsRefused) {
  // The port is above 65535, and the message has to name the option at fault.
  EXPECT_FALSE(zuvd_.Start(ZUVD_PATH, Arguments("127.0.0.1:99999")));
  EXPECT_NE(zuvd_.Output().find("--fastcgi"), std::string::npos) << zuvd_.Output();
}

TEST_F(FastCgiZuvdTest, StopEndsIdleKeptConnectionsAndTerminates) {
  StartTcp();
  FcgiConnection kept(zuvd_.port());
  ASSERT_TRUE(kept.SendRequest(1, GetParams("/a.zuv"), "", true));
  ASSERT_TRUE(kept.ReadResponse(1).ended);
  // This connection never sends a request, unlike kept, which has been served once. Neither may
  // hold up the stop, whose 10 seconds are shorter than the idle timeout.
  FcgiConnection idle(zuvd_.port());
  ASSERT_TRUE(idle.Connected());
  EXPECT_EQ(zuvd_.Stop(SIGTERM, 10000), 0) << zuvd_.Output();
  EXPECT_TRUE(kept.WaitClosed(1000));
  // Read after Stop has returned, when the process has exited and the line must have been written.
  EXPECT_EQ(testing::ReadFile(home_ + "/terminated"), "terminated flags=1\n");
}

TEST_F(FastCgiZuvdTest, RequestsDuringTheDrainGet503) {
  StartTcp();
  FcgiConnection slow(zuvd_.port());
  // The request takes 800 ms. The signal follows at about 200 ms and the late connection at about
  // 400 ms, so both fall while it is still running.
  ASSERT_TRUE(slow.SendRequest(1, GetParams("/a.zuv?mode=slow&ms=800"), "", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The signal is sent directly because Stop would also wait for the exit, and the test still has
  // to act during the drain.
  kill(zuvd_.pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  FcgiConnection late(zuvd_.port());
  // The listener may already be gone; if it is not, the answer is 503.
  if (late.Connected() && late.SendRequest(1, GetParams("/a.zuv"), "", true)) {
    FcgiResponse refused = late.ReadResponse(1, 3000);
    if (refused.ended) {
      EXPECT_EQ(refused.Head().rfind("Status: 503", 0), 0u);
    }
  }
  // The request that was running when the signal came must still get its full answer.
  FcgiResponse finished = slow.ReadResponse(1);
  EXPECT_EQ(finished.Head().rfind("Status: 200", 0), 0u) << finished.stdout_bytes;
  // WaitExit passes signal 0, which sends nothing, so the exit comes from the earlier SIGTERM.
  EXPECT_EQ(zuvd_.WaitExit(10000), 0) << zuvd_.Output();
}

}  // namespace
}  // namespace zuv
