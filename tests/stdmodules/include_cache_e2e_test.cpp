// End-to-end tests of included files that change while zuvd runs: the
// values module keeps the texts of included files per request thread, and
// an include must still give the file as it is at that moment, and must
// still be refused when the path no longer stays inside the web root.
// The files are left to age first, as the module keeps only texts of files
// that were not changed in the last few seconds.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/http_test_client.h"
#include "tests/stdmodules/tag_site.h"

namespace zuv {
namespace {

using testing::BasicAuthorization;
using testing::Exchange;
using testing::Get;
using testing::HttpResponse;
using testing::TagSite;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

constexpr const char* kAdminPassword = "include-Cache-1";
constexpr const char* kNotFound = "cannot be found or you are not authorized to access it";
// Enough requests that every worker thread of zuvd serves some.
constexpr int kRounds = 24;

class IncludeCacheE2ETest : public ::testing::Test {
 protected:
  void Start() {
    setenv("ZUV_ADMIN_PASSWORD", kAdminPassword, 1);
    bool started = zuvd_.Start(site_.Arguments());
    unsetenv("ZUV_ADMIN_PASSWORD");
    ASSERT_TRUE(started) << zuvd_.Output();
  }
  void TearDown() override {
    if (zuvd_.port() != 0) {
      EXPECT_EQ(zuvd_.Stop(), 0) << zuvd_.Output();
    }
  }

  HttpResponse Fetch(const std::string& target, const std::string& headers = "") {
    auto response = Exchange(zuvd_.port(), Get(target, headers), 20000);
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }
  // Fetches the page kRounds times; true when every answer is expected.
  ::testing::AssertionResult AlwaysAnswers(const std::string& target, const std::string& expected) {
    for (int round = 0; round < kRounds; ++round) {
      HttpResponse response = Fetch(target);
      if (response.status != 200 || response.body != expected) {
        return ::testing::AssertionFailure() << "round " << round << " of " << target << ": " << response.status
                                             << "\n" << response.body;
      }
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult AlwaysRefuses(const std::string& target) {
    for (int round = 0; round < kRounds; ++round) {
      HttpResponse response = Fetch(target);
      if (response.body.find(kNotFound) == std::string::npos || response.body.find("SECRET") != std::string::npos) {
        return ::testing::AssertionFailure() << "round " << round << " of " << target << ":\n" << response.body;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Waits until the last change of every path (not following links) is a
  // few seconds past.
  static void WaitUntilSettled(const std::vector<std::string>& paths) {
    time_t latest = 0;
    for (const std::string& path : paths) {
      struct stat facts;
      ASSERT_EQ(lstat(path.c_str(), &facts), 0) << path;
      latest = std::max(latest, facts.st_ctim.tv_sec);
    }
    const auto settled = std::chrono::system_clock::from_time_t(latest + 5);
    std::this_thread::sleep_until(settled);
  }

  // Rewrites path in place: the same file (inode), the same size.
  static void Rewrite(const std::string& path, const std::string& text) { WriteFile(path, text); }
  // Replaces path by a new file of that name.
  static void Replace(const std::string& path, const std::string& text) {
    WriteFile(path + ".new", text);
    fs::rename(path + ".new", path);
  }
  static void Relink(const std::string& link, const std::string& target) {
    fs::remove(link + ".new");
    fs::create_symlink(target, link + ".new");
    fs::rename(link + ".new", link);
  }

  // Presses a button of the administration's module list for TagValues.
  void ActOnTheValuesModule(const std::string& button) {
    std::string credentials = std::string("Authorization: ") + BasicAuthorization(std::string("admin:") + kAdminPassword) + "\r\n";
    HttpResponse list = Fetch("/serveradmin.zuv?page=L72150", credentials);
    const size_t row = list.body.find("TagValues");
    const std::string marker = "name=\"ZUVAdmin_RgnMgmt_ModuleID\" value=\"";
    const size_t at = row == std::string::npos ? std::string::npos : list.body.rfind(marker, row);
    ASSERT_NE(at, std::string::npos) << list.body;
    const size_t start = at + marker.size();
    const std::string number = list.body.substr(start, list.body.find('"', start) - start);
    const std::string body = "ZUVAdmin_RgnMgmt_ModuleID=" + number + "&ZUVAdmin_RgnMgmt_Function=" + button;
    std::string request = "POST /serveradmin.zuv?page=N4Z6TP HTTP/1.1\r\nHost: test.local\r\n" + credentials +
                          "Origin: http://test.local\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto response = Exchange(zuvd_.port(), request, 20000);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->status, 200) << response->body;
  }

  TagSite site_;
  ZuvdProcess zuvd_;
};

TEST_F(IncludeCacheE2ETest, AnIncludedFileIsAlwaysTheFileAsItIsNow) {
  const std::string part = site_.root + "/inc/part.txt";
  const std::string other = site_.root + "/inc/other.txt";
  const std::string link = site_.root + "/inc/link.txt";
  site_.AddPage("/inc/part.txt", "one-A");
  site_.AddPage("/inc/other.txt", "two-B");
  fs::create_symlink(part, link);
  site_.AddPage("/page.zuv", "[<zuvIncludeFile virtual=\"/inc/part.txt\">]");
  site_.AddPage("/linked.zuv", "[<zuvIncludeFile file=\"inc/link.txt\">]");
  Start();
  WaitUntilSettled({part, other, link});
  ASSERT_TRUE(AlwaysAnswers("/page.zuv", "[one-A]"));
  ASSERT_TRUE(AlwaysAnswers("/linked.zuv", "[one-A]"));

  // The same size, the same file, other bytes.
  Rewrite(part, "one-C");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[one-C]"));
  // A new file under the old name.
  Replace(part, "one-D");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[one-D]"));
  // The same path, leading to another file of the same size.
  Relink(link, other);
  EXPECT_TRUE(AlwaysAnswers("/linked.zuv", "[two-B]"));
  // Gone, and back.
  fs::remove(part);
  EXPECT_TRUE(AlwaysRefuses("/page.zuv"));
  site_.AddPage("/inc/part.txt", "one-E");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[one-E]"));
}

// A file changed again and again right after it is read: its change times
// may repeat within the file system's granularity, and no text of a file
// changed so recently may be served for it.
TEST_F(IncludeCacheE2ETest, AFileChangedRightAfterItIsReadIsReadAgain) {
  site_.AddPage("/page.zuv", "[<zuvIncludeFile virtual=\"/inc/part.txt\">]");
  site_.AddPage("/inc/part.txt", "text-00");
  Start();
  for (int change = 1; change < 60; ++change) {
    std::string text = "text-" + std::string(change < 10 ? "0" : "") + std::to_string(change);
    Rewrite(site_.root + "/inc/part.txt", text);
    for (int round = 0; round < 4; ++round) {
      HttpResponse response = Fetch("/page.zuv");
      ASSERT_EQ(response.body, "[" + text + "]") << "change " << change << ", round " << round;
    }
  }
}

// The region's confinement is checked at every include, also for a file
// whose text the module keeps.
TEST_F(IncludeCacheE2ETest, ALinkTurnedOutOfTheWebRootIsRefused) {
  const std::string inside = site_.root + "/inc/inside.txt";
  const std::string outside = site_.base.path() + "/outside.txt";
  const std::string link = site_.root + "/inc/link.txt";
  site_.AddPage("/inc/inside.txt", "inside");
  WriteFile(outside, "SECRET");
  fs::create_symlink(inside, link);
  site_.AddPage("/page.zuv", "[<zuvIncludeFile virtual=\"/inc/link.txt\">]");
  Start();
  WaitUntilSettled({inside, outside, link});
  ASSERT_TRUE(AlwaysAnswers("/page.zuv", "[inside]"));
  Relink(link, outside);
  EXPECT_TRUE(AlwaysRefuses("/page.zuv"));
}

// Unloading the module frees the texts it kept; loaded again, it includes
// as before, and zuvd ends cleanly (nothing leaked, nothing freed twice).
TEST_F(IncludeCacheE2ETest, TheModuleIncludesAsBeforeAfterItIsUnloadedAndLoaded) {
  const std::string part = site_.root + "/inc/part.txt";
  site_.AddPage("/inc/part.txt", "before");
  site_.AddPage("/page.zuv", "[<zuvIncludeFile virtual=\"/inc/part.txt\">]");
  Start();
  WaitUntilSettled({part});
  ASSERT_TRUE(AlwaysAnswers("/page.zuv", "[before]"));
  ActOnTheValuesModule("Unload");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[]"));  // a tag no module handles
  Rewrite(part, "behind");
  ActOnTheValuesModule("Load");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[behind]"));
  WaitUntilSettled({part});
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[behind]"));
  Rewrite(part, "latest");
  EXPECT_TRUE(AlwaysAnswers("/page.zuv", "[latest]"));
}

}  // namespace
}  // namespace zuv
