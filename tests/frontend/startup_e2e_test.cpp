// End-to-end tests of start-up: the real zuvd with the real zuv.so on homes
// that cannot be used, with unreadable preferences, and fresh ones.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/host/http_test_client.h"
#include "tests/support/unprivileged_user.h"

namespace zuv {
namespace {

using testing::Exchange;
using testing::Get;
using testing::ReadFile;
using testing::TemporaryFolder;
using testing::WriteFile;
using testing::ZuvdProcess;

namespace fs = std::filesystem;

// What a zuvd run that ends by itself left behind.
struct Finished {
  int status = -1;  // the exit status; -1: killed after the time ran out
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs zuvd until it exits (at most timeout_ms, then it is killed).
// With a user, the child drops to it before it runs zuvd (exit status 126
// when it cannot).
Finished RunZuvd(const std::vector<std::string>& arguments, int timeout_ms = 20000,
                 const std::optional<testing::UnprivilegedUser>& user = std::nullopt,
                 const std::string& zuvd = ZUVD_PATH) {
  int out_pipe[2], err_pipe[2];
  Finished finished;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return finished;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (user && !testing::DropTo(*user)) _exit(126);
    std::vector<std::string> copy = arguments;
    std::string program = zuvd;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&finished.out, &finished.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, int(left.count())) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        texts[i]->append(chunk, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (open > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return finished;
  }
  waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return finished;
}

// A web root with an index page and a home folder, both in a temporary
// folder; the home is not made.
struct Site {
  TemporaryFolder base;
  std::string root = base.path() + "/root";
  std::string home = base.path() + "/home";
  std::string files = home + "/ZUV Files";

  Site() { WriteFile(root + "/index.zuv", "<html><body>the index page</body></html>"); }
  std::vector<std::string> Arguments() const {
    return {"--root", root, "--listen", "127.0.0.1:0", "--home", home, "--extension", ZUV_EXTENSION_PATH};
  }
  std::string EventLog() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(files + "/Logs", error)) text += ReadFile(entry.path().string());
    return text;
  }
};

// A home that the server cannot use: zuvd exits with a failure status before
// it listens, and says which folder, what failed and why.
TEST(StartupE2E, UnusableHomeStopsZuvdWithTheReason) {
  struct Case {
    std::string file;  // made as a regular file inside the home
    std::string failure;
  } cases[] = {
      {"ZUV Files", "cannot use the folder \"<home>/ZUV Files\": Not a directory"},
      {"ZUV Files/Logs", "cannot use the folder \"<home>/ZUV Files/Logs\": Not a directory"},
      {"ZUV Files/Data", "cannot use the folder \"<home>/ZUV Files/Data\": Not a directory"},
      {"ZUV Files/Modules", "cannot use the folder \"<home>/ZUV Files/Modules\": Not a directory"},
  };
  for (const Case& c : cases) {
    Site site;
    WriteFile(site.home + "/" + c.file, "not a folder");
    std::string failure = c.failure;
    failure.replace(failure.find("<home>"), 6, site.home);
    Finished run = RunZuvd(site.Arguments());
    EXPECT_NE(run.status, 0) << c.file;
    EXPECT_NE(run.status, -1) << c.file << ": zuvd did not exit";
    const std::string output = run.out + run.err;
    EXPECT_NE(output.find("The server could not start: " + failure), std::string::npos) << output;
    EXPECT_EQ(output.find("listening on"), std::string::npos) << output;
  }
}

// A home the server's user may not enter. Root may enter any folder, so as
// root zuvd runs as "nobody", from copies of zuvd and zuv.so in the test's
// folder (the build tree may lie where nobody cannot reach it), with the
// folder given to nobody.
TEST(StartupE2E, HomeWithoutAccessStopsZuvdWithTheReason) {
  std::string why;
  std::optional<testing::UnprivilegedUser> user = testing::UserToDropTo(&why);
  if (!why.empty()) GTEST_SKIP() << why;
  Site site;
  std::vector<std::string> arguments = site.Arguments();
  std::string zuvd = ZUVD_PATH;
  if (user) {
    zuvd = site.base.path() + "/bin/zuvd";
    const std::string extension = site.base.path() + "/bin/zuv.so";
    fs::create_directories(site.base.path() + "/bin");
    fs::copy_file(ZUVD_PATH, zuvd);
    fs::copy_file(ZUV_EXTENSION_PATH, extension);
    arguments.back() = extension;  // the value of --extension
    fs::permissions(site.base.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  }
  fs::create_directories(site.home);
  if (user) testing::GiveTo(*user, site.base.path());
  fs::permissions(site.home, fs::perms::none);
  Finished run = RunZuvd(arguments, 20000, user, zuvd);
  fs::permissions(site.home, fs::perms::owner_all);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 126) << "the child could not drop to an unprivileged user";
  const std::string output = run.out + run.err;
  EXPECT_NE(output.find("The server could not start: cannot open the folder \"" + site.home +
                        "\": Permission denied"),
            std::string::npos)
      << output;
}

constexpr const char* kGoodPreferences =
    "<ZUV2>\r\n\tadminPassword=\"\"\r\n\t<domains>\r\n\t\t<domain name=\"Default Domain\">\r\n"
    "\t\t\t<regions>\r\n\t\t\t\t<region path=\"/\">\r\n"
    "\t\t\t\t\tdefaultWebPageList=\"index.zuv\"\r\n"
    "\t\t\t\t</region>\r\n\t\t\t</regions>\r\n\t\t</domain>\r\n\t</domains>\r\n</ZUV2>\r\n";

// Unreadable preferences: the console says which file could not be read,
// which one is in use and where the event log is; the event log has the
// three warnings of the preferences store.
TEST(StartupE2E, UnreadablePreferencesAreToldOnTheConsole) {
  struct Case {
    bool backupReadable;
    std::string console;  // after the primary file's path
    std::string logged;
  } cases[] = {
      {true, "\" could not be read; its backup \"<files>/ZUV Preferences Backup\" is in use.",
       "Preferences successfully loaded from backup preferences file."},
      {false,
       "\" and its backup \"<files>/ZUV Preferences Backup\" could not be read; the server runs on the "
       "default settings",
       "Unable to load preferences from backup preferences file.  Running on defaults."},
  };
  for (const Case& c : cases) {
    Site site;
    WriteFile(site.files + "/ZUV Preferences", "not preferences at all");
    WriteFile(site.files + "/ZUV Preferences Backup", c.backupReadable ? kGoodPreferences : "<ZUV2> unclosed");
    ZuvdProcess zuvd;
    ASSERT_TRUE(zuvd.Start(site.Arguments())) << zuvd.Output();
    std::string console = "The preferences file \"" + site.files + "/ZUV Preferences" + c.console;
    console.replace(console.find("<files>"), 7, site.files);
    const std::string output = zuvd.Output();
    EXPECT_NE(output.find(console), std::string::npos) << output;
    EXPECT_NE(output.find("The event log is \"" + site.files + "/Logs/ZUV."), std::string::npos) << output;
    EXPECT_EQ(zuvd.Stop(), 0);
    const std::string log = site.EventLog();
    EXPECT_NE(log.find("Unable to load preferences from primary preferences file.  Attempting to load from backup."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Running on the defaults saves nothing over the unreadable file; a
    // readable backup is the preferences, stored again with the first
    // administrator password it lacked.
    if (c.backupReadable) {
      EXPECT_NE(ReadFile(site.files + "/ZUV Preferences").find("adminPassword="), std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(site.files + "/ZUV Preferences"), "not preferences at all");
    }
  }
}

// A fresh home: its preferences file lists the default pages of the root
// region, and the standard modules of the build are installed and loaded,
// so that "/" is the index page and the error pages have their images.
TEST(StartupE2E, FreshHomeServesTheIndexPageAndTheStandardModules) {
  Site site;
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments())) << zuvd.Output();
  const std::string output = zuvd.Output();
  EXPECT_NE(output.find("A new preferences file was made: \"" + site.files + "/ZUV Preferences\"."),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("Installed the standard module \"ImageServer.so\""), std::string::npos) << output;

  auto index = Exchange(zuvd.port(), Get("/"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<html><body>the index page</body></html>");
  auto icon = Exchange(zuvd.port(), Get("/ImageServer.zuvmodule?name=errorCautionIcon"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_NE(icon->Header("content-type").find("image/svg+xml"), std::string::npos);
  EXPECT_EQ(zuvd.Stop(), 0);

  const std::string preferences = ReadFile(site.files + "/ZUV Preferences");
  EXPECT_NE(preferences.find("<region path=\"/\">\r\n\t\t\t\t\tshowUnprocessedTags=\"no\"\r\n"
                             "\t\t\t\t\tdefaultWebPageList=\"index.zuv index.html\"\r\n"),
            std::string::npos)
      << preferences;
  EXPECT_TRUE(fs::is_regular_file(site.files + "/Modules/ImageServer.so"));

  // Only a fresh Modules folder gets them: a module taken out stays out.
  fs::remove(site.files + "/Modules/ImageServer.so");
  ZuvdProcess again;
  ASSERT_TRUE(again.Start(site.Arguments())) << again.Output();
  EXPECT_EQ(again.Output().find("Installed the standard module"), std::string::npos) << again.Output();
  EXPECT_EQ(again.Output().find("A new preferences file was made"), std::string::npos) << again.Output();
  EXPECT_FALSE(fs::exists(site.files + "/Modules/ImageServer.so"));
  EXPECT_EQ(again.Stop(), 0);
}

// A file of the Modules folder that is no library leaves a trace: the event
// log and the console name it and give the loader's reason; the server
// serves on.
TEST(StartupE2E, ALibraryTheLoaderRefusesIsNamedWithTheReason) {
  Site site;
  WriteFile(site.files + "/Modules/Junk.so", std::string(200, 'x'));
  ZuvdProcess zuvd;
  ASSERT_TRUE(zuvd.Start(site.Arguments())) << zuvd.Output();
  const std::string path = site.files + "/Modules/Junk.so";
  const std::string message =
      "The module library \"" + path + "\" could not be loaded: " + path + ": invalid ELF header.";
  EXPECT_NE(zuvd.Output().find(message), std::string::npos) << zuvd.Output();
  auto index = Exchange(zuvd.port(), Get("/index.zuv"));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(zuvd.Stop(), 0);
  EXPECT_NE(site.EventLog().find("ERROR:\t" + message), std::string::npos) << site.EventLog();
}

}  // namespace
}  // namespace zuv
