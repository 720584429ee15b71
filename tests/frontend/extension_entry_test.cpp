// The extension library's entry points, called as a host calls them: zuv.so
// loaded with dlopen into this process, with a home folder it cannot use.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/include/zuv_extension.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::TemporaryFolder;
using testing::WriteFile;

// The console of the stand-in host.
struct Console {
  std::mutex lock;
  std::vector<std::pair<std::string, uint32_t>> lines;
};

void ShowMessage(void* context, const char* text, uint32_t flags) {
  Console* console = static_cast<Console*>(context);
  std::lock_guard<std::mutex> hold(console->lock);
  console->lines.emplace_back(text, flags);
}

class ExtensionEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = base_.path() + "/home";
    setenv("ZUV_HOME", home_.c_str(), 1);
    setenv("ZUV_ADMIN_PASSWORD", "entry-test", 1);
    library_ = dlopen(ZUV_EXTENSION_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    getVersion_ = reinterpret_cast<zuv_get_extension_version_function>(dlsym(library_, "GetExtensionVersion"));
    proc_ = reinterpret_cast<zuv_http_extension_proc_function>(dlsym(library_, "HttpExtensionProc"));
    terminate_ = reinterpret_cast<zuv_terminate_extension_function>(dlsym(library_, "TerminateExtension"));
    ASSERT_TRUE(getVersion_ && proc_ && terminate_);
  }
  void TearDown() override {
    if (terminate_) terminate_(ZUV_TERMINATE_MUST_UNLOAD);
    if (library_) dlclose(library_);
    unsetenv("ZUV_HOME");
  }

  int GetVersion() {
    std::memset(&version_, 0, sizeof version_);
    version_.size = sizeof version_;
    version_.host_name = "entry-test";
    version_.host_context = &console_;
    version_.show_message = &ShowMessage;
    return getVersion_(&version_);
  }
  // The console lines flagged as errors.
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> hold(console_.lock);
    std::vector<std::string> errors;
    for (const auto& [text, flags] : console_.lines) {
      if (flags & ZUV_MESSAGE_ERROR) errors.push_back(text);
    }
    return errors;
  }

  TemporaryFolder base_;
  std::string home_;
  void* library_ = nullptr;
  zuv_get_extension_version_function getVersion_ = nullptr;
  zuv_http_extension_proc_function proc_ = nullptr;
  zuv_terminate_extension_function terminate_ = nullptr;
  zuv_extension_version version_{};
  Console console_;
};

// A server that cannot start: GetExtensionVersion answers 0 after telling
// the host's console why, flagged as an error; requests are refused until a
// later entry call starts it.
TEST_F(ExtensionEntryTest, FailedStartAnswersZeroAndSaysWhy) {
  WriteFile(home_ + "/ZUV Files", "a file where the folder belongs");
  EXPECT_EQ(GetVersion(), 0);
  EXPECT_EQ(version_.extension_version, ZUV_EXTENSION_INTERFACE_VERSION);
  EXPECT_STREQ(version_.description, "ZUV");
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "*** ZUV: The server could not start: cannot use the folder \"" + home_ +
                           "/ZUV Files\": Not a directory");

  zuv_extension_control_block request{};
  request.size = sizeof request;
  EXPECT_EQ(proc_(&request), ZUV_EXTENSION_STATUS_ERROR);
  // The same reason again within moments is not shown twice.
  EXPECT_EQ(Errors().size(), 1u);

  std::filesystem::remove(home_ + "/ZUV Files");
  EXPECT_EQ(GetVersion(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(home_ + "/ZUV Files/Logs"));
  EXPECT_EQ(Errors().size(), 1u);
}

}  // namespace
}  // namespace zuv
