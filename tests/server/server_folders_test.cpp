/*
 * Checks how the server decides where its files live and what it does when a folder cannot be
 * used. LocateServerFolders takes the folder named by the home variable, or else the one beside
 * the library that holds the code, and lays "ZUV Files" with its sub-folders below it.
 * PrepareServerFolder is then tested alone, path by path and permission by permission. The
 * environment variable, the working folder and folder modes are shared with later tests or with
 * cleanup, so each test that changes one puts it back.
 */
#include "server/server_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/server/server_test_double.h"
#include "tests/support/unprivileged_user.h"

namespace zuv {
namespace {

using testing::ScratchFolder;

// Sets or clears ZUV_HOME for one test and puts the old value back.
class HomeVariable {
 public:
  // A null value removes the variable, while other values set it. The old text is copied into a
  // string first, because the memory getenv points to may change with the setenv or unsetenv that
  // follows.
  explicit HomeVariable(const char* value) {
    if (const char* old = getenv(kHomeVariable)) old_ = old;
    if (value) setenv(kHomeVariable, value, 1); else unsetenv(kHomeVariable);
  }
  ~HomeVariable() {
    if (old_) setenv(kHomeVariable, old_->c_str(), 1); else unsetenv(kHomeVariable);
  }

 private:
  // Has no value when the variable was unset before, which tells the destructor to remove it
  // instead of setting it.
  std::optional<std::string> old_;
};

// The link /proc/self/exe is resolved to the real path, as the expected library path is, and the
// "/" is added because the folder paths compared with it end in one.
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
  // Two levels are missing here, "installation" and "site", so the check below also covers the
  // creation of parent folders.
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
  // The result is kept and not asserted at once: a failed ASSERT leaves the test, and the process
  // would stay in the scratch folder for the tests after it.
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
  ZUVString failure;
  // A path that exists but is no folder is refused with the system's reason, and the text names
  // the path as it was given, without a "/" at its end.
  EXPECT_FALSE(LocateServerFolders("/opt/zuv/zuv.so", (scratch.Path() + "file").c_str(), &location, &failure));
  EXPECT_EQ(failure.ToStdString(), "cannot use the folder \"" + scratch.Path() + "file\": Not a directory");
  EXPECT_FALSE(LocateServerFolders("", "", &location, &failure));
  EXPECT_EQ(failure.ToStdString(), "the path of the extension library is unknown");
}

// Where a file stands in place of "ZUV Files" or its Logs folder, the
// location fails and names that file.
TEST(ServerFolders, FilesInPlaceOfTheLayoutAreNamed) {
  for (std::string file : {"ZUV Files", "ZUV Files/Logs"}) {
    ScratchFolder scratch;
    // Makes whatever must stand above the blocking file: for "ZUV Files" that is the scratch
    // folder itself, for "ZUV Files/Logs" it is "ZUV Files".
    std::filesystem::create_directories(std::filesystem::path(scratch.Path() + file).parent_path());
    testing::WriteWholeFile(scratch.Path() + file, "x");
    ServerLocation location;
    ZUVString failure;
    EXPECT_FALSE(LocateServerFolders("/opt/zuv/zuv.so", scratch.Path().c_str(), &location, &failure));
    EXPECT_EQ(failure.ToStdString(), "cannot use the folder \"" + scratch.Path() + file + "\": Not a directory");
  }
}

// What PrepareServerFolder does with each kind of path: made when missing,
// kept when it is a usable folder, refused with the folder, the operation
// and the system's reason otherwise.
TEST(ServerFolders, PrepareServerFolderMakesOrExplains) {
  ScratchFolder scratch;
  const std::string base = scratch.Path();
  testing::WriteWholeFile(base + "file", "x");
  std::filesystem::create_directories(base + "existing");
  struct Case {
    std::string path;
    bool created;
    std::string failure;  // empty: succeeds
  } cases[] = {
      {base + "new", true, ""},
      {base + "new2/", true, ""},
      {base + "existing", false, ""},
      {base + "file", false, "cannot use the folder \"" + base + "file\": Not a directory"},
      {base + "file/inner", false, "cannot look at the folder \"" + base + "file/inner\": Not a directory"},
      {base + "missing/inner", false,
       "cannot create the folder \"" + base + "missing/inner\": No such file or directory"},
  };
  // The failing rows stop at different steps. "file" exists but is no folder; "file/inner" cannot
  // even be looked at, since its parent is a file; "missing/inner" is merely absent, so the look
  // passes and the creation fails, as only the last folder of a path is made.
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that leaves the flag untouched fails
    // the check below.
    bool created = !c.created;
    std::string failure;
    try {
      PrepareServerFolder(ZUVString(c.path.c_str()), &created);
    } catch (const ServerFolderFailure& refused) {
      failure = refused.GetDescription().ToStdString();
    }
    EXPECT_EQ(failure, c.failure) << c.path;
    // After a refusal the flag has no promised value, so it is compared only for the paths that
    // succeed.
    if (c.failure.empty()) {
      EXPECT_EQ(created, c.created) << c.path;
      EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
    }
  }
}

// Folders the server may not open (mode 000) or not write into (mode 555).
// Root may use any folder, so as root the check runs as "nobody" in a child
// process, on folders that belong to nobody.
TEST(ServerFolders, PrepareServerFolderRefusesAFolderItMayNotUse) {
  namespace fs = std::filesystem;
  std::string why;
  // A non-empty why means that the check cannot be run here, so the test is skipped. Otherwise a
  // missing user means that the process can run the check as it is, and a present one names whom
  // to become.
  std::optional<testing::UnprivilegedUser> user = testing::UserToDropTo(&why);
  if (!why.empty()) GTEST_SKIP() << why;
  ScratchFolder scratch;
  struct Case {
    fs::perms mode;
    bool writable;
    std::string failure;  // after the folder's path; empty: succeeds
  } cases[] = {
      {fs::perms::none, true, "cannot open the folder"},
      {fs::perms::none, false, "cannot open the folder"},
      {fs::perms::owner_read | fs::perms::owner_exec, true, "cannot write into the folder"},
      {fs::perms::owner_read | fs::perms::owner_exec, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = scratch.Path() + "folder" + std::to_string(n++);
    fs::create_directories(folder);
    // The modes in the table grant rights to the owner alone, so the folder must belong to the
    // user who tries it. This comes after the folder is made, and in each round, because each
    // round adds a new one.
    if (user) testing::GiveTo(*user, scratch.Path());
    fs::permissions(folder, c.mode);
    bool finished = false;
    // The exception is turned into text inside the function, since a C++ exception cannot cross
    // from a child process to its parent; a string can be handed back.
    std::string failure = testing::RunAs(
        user,
        [&] {
          try {
            PrepareServerFolder(ZUVString(folder.c_str()), nullptr, c.writable);
          } catch (const ServerFolderFailure& refused) {
            return refused.GetDescription().ToStdString();
          }
          return std::string();
        },
        &finished);
    // Gives the owner full rights again so that the scratch folder's destructor can open and
    // remove the folder.
    fs::permissions(folder, fs::perms::owner_all);
    // Checked apart from the text: a child that broke off could leave the text empty, which would
    // look like success in the last row.
    EXPECT_TRUE(finished) << folder;
    EXPECT_EQ(failure, c.failure.empty() ? "" : c.failure + " \"" + folder + "\": Permission denied") << folder;
  }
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
