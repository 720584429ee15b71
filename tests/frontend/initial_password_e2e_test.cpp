// End-to-end test of the first start when the preferences cannot be stored:
// the real zuvd with the real zuv.so, started with a file-size limit that
// the preferences file passes (as on a full disk) but the event log does not.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::BasicAuthorization;
using testing::Exchange;
using testing::Get;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// Files may grow to this size while the first start runs.
constexpr rlim_t kFileSizeLimit = 16 * 1024;

// Starts zuvd with writes past limit failing (EFBIG, SIGXFSZ ignored): the
// child inherits both; this process has them only while Start forks.
bool StartWithFileSizeLimit(ZuvdProcess* zuvd, const std::vector<std::string>& arguments, rlim_t limit) {
  struct rlimit saved;
  if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return false;
  struct rlimit limited = saved;
  limited.rlim_cur = limit;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous;
  sigaction(SIGXFSZ, &ignore, &previous);
  setrlimit(RLIMIT_FSIZE, &limited);
  const bool started = zuvd->Start(arguments);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  return started;
}

std::string Logs(const std::string& home) {
  std::string logs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(home + "/ZUV Files/Logs", error)) logs += ReadFile(entry.path());
  return logs;
}

// The text between the quotes after marker in text; empty if none.
std::string QuotedAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::string();
  const size_t start = at + marker.size();
  const size_t end = text.find('"', start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

TEST(InitialPasswordE2E, PasswordThatCannotBeStoredIsNeverShown) {
  TemporaryFolder base;
  const std::string root = base.path() + "/root";
  const std::string home = base.path() + "/home";
  const std::string folder = home + "/ZUV Files";
  WriteFile(root + "/page.zuv", "the page");
  // Preferences larger than the limit and without an administrator
  // password: every save of them fails while the limit holds.
  const std::string preferences = "<ZUV2>\n\tnote=\"" + std::string(4 * kFileSizeLimit, 'n') + "\"\n</ZUV2>\n";
  WriteFile(folder + "/ZUV Preferences", preferences);
  const std::vector<std::string> arguments = {"--root", root, "--listen", "127.0.0.1:0", "--home", home,
                                              "--threads", "2", "--extension", ZUV_EXTENSION_PATH};
  unsetenv("ZUV_ADMIN_PASSWORD");

  {
    ZuvdProcess zuvd;
    ASSERT_TRUE(StartWithFileSizeLimit(&zuvd, arguments, kFileSizeLimit)) << zuvd.Output();
    const std::string expected = "No initial administrator password could be stored (writing \"" + folder +
                                 "/ZUV Preferences Backup\" failed: File too large), so none is set and the "
                                 "administration pages stay closed.";
    EXPECT_NE(zuvd.Output().find("*** ZUV: " + expected), std::string::npos) << zuvd.Output();
    EXPECT_EQ(zuvd.Output().find("initial password"), std::string::npos) << zuvd.Output();
    // Pages are still served.
    auto page = Exchange(zuvd.port(), Get("/page.zuv"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "the page");
    EXPECT_EQ(zuvd.Stop(SIGTERM, 15000), 0);
    EXPECT_NE(Logs(home).find(expected), std::string::npos) << Logs(home);
  }
  // No file holds a password that nobody was shown.
  EXPECT_EQ(ReadFile(folder + "/ZUV Preferences"), preferences);
  EXPECT_FALSE(fs::exists(folder + "/ZUV Preferences Backup"));

  // The next start can store one: it shows it, and it opens the
  // administration page.
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(arguments)) << zuvd.Output();
  const std::string password = QuotedAfter(zuvd.Output(), "has the initial password \"");
  ASSERT_FALSE(password.empty()) << zuvd.Output();
  EXPECT_NE(ReadFile(folder + "/ZUV Preferences").find("adminPassword"), std::string::npos);
  auto administration =
      Exchange(zuvd.port(), Get("/serveradmin.zuv", "Authorization: " + BasicAuthorization("admin:" + password) +
                                                         "\r\n"));
  ASSERT_TRUE(administration);
  EXPECT_EQ(administration->status, 200);
  EXPECT_EQ(zuvd.Stop(SIGTERM, 15000), 0);
}

}  // namespace
}  // namespace zuv
