// End-to-end tests through a real Apache httpd: Apache with the virtual host
// of docs/deploy/apache.conf (mod_proxy_fcgi) in front of zuvd --fastcgi
// with the real zuv.so, on a temporary site and home, spoken to over raw
// HTTP on loopback; once over TCP, once over the example's unix socket.
// Skipped where apache2 is not installed.

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/deploy/apache_process.h"
#include "tests/deploy/front_site.h"
#include "tests/host/fastcgi_test_client.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::ApacheProcess;
using testing::BasicAuthorization;
using testing::Exchange;
using testing::FastCgiZuvd;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::ReadFile;
using testing::Shell;
using testing::TemporaryFolder;
using testing::WriteFile;

namespace fs = std::filesystem;

constexpr const char* kAdminPassword = "apache-Secret-3";

struct ApacheSite {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string socket_path = base.path() + "/run/zuvd.sock";
  FastCgiZuvd zuvd;
  ApacheProcess apache;
  int port = 0;
  std::string error;

  bool Start(bool unix_socket) {
    testing::WriteFrontSite(root, home, "Apache");
    fs::create_directories(base.path() + "/run");
    // As root Apache serves as www-data, who must reach the document root
    // (the folders below are 0755) and, as a member of zuvd's group would,
    // the socket.
    if (geteuid() == 0) {
      fs::permissions(base.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
    if (!zuvd.Start(ZUVD_PATH,
                    {"--fastcgi", unix_socket ? socket_path : "127.0.0.1:0", "--root", root, "--home", home,
                     "--threads", "16", "--extension", ZUV_EXTENSION_PATH},
                    {std::string("ZUV_ADMIN_PASSWORD=") + kAdminPassword, "ZUV_NODE_NAME=alpha"})) {
      error = "zuvd did not start: " + zuvd.Output();
      return false;
    }
    if (unix_socket && geteuid() == 0) {
      group* web_server = getgrnam("www-data");
      if (web_server == nullptr || chown(socket_path.c_str(), static_cast<uid_t>(-1), web_server->gr_gid) != 0) {
        error = "the socket could not be given to the group www-data";
        return false;
      }
    }
    std::string target = unix_socket ? "unix:" + socket_path + "|fcgi://localhost"
                                     : "127.0.0.1:" + std::to_string(zuvd.port());
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = testing::FreePort();
      std::string site = testing::ApacheSiteConfiguration(port, root, target, unix_socket, &error);
      if (site.empty()) break;
      if (apache.Start(base.path() + "/apache", site, port)) return true;
      apache.Stop();
      error = "Apache did not start: " + apache.Logs();
    }
    port = 0;
    return false;
  }
};

// One site (zuvd and Apache) for all the tests of a suite.
class ApacheSuite : public ::testing::Test {
 protected:
  static void StartSite(bool unix_socket) {
    if (!testing::ApacheInstalled()) {
      skipped_ = true;
      return;
    }
    site_ = new ApacheSite();
    bool started = site_->Start(unix_socket);
    ASSERT_TRUE(started) << site_->error;
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
    skipped_ = false;
  }
  void SetUp() override {
    if (skipped_) {
      GTEST_SKIP() << "apache2 is not installed (" << testing::kApacheProgram << " and the modules in "
                   << testing::kApacheModules << "): apt-get install apache2";
    }
    ASSERT_NE(site_, nullptr);
    ASSERT_NE(site_->port, 0) << site_->error;
  }
  void TearDown() override {
    if (HasFailure() && site_ != nullptr) {
      std::cerr << "Apache: " << site_->apache.Logs() << "\nzuvd: " << site_->zuvd.Output() << "\n";
    }
  }

  static HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(site_->port, Get(target, headers));
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  static std::string Credentials(const std::string& password) {
    return "Authorization: " + BasicAuthorization("admin:" + password) + "\r\n";
  }

  static ApacheSite* site_;
  static bool skipped_;
};

ApacheSite* ApacheSuite::site_ = nullptr;
bool ApacheSuite::skipped_ = false;

class ApacheE2ETest : public ApacheSuite {
 protected:
  static void SetUpTestSuite() { StartSite(false); }
};

class ApacheUnixSocketE2ETest : public ApacheSuite {
 protected:
  static void SetUpTestSuite() { StartSite(true); }
};

TEST_F(ApacheE2ETest, StaticFilesAreServedByApache) {
  HttpResponse response = Fetch("/static.txt");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "served by Apache\n");
  EXPECT_EQ(response.Header("server").rfind("Apache", 0), 0u) << response.Header("server");
  EXPECT_EQ(response.Header("content-type"), "text/plain");
}

TEST_F(ApacheE2ETest, PagesGoThroughZuvdWithTheModuleHeaders) {
  HttpResponse response = Fetch("/index.zuv");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "home of alpha");
  EXPECT_EQ(response.Header("x-zuv-node"), "alpha");
  EXPECT_NE(response.Header("server").find("zuvd"), std::string::npos) << response.Header("server");
  // A page's source is never handed out as a file.
  EXPECT_EQ(response.body.find("<zuv"), std::string::npos);
  // A request line that names the whole URL reaches the same page.
  auto absolute = Exchange(site_->port, "GET http://test.local/index.zuv HTTP/1.1\r\nHost: test.local\r\n\r\n");
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->body, "home of alpha");
}

// A query goes to zuvd with its page, folder or action; the action's module
// reads it.
TEST_F(ApacheE2ETest, QueriesReachZuvd) {
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/index.zuv?x=1&y=%2F", "home of alpha"},
      {"/?x=1", "home of alpha"},
      {"/folder/?x=1", "the folder's default page"},
      {"/DeployProbe.zuvmodule?x=1&say=again", "DeployProbe alpha says again (method GET)"},
  };
  for (const Case& c : cases) {
    HttpResponse response = Fetch(c.target);
    EXPECT_EQ(response.status, 200) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

TEST_F(ApacheE2ETest, FoldersGetTheirDefaultPage) {
  EXPECT_EQ(Fetch("/").body, "home of alpha");
  EXPECT_EQ(Fetch("/folder/").body, "the folder's default page");
  // A folder named without its final "/" is Apache's to redirect.
  HttpResponse moved = Fetch("/folder");
  EXPECT_EQ(moved.status, 301);
  EXPECT_NE(moved.Header("location").find("/folder/"), std::string::npos);
}

TEST_F(ApacheE2ETest, ErrorAndNoticePages) {
  HttpResponse broken = Fetch("/broken.zuv");
  EXPECT_EQ(broken.Header("content-type"), "text/html");
  EXPECT_NE(broken.body.find("<html>"), std::string::npos);
  EXPECT_EQ(broken.body.find("start body end"), std::string::npos);
  HttpResponse missing = Fetch("/missing.zuv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.Header("server").find("zuvd"), std::string::npos);
  EXPECT_NE(missing.body.find("<html>"), std::string::npos);
  // A missing static file gets Apache's own 404.
  HttpResponse missing_file = Fetch("/missing.txt");
  EXPECT_EQ(missing_file.status, 404);
  EXPECT_EQ(missing_file.Header("server").rfind("Apache", 0), 0u);
}

TEST_F(ApacheE2ETest, ActionsReachTheirModule) { testing::ExpectActionReachesItsModule(site_->port); }

TEST_F(ApacheE2ETest, FormPostsAreDecoded) { testing::ExpectFormPostDecoded(site_->port); }

TEST_F(ApacheE2ETest, LargeUploadIsStoredByteForByte) {
  testing::ExpectLargeUploadStored(site_->port, site_->base.path(), site_->root, 13);
}

TEST_F(ApacheE2ETest, BodiesOverTheLimitAreRefusedByApache) {
  std::string output;
  std::string big = site_->base.path() + "/too-big.bin";
  WriteFile(big, std::string(33u * 1024 * 1024, 'x'));
  ASSERT_EQ(Shell("curl -sS -D - -o /dev/null -w '%{http_code}' --data-binary '@" + big + "' http://127.0.0.1:" +
                      std::to_string(site_->port) + "/echo.zuv",
                  &output),
            0)
      << output;
  EXPECT_EQ(output.substr(output.size() - 3), "413") << output;
  // Apache answered itself, before anything reached zuvd.
  EXPECT_NE(output.find("Server: Apache"), std::string::npos) << output;
}

TEST_F(ApacheE2ETest, KeepAliveOnBothSides) {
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
  // Apache reused its FastCGI connections to zuvd (enablereuse): no
  // connection per request (each would leave a socket in time-wait on
  // zuvd's port). The next request may reach another of the child's 8
  // threads before the last one has put its connection back in the pool, so
  // a few may be opened, never more than the child's threads.
  int after = testing::ConnectionsOnPort(site_->zuvd.port());
  EXPECT_LE(after, before + 8) << before << " -> " << after;
}

TEST_F(ApacheE2ETest, AdministrationPagesAskForCredentials) {
  // The administration names in any folder, not only the two pages.
  for (const char* page : {"/serveradmin.zuv", "/domainadmin.zuv", "/zuvserveradmin.html",
                           "/folder/zuvdomainadmin.html"}) {
    HttpResponse refused = Fetch(page);
    EXPECT_EQ(refused.status, 401) << page;
    EXPECT_NE(refused.Header("www-authenticate").find("Basic"), std::string::npos) << page;
  }
  // The credentials reach zuvd (CGIPassAuth): a wrong password is refused,
  // the right one admitted.
  EXPECT_EQ(Fetch("/serveradmin.zuv", Credentials("wrong")).status, 401);
  HttpResponse admitted = Fetch("/serveradmin.zuv", Credentials(kAdminPassword));
  EXPECT_EQ(admitted.status, 200) << admitted.body.substr(0, 400);
}

TEST_F(ApacheUnixSocketE2ETest, PagesFoldersAndAdministrationOverTheSocket) {
  HttpResponse page = Fetch("/index.zuv?n=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "home of alpha");
  EXPECT_EQ(page.Header("x-zuv-node"), "alpha");
  EXPECT_EQ(Fetch("/folder/").body, "the folder's default page");
  EXPECT_EQ(Fetch("/static.txt").body, "served by Apache\n");
  EXPECT_EQ(Fetch("/serveradmin.zuv").status, 401);
  EXPECT_EQ(Fetch("/serveradmin.zuv", Credentials(kAdminPassword)).status, 200);
}

}  // namespace
}  // namespace zuv
