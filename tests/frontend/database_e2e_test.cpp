// End to end through the database system: a module built against the public
// header only (DatabaseTest, tests/modules/fixtures/database_module.c) keeps
// records in an internal database from the tags of pages served by the real
// zuvd, and the records are still there after zuvd is stopped and started.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::WriteFile;
using testing::Exchange;
using testing::Get;
using testing::TemporaryFolder;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

#if defined(ZUV_MODULE_TEST_LIBRARIES)
const std::string kDatabaseModule = std::string(ZUV_MODULE_TEST_LIBRARIES) + "DatabaseTest.so";
#else
const std::string kDatabaseModule;
#endif

class DatabaseE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kDatabaseModule.empty() || !fs::exists(kDatabaseModule)) GTEST_SKIP() << "no database test module";
    fs::create_directories(home_ + "/ZUV Files/Modules");
    fs::copy_file(kDatabaseModule, home_ + "/ZUV Files/Modules/DatabaseTest.so");
    WriteFile(root_ + "/fill.zuv", "<p><zuvDb op=\"fill\" count=\"25\"></p>");
    WriteFile(root_ + "/list.zuv", "[<zuvDb op=\"list\" search=\"Number >= '20' AND Number <= '22'\">]");
    WriteFile(root_ + "/all.zuv", "[<zuvDb op=\"list\">]");
    WriteFile(root_ + "/export.zuv", "<zuvDb op=\"export\" file=\"catalog.txt\">");
    WriteFile(root_ + "/escape.zuv", "<zuvDb op=\"export\" file=\"../../../outside.txt\">");
  }

  void StartZuvd() {
    zuvd_ = std::make_unique<ZuvdProcess>();
    ASSERT_TRUE(zuvd_->Start({"--root", root_, "--listen", "127.0.0.1:0", "--home", home_, "--threads", "4",
                              "--extension", ZUV_EXTENSION_PATH}))
        << zuvd_->Output();
  }
  void StopZuvd() {
    EXPECT_EQ(zuvd_->Stop(), 0) << zuvd_->Output();
    zuvd_.reset();
  }
  std::string Page(const std::string& target) {
    auto response = Exchange(zuvd_->port(), Get(target));
    EXPECT_TRUE(response) << target;
    if (!response) return std::string();
    EXPECT_EQ(response->status, 200) << target << "\n" << response->body;
    return response->body;
  }

  TemporaryFolder base_;
  std::string root_ = base_.path() + "/root";
  std::string home_ = base_.path() + "/home";
  std::unique_ptr<ZuvdProcess> zuvd_;
};

TEST_F(DatabaseE2ETest, PagesFillSearchAndExportADatabaseThatOutlivesTheServer) {
  StartZuvd();
  EXPECT_EQ(Page("/fill.zuv"), "<p>added 25</p>");
  EXPECT_EQ(Page("/list.zuv"), "[item20,item21,item22]");
  StopZuvd();

  // The database folder of the default domain's root region holds the data.
  const std::string folder = home_ + "/ZUV Files/Data/DefaultDomain1956393890/_1412350630/DB/";
  ASSERT_TRUE(fs::exists(folder)) << folder;

  StartZuvd();
  const std::string all = Page("/all.zuv");
  EXPECT_NE(all.find("item1,"), std::string::npos) << all;
  EXPECT_NE(all.find("item25]"), std::string::npos) << all;
  EXPECT_EQ(Page("/list.zuv"), "[item20,item21,item22]");

  // Export lands inside the region's data folder; a path that climbs out of
  // it is refused and writes nothing.
  EXPECT_EQ(Page("/export.zuv"), "00000000 25");
  bool found = false;
  for (const auto& entry : fs::recursive_directory_iterator(home_ + "/ZUV Files/Data")) {
    if (entry.path().filename() == "catalog.txt") found = true;
  }
  EXPECT_TRUE(found);
  auto refused = Exchange(zuvd_->port(), Get("/escape.zuv"));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("4D4E4175"), std::string::npos) << refused->body;  // 'MNAu'

  EXPECT_FALSE(fs::exists(base_.path() + "/outside.txt"));
  EXPECT_FALSE(fs::exists(home_ + "/outside.txt"));
  StopZuvd();
}

}  // namespace
}  // namespace zuv
