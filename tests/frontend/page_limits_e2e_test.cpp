// End-to-end tests of the bounds on one page's work, through the real zuvd
// with a module that echoes a query argument unescaped, so that the client
// can put tags into the page: the number of tag expansions, the bytes
// produced and the seconds taken end the page with the error page and an
// event-log line naming it, memory stays bounded (zuvd's resident size is
// read before and after), and a page over its time never holds up shutdown.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::HttpConnection;
using testing::HttpResponse;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef ZUV_E2E_MODULE_LIBRARIES
const std::string kModuleLibraries = ZUV_E2E_MODULE_LIBRARIES;
#else
const std::string kModuleLibraries;
#endif

// The region /small/ has tight bounds: 1 MiB of output, 1 second; /slow/
// allows 2 seconds. Everything else has the defaults.
constexpr const char* kPreferences =
    "<ZUV2>\n"
    "\t<domains>\n"
    "\t\t<domain name=\"Default Domain\">\n"
    "\t\t\tvalidDomains=\"*\"\n"
    "\t\t\t<regions>\n"
    "\t\t\t\t<region path=\"/small/\">\n"
    "\t\t\t\t\tmaximumPageOutputSize=\"1048576\"\n"
    "\t\t\t\t\tmaximumPageSeconds=\"1\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t\t<region path=\"/slow/\">\n"
    "\t\t\t\t\tmaximumPageSeconds=\"2\"\n"
    "\t\t\t\t</region>\n"
    "\t\t\t</regions>\n"
    "\t\t</domain>\n"
    "\t</domains>\n"
    "</ZUV2>\n";

// The tag the echo module answers, URL-encoded for a query: <zuvEcho name="q">.
constexpr const char* kEncodedEchoTag = "%3CzuvEcho%20name%3D%22q%22%3E";

std::string Repeated(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class PageLimitsE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kModuleLibraries.empty()) GTEST_SKIP() << "the module libraries were not built";
    WriteFile(home_ + "/ZUV Files/ZUV Preferences", kPreferences);
    fs::create_directories(home_ + "/ZUV Files/Modules");
    fs::copy_file(kModuleLibraries + "QueryEcho.so", home_ + "/ZUV Files/Modules/QueryEcho.so");
    WriteFile(root_ + "/echo.zuv", "[<zuvEcho name=\"q\">]");
    WriteFile(root_ + "/small/echo.zuv", "[<zuvEcho name=\"q\">]");
    WriteFile(root_ + "/small/sleepy.zuv", Repeated("<zuvEcho name=\"q\" sleep=\"100\">", 30));
    WriteFile(root_ + "/slow/sleepy.zuv", Repeated("<zuvEcho name=\"q\" sleep=\"100\">", 200));
    ASSERT_TRUE(zuvd_.Start({"--root", root_, "--listen", "127.0.0.1:0", "--home", home_, "--threads", "4",
                             "--extension", ZUV_EXTENSION_PATH},
                            SanitizerEnvironment()))
        << zuvd_.Output();
  }

  // Under AddressSanitizer freed memory waits in a quarantine (256 MiB by
  // default) and counts as resident, so a page that makes and drops much
  // memory looks as if it kept it. The bounds here are about what the
  // server keeps: there zuvd runs with a small quarantine.
  static std::vector<std::string> SanitizerEnvironment() {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = getenv("ASAN_OPTIONS");
    return {std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":quarantine_size_mb=16"};
#else
    return {};
#endif
  }

  HttpResponse Fetch(const std::string& target, int timeoutMs = 60000) {
    auto response = Exchange(zuvd_.port(), Get(target), timeoutMs);
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  std::string EventLog() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_ + "/ZUV Files/Logs", error)) {
      text += ReadFile(entry.path().string());
    }
    return text;
  }
  bool EventLogGets(const std::string& line) const {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (EventLog().find(line) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return true;
  }

  TemporaryFolder base_;
  std::string root_ = base_.path() + "/root";
  std::string home_ = base_.path() + "/home";
  ZuvdProcess zuvd_;
};

// Each expansion writes a tag again a little further on: the per-position
// recursion limit never sees it, the bound on expansions does.
TEST_F(PageLimitsE2ETest, OutputThatHoldsItsOwnTagEndsAtTheExpansionBound) {
  struct Case {
    const char* name;
    std::string query;
  } cases[] = {
      {"one tag per expansion", std::string("x") + kEncodedEchoTag},
      {"two tags per expansion", std::string("x") + kEncodedEchoTag + kEncodedEchoTag},
  };
  const long before = ResidentKiB(zuvd_.pid());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = Fetch("/echo.zuv?q=" + c.query);
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("more tag expansions than the server allows for one page (100000)"),
              std::string::npos)
        << response.body.substr(0, 2000);
    EXPECT_EQ(response.body.find("xxxxxxxxxx"), std::string::npos) << "the page's own output is not sent";
  }
  const long after = ResidentKiB(zuvd_.pid());
  EXPECT_LT(after - before, 96 * 1024) << "resident KiB before " << before << ", after " << after;
  EXPECT_TRUE(EventLogGets("Page processing stopped: more than 100000 tag expansions.  DOMAIN: \"Default Domain\"  URL: \"" +
                           fs::canonical(root_).string() + "/echo.zuv\""))
      << EventLog();
  // The server serves on.
  EXPECT_EQ(Fetch("/echo.zuv?q=fine").body, "[fine]");
}

TEST_F(PageLimitsE2ETest, GrowingOutputEndsAtTheOutputBound) {
  const long before = ResidentKiB(zuvd_.pid());
  HttpResponse response = Fetch("/small/echo.zuv?q=" + std::string(2000, 'x') + kEncodedEchoTag);
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find("more output than the server allows for one page (1048576 bytes)"),
            std::string::npos)
      << response.body.substr(0, 2000);
  EXPECT_LT(response.body.size(), 64u * 1024);
  const long after = ResidentKiB(zuvd_.pid());
  EXPECT_LT(after - before, 32 * 1024) << "resident KiB before " << before << ", after " << after;
  EXPECT_TRUE(EventLogGets("Page processing stopped: more than 1048576 bytes of output.")) << EventLog();
}

TEST_F(PageLimitsE2ETest, SlowPageEndsAtTheTimeBound) {
  auto start = Clock::now();
  HttpResponse response = Fetch("/small/sleepy.zuv?q=z");
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_NE(response.body.find("took longer than the server allows for one page (1 seconds)"), std::string::npos)
      << response.body.substr(0, 2000);
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 2.5) << "30 tags of 100 ms each, stopped after one second";
  EXPECT_TRUE(EventLogGets("Page processing stopped: it took more than 1 seconds.")) << EventLog();
}

// SIGTERM lets running requests finish; a page that would run for 20 s ends
// at its bound of 2 s, and zuvd stops soon after.
TEST_F(PageLimitsE2ETest, ShutdownWaitsNoLongerThanThePageBound) {
  HttpConnection connection(zuvd_.port());
  ASSERT_TRUE(connection.Send(Get("/slow/sleepy.zuv?q=z")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = Clock::now();
  EXPECT_EQ(zuvd_.Stop(SIGTERM, 15000), 0) << zuvd_.Output();
  auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT(seconds, 5.0);
  auto response = connection.ReadResponse(1000);
  ASSERT_TRUE(response);
  EXPECT_NE(response->body.find("(2 seconds)"), std::string::npos) << response->body.substr(0, 2000);
}

}  // namespace
}  // namespace zuv
