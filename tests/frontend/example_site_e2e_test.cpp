// End-to-end test of the example site as scripts/run.sh serves it: the real
// zuvd with the real zuv.so on examples/site, with the example preferences
// (examples/site-home/preferences.txt) in a temporary home.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

class ExampleSiteE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("ZUV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    site_ = std::string(source) + "/examples/site";
    const std::string preferences = ReadFile(std::string(source) + "/examples/site-home/preferences.txt");
    ASSERT_FALSE(preferences.empty());
    WriteFile(home_.path() + "/ZUV Files/ZUV Preferences", preferences);
    ASSERT_TRUE(zuvd_.Start({"--root", site_, "--listen", "127.0.0.1:0", "--home", home_.path(), "--extension",
                             ZUV_EXTENSION_PATH}))
        << zuvd_.Output();
  }
  void TearDown() override { EXPECT_EQ(zuvd_.Stop(), 0); }

  testing::HttpResponse Fetch(const std::string& target) {
    auto response = Exchange(zuvd_.port(), Get(target));
    EXPECT_TRUE(response) << target;
    return response ? *response : testing::HttpResponse();
  }

  std::string site_;
  TemporaryFolder home_;
  ZuvdProcess zuvd_;
};

// The preferences template lives outside the web root, so it is not served.
TEST_F(ExampleSiteE2E, PreferencesTemplateIsNotServed) {
  EXPECT_FALSE(std::filesystem::exists(site_ + "/preferences.txt"));
  EXPECT_EQ(Fetch("/preferences.txt").status, 404);
}

TEST_F(ExampleSiteE2E, StartPageShowsTheUnprocessedTagAndDeclaresItsCharset) {
  testing::HttpResponse start = Fetch("/");
  EXPECT_EQ(start.status, 200);
  EXPECT_NE(start.body.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The tag inside zuvDoNotProcess reaches the browser as written, inside a
  // text area, where it is shown as text.
  EXPECT_NE(start.body.find("<textarea readonly rows=\"2\" cols=\"60\"><zuvDebug mode=\"display\">  "
                            "(not processed here)</textarea>"),
            std::string::npos)
      << start.body;
  EXPECT_NE(start.body.find("caf\xC3\xA9"), std::string::npos) << "UTF-8 bytes pass unchanged";
}

// Every page of the example site says that it is UTF-8, error pages included.
TEST_F(ExampleSiteE2E, PagesDeclareTheirCharset) {
  for (const char* page :
       {"/", "/stop.zuv", "/abort.zuv", "/docs/", "/docs/broken.zuv", "/request.zuv", "/guestbook/"}) {
    testing::HttpResponse response = Fetch(page);
    EXPECT_EQ(response.status, 200) << page;
    EXPECT_NE(response.body.find("<meta charset=\"utf-8\">"), std::string::npos) << page << "\n" << response.body;
  }
}

}  // namespace
}  // namespace zuv
