// End-to-end tests of large pages through the real zuvd: a large page without
// tags goes out as it is (and costs zuvd no memory that grows with it, read
// from its resident size), one with a tag near its end is processed, and a
// page that gains a tag is processed from then on.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::HttpResponse;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

#ifdef ZUV_E2E_MODULE_LIBRARIES
const std::string kModuleLibraries = ZUV_E2E_MODULE_LIBRARIES;
#else
const std::string kModuleLibraries;
#endif

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Markup of the given size, no tag in it (braces and a "zuv" that opens none).
std::string Markup(size_t size) {
  const std::string line = "<p class=\"x\">The quick {brown} fox, zuv and </zuv> again.</p>\n";
  std::string text;
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

class LargePagesE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kModuleLibraries.empty()) GTEST_SKIP() << "the module libraries were not built";
    fs::create_directories(home_ + "/ZUV Files/Modules");
    fs::create_directories(root_);
    fs::copy_file(kModuleLibraries + "QueryEcho.so", home_ + "/ZUV Files/Modules/QueryEcho.so");
    // Two loops, which take new connections in turn: what a thread keeps
    // after a large page is measured once each loop has served one.
    ASSERT_TRUE(zuvd_.Start({"--root", root_, "--listen", "127.0.0.1:0", "--home", home_, "--threads", "4",
                             "--event-loops", std::to_string(kLoops), "--extension", ZUV_EXTENSION_PATH}))
        << zuvd_.Output();
  }

  static constexpr int kLoops = 2;

  HttpResponse Fetch(const std::string& target) {
    auto response = Exchange(zuvd_.port(), Get(target), 20000);
    EXPECT_TRUE(response) << target;
    return response ? *response : HttpResponse();
  }

  TemporaryFolder base_;
  std::string root_ = base_.path() + "/root";
  std::string home_ = base_.path() + "/home";
  ZuvdProcess zuvd_;
};

TEST_F(LargePagesE2ETest, PageWithoutTagsGoesOutAsItIsWithoutGrowingMemory) {
  const std::string page = Markup(3 * 1024 * 1024 + 17);
  WriteFile(root_ + "/big.zuv", page);
  for (int loop = 0; loop < kLoops; ++loop) {
    HttpResponse first = Fetch("/big.zuv");
    EXPECT_EQ(first.status, 200);
    ASSERT_EQ(first.body.size(), page.size());
    EXPECT_TRUE(first.body == page);
  }
  const long before = ResidentKiB(zuvd_.pid());
  for (int i = 0; i < 20; ++i) {
    HttpResponse again = Fetch("/big.zuv");
    ASSERT_EQ(again.body.size(), page.size()) << i;
  }
  const long after = ResidentKiB(zuvd_.pid());
  EXPECT_LT(after - before, 8 * 1024) << "resident KiB before " << before << ", after " << after;
}

TEST_F(LargePagesE2ETest, PageWithATagIsProcessedAndSoIsOneThatGainsATag) {
  const std::string text = Markup(1024 * 1024);
  WriteFile(root_ + "/tag.zuv", text + "<zuvEcho name=\"q\">");
  HttpResponse response = Fetch("/tag.zuv?q=echoed");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body == text + "echoed") << response.body.substr(response.body.size() - 100);

  WriteFile(root_ + "/later.zuv", text);
  EXPECT_TRUE(Fetch("/later.zuv?q=x").body == text);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteFile(root_ + "/later.zuv", text + "{zuvEcho name=\"q\"}<zuvEcho name=\"q\">");
  EXPECT_TRUE(Fetch("/later.zuv?q=x").body == text + "{zuvEcho name=\"q\"}x");
}

}  // namespace
}  // namespace zuv
