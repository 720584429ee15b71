// End-to-end tests through a real nginx: nginx with the site configuration
// of docs/deploy/nginx.conf in front of zuvd --fastcgi with the real zuv.so,
// on a temporary site and home, spoken to over raw HTTP on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/deploy/nginx_process.h"
#include "tests/deploy/front_site.h"
#include "tests/host/fastcgi_test_client.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::BasicAuthorization;
using testing::Exchange;
using testing::FastCgiZuvd;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::NginxProcess;
using testing::ReadFile;
using testing::Shell;
using testing::TemporaryFolder;
using testing::WriteFile;

namespace fs = std::filesystem;

// Goes to zuvd through ZUV_ADMIN_PASSWORD and comes back in the Basic credentials of the
// administration test, so both ends must take it from here.
constexpr const char* kAdminPassword = "nginx-Secret-7";

// One running site: files on disk, zuvd behind, nginx in front. Member order matters: root and
// home are built from base.path(), so base comes first, and destruction runs backwards, so nginx
// is stopped before zuvd and the folder go.
struct NginxSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  FastCgiZuvd zuvd;
  NginxProcess nginx;
  int port = 0;
  std::string error;

  // Brings the parts up in order of need: the site's files, then zuvd, then nginx, whose
  // configuration has to name the port zuvd got. On false, error holds the reason.
  bool Start() {
    testing::WriteFrontSite(root, home, "nginx");
    // Port 0 lets the system choose, and zuvd.port() supplies the result to the nginx
    // configuration below. The node name alpha is what the page tests expect in "home of alpha"
    // and x-zuv-node.
    if (!zuvd.Start(ZUVD_PATH,
                    {"--fastcgi", "127.0.0.1:0", "--root", root, "--home", home, "--threads", "8",
                     "--extension", ZUV_EXTENSION_PATH},
                    {std::string("ZUV_ADMIN_PASSWORD=") + kAdminPassword, "ZUV_NODE_NAME=alpha"})) {
      error = "zuvd did not start: " + zuvd.Output();
      return false;
    }
    // FreePort closes its socket before nginx binds, so another process can take the number in
    // between. Each attempt therefore picks a new port and builds the configuration again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = testing::FreePort();
      std::string site = testing::SiteConfiguration(port, root, {zuvd.port()}, &error);
      // An empty text means the example configuration lacks a line to be replaced. Another port
      // would not change that, so there is no retry; SiteConfiguration has already filled error.
      if (site.empty()) return false;
      if (nginx.Start(base.path() + "/nginx", site, port)) return true;
      // Start also answers false when nginx runs but did not accept within its deadline, so that
      // process has to end before the next one uses the same folder.
      nginx.Stop();
    }
    error = "nginx did not start: " + nginx.Logs();
    return false;
  }
};

// The tests share one site, started once for the suite, so a test must leave nginx and zuvd usable
// for those after it.
class NginxE2ETest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new NginxSite();
    bool started = site_->Start();
    ASSERT_TRUE(started) << site_->error;
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  // port is first set in the nginx loop, so it is still 0 when zuvd did not start.
  void SetUp() override { ASSERT_NE(site_->port, 0) << site_->error; }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "nginx: " << site_->nginx.Logs() << "\nzuvd: " << site_->zuvd.Output() << "\n";
    }
  }

  // Without an answer this records a failure and returns a default response, so callers can read
  // fields without a check. Each line in headers must bring its own \r\n.
  static HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(site_->port, Get(target, headers));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  static NginxSite* site_;
};

NginxSite* NginxE2ETest::site_ = nullptr;

TEST_F(NginxE2ETest, StaticFilesAreServedByNginx) {
  HttpResponse response = Fetch("/static.txt");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "served by nginx\n");
  // rfind with position 0 matches only at the start, so the value must begin with "nginx".
  EXPECT_EQ(response.Header("server").rfind("nginx", 0), 0u) << response.Header("server");
}

TEST_F(NginxE2ETest, PagesGoThroughZuvdWithTheModuleHeaders) {
  HttpResponse response = Fetch("/index.zuv");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "home of alpha");
  EXPECT_EQ(response.Header("x-zuv-node"), "alpha");
  EXPECT_NE(response.Header("server").find("zuvd"), std::string::npos);
  // A page's source is never handed out as a file.
  EXPECT_EQ(response.body.find("<zuv"), std::string::npos);
  // A request line that names the whole URL reaches the same page.
  auto absolute = Exchange(site_->port, "GET http://test.local/index.zuv HTTP/1.1\r\nHost: test.local\r\n\r\n");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->body, "home of alpha");
}

TEST_F(NginxE2ETest, FoldersGetTheirDefaultPage) {
  EXPECT_EQ(Fetch("/").body, "home of alpha");
  EXPECT_EQ(Fetch("/folder/").body, "the folder's default page");
  HttpResponse moved = Fetch("/folder");
  EXPECT_EQ(moved.status, 301);
  EXPECT_NE(moved.Header("location").find("/folder/"), std::string::npos);
}

TEST_F(NginxE2ETest, ErrorAndNoticePages) {
  HttpResponse broken = Fetch("/broken.zuv");
  EXPECT_EQ(broken.Header("content-type"), "text/html");
  EXPECT_NE(broken.body.find("<html>"), std::string::npos);
  EXPECT_EQ(broken.body.find("start body end"), std::string::npos);
  HttpResponse missing = Fetch("/missing.zuv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("<html>"), std::string::npos);
  // A missing static file reaches zuvd too, which answers 404.
  EXPECT_EQ(Fetch("/missing.txt").status, 404);
}

TEST_F(NginxE2ETest, ActionsReachTheirModule) { testing::ExpectActionReachesItsModule(site_->port); }

TEST_F(NginxE2ETest, FormPostsAreDecoded) { testing::ExpectFormPostDecoded(site_->port); }

TEST_F(NginxE2ETest, LargeUploadIsStoredByteForByte) {
  testing::ExpectLargeUploadStored(site_->port, site_->base.path(), site_->root, 11);
}

TEST_F(NginxE2ETest, BodiesOverTheLimitAreRefusedByNginx) {
  std::string output;
  std::string big = site_->base.path() + "/too-big.bin";
  WriteFile(big, std::string(33u * 1024 * 1024, 'x'));
  // Without a fail option curl exits with 0 on a 413 too, so a nonzero result means the transfer
  // itself broke. The body is discarded, which leaves just the status code in output.
  ASSERT_EQ(Shell("curl -sS -o /dev/null -w '%{http_code}' --data-binary '@" + big + "' http://127.0.0.1:" +
                      std::to_string(site_->port) + "/echo.zuv",
                  &output),
            0)
      << output;
  EXPECT_EQ(output, "413");
}

TEST_F(NginxE2ETest, KeepAliveOnBothSides) {
  // Earlier tests may have left sockets on this port, so the count is compared with this starting
  // value.
  int before = testing::ConnectionsOnPort(site_->zuvd.port());
  HttpConnection connection(site_->port);
  ASSERT_TRUE(connection.Connected());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(connection.Send(Get("/index.zuv?n=" + std::to_string(i))));
    auto response = connection.ReadResponse();
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->body, "home of alpha");
    EXPECT_FALSE(response->closed);
  }
  // nginx reused its FastCGI connection to zuvd: no connection per request
  // (each would leave a socket in time-wait on zuvd's port).
  int after = testing::ConnectionsOnPort(site_->zuvd.port());
  // A connection per request would add about 20 sockets; two more are tolerated. From 1 before, 3
  // after still passes.
  EXPECT_LE(after, before + 2) << before << " -> " << after;
  // Caps the total as well: from 3 before, the previous check would let 5 pass, this one does not.
  EXPECT_LE(after, 4);
}

TEST_F(NginxE2ETest, AdministrationPagesAskForCredentials) {
  for (const char* page : {"/serveradmin.zuv", "/domainadmin.zuv"}) {
    HttpResponse refused = Fetch(page);
    EXPECT_EQ(refused.status, 401) << page;
    EXPECT_NE(refused.Header("www-authenticate").find("Basic"), std::string::npos) << page;
  }
  HttpResponse wrong = Fetch("/serveradmin.zuv", "Authorization: " + BasicAuthorization("admin:wrong") + "\r\n");
  EXPECT_EQ(wrong.status, 401);
  HttpResponse admitted =
      Fetch("/serveradmin.zuv", "Authorization: " + BasicAuthorization(std::string("admin:") + kAdminPassword) + "\r\n");
  EXPECT_EQ(admitted.status, 200) << admitted.body.substr(0, 400);
}

}  // namespace
}  // namespace zuv
