#include "server/server_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/server/server_test_double.h"

namespace zuv {
namespace {

using testing::ScratchFolder;

// Sets or clears ZUV_HOME for one test and puts the old value back.
class HomeVariable {
 public:
  explicit HomeVariable(const char* value) {
    if (const char* old = getenv(kHomeVariable)) old_ = old;
    if (value) setenv(kHomeVariable, value, 1); else unsetenv(kHomeVariable);
  }
  ~HomeVariable() {
    if (old_) setenv(kHomeVariable, old_->c_str(), 1); else unsetenv(kHomeVariable);
  }

 private:
  std::optional<std::string> old_;
};

std::string OwnProgramFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

TEST(ServerFolders, OwnLibraryIsFoundThroughItsCode) {
  ZUVString path;
  ASSERT_TRUE(FindOwnLibraryPath(&path));
  // Linked into this test program, the code's library is the program itself.
  EXPECT_EQ(path.ToStdString(), std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ServerFolders, WithoutHomeTheFilesLiveBesideTheLibrary) {
  HomeVariable home(nullptr);
  ServerLocation location;
  ASSERT_TRUE(LocateServerFolders(&location));
  EXPECT_EQ(location.extensionFolder.GetPath().ToStdString(), OwnProgramFolder());
  EXPECT_EQ(location.logsFolder.GetPath().ToStdString(), OwnProgramFolder() + "ZUV Files/Logs/");
  EXPECT_EQ(location.libraryFile.GetPath().ToStdString(),
            std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ServerFolders, HomeVariableNamesTheFolderOfZUVFiles) {
  ScratchFolder scratch;
  std::string folder = scratch.Path() + "installation/site";
  HomeVariable home(folder.c_str());
  ServerLocation location;
  ASSERT_TRUE(LocateServerFolders(&location));
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a missing home folder is created";
  EXPECT_EQ(location.extensionFolder.GetPath().ToStdString(), folder + "/");
  EXPECT_EQ(location.logsFolder.GetPath().ToStdString(), folder + "/ZUV Files/Logs/");
  // The library is still the one that holds the code.
  EXPECT_EQ(location.libraryFile.GetPath().ToStdString(),
            std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ServerFolders, EmptyHomeVariableIsNoHome) {
  HomeVariable home("");
  ServerLocation location;
  ASSERT_TRUE(LocateServerFolders(&location));
  EXPECT_EQ(location.extensionFolder.GetPath().ToStdString(), OwnProgramFolder());
}

TEST(ServerFolders, RelativeHomeIsTakenFromTheWorkingFolder) {
  ScratchFolder scratch;
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());
  ServerLocation location;
  bool located = LocateServerFolders("/opt/zuv/zuv.so", "home", &location);
  std::filesystem::current_path(previous);
  ASSERT_TRUE(located);
  EXPECT_EQ(location.extensionFolder.GetPath().ToStdString(),
            std::filesystem::canonical(scratch.Path()).string() + "/home/");
}

TEST(ServerFolders, HomeThatIsAFileFails) {
  ScratchFolder scratch;
  testing::WriteWholeFile(scratch.Path() + "file", "x");
  ServerLocation location;
  EXPECT_FALSE(LocateServerFolders("/opt/zuv/zuv.so", (scratch.Path() + "file").c_str(), &location));
  EXPECT_FALSE(LocateServerFolders("", "", &location));
}

TEST(ServerFolders, SubfolderNames) {
  EXPECT_STREQ(GetSubfolderName(kModulesFolder), "Modules");
  EXPECT_STREQ(GetSubfolderName(kDataFolder), "Data");
  EXPECT_STREQ(GetSubfolderName(kLogsFolder), "Logs");
  EXPECT_STREQ(GetSubfolderName(kLocalizationFolder), "Localization");
  EXPECT_EQ(GetSubfolderName(kRootFolder), nullptr);
  EXPECT_EQ(GetSubfolderName(MemoryOrderCode("Xtra")), nullptr);
}

}  // namespace
}  // namespace zuv
