// zuvd's start-up failures: exit status, and which stream says what.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/listener.h"
#include "tests/host/http_test_client.h"

namespace zuv {
namespace {

using testing::Clock;
using testing::ReadFile;
using testing::TemporaryFolder;

struct Finished {
  int status = -1;  // exit status, -1 when it did not end in time
  std::string out;
  std::string err;
};

// Runs zuvd to its end with standard output and error in files of their
// own; environment: NAME=VALUE entries added to the test's own.
Finished RunZuvd(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
  // The child writes straight into files in this folder, not into pipes, so a lot of output cannot
  // fill a buffer and stall it while the parent only polls.
  TemporaryFolder folder;
  std::string out = folder.path() + "/out";
  std::string err = folder.path() + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const std::string& entry : environment) {
      // putenv stores the pointer, not a copy. The string must live until execv, and it does,
      // because environment outlasts this block.
      putenv(const_cast<char*>(entry.c_str()));
    }
    std::vector<char*> argv;
    std::string program = ZUVD_PATH;
    argv.push_back(program.data());
    // execv wants writable char pointers but arguments is const, so the pointers go into a copy
    // that stays alive up to the call.
    std::vector<std::string> copy = arguments;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves without running the test process's exit handlers
    // a second time, and 127 matches none of the statuses the tests expect.
    _exit(127);
  }
  Finished finished;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, so the loop can keep an eye on the
  // deadline.
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block; it reaps the child. The caller gets
      // status -1 and two empty strings.
      waitpid(pid, &status, 0);
      return finished;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal also gives -1, but here its output is still read.
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  finished.out = ReadFile(out);
  finished.err = ReadFile(err);
  return finished;
}

TEST(ZuvdStartFailureTest, PortInUseIsReportedBeforeTheExtensionStarts) {
  Listener taken;
  std::string error;
  // Port 0 lets the system pick a free port. The listener stays open for the whole test, so zuvd
  // is sure to find that port taken.
  ASSERT_TRUE(taken.Open("127.0.0.1", 0, &error)) << error;
  TemporaryFolder folder;
  std::string address = "127.0.0.1:" + std::to_string(taken.port());
  Finished run = RunZuvd({"--root", folder.path(), "--listen", address,
                          "--home", folder.path() + "/home", "--extension",
                          ECHO_EXTENSION_PATH});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("zuvd: cannot listen on " + address +
                         ": Address already in use"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("echo extension started"), std::string::npos)
      << "the extension must not start: " << run.out;
  EXPECT_EQ(run.out.find("cannot listen"), std::string::npos);
}

TEST(ZuvdStartFailureTest, ExtensionThatCannotStartEndsZuvd) {
  TemporaryFolder folder;
  // Port 0 cannot collide with another listener, which leaves the extension as the cause of the
  // failure.
  Finished run = RunZuvd({"--root", folder.path(), "--listen", "127.0.0.1:0",
                          "--home", folder.path() + "/home", "--extension",
                          ECHO_EXTENSION_PATH},
                         {"ECHO_EXTENSION_FAIL=1"});
  EXPECT_EQ(run.status, 1);
  // The extension's warning and error, then zuvd's own line, on stderr.
  size_t warning = run.err.find("*** echo extension warning\n");
  size_t failure = run.err.find("*** echo extension cannot start\n");
  size_t own = run.err.find(std::string("zuvd: the extension ") +
                            ECHO_EXTENSION_PATH + " could not start");
  EXPECT_NE(warning, std::string::npos) << run.err;
  EXPECT_NE(failure, std::string::npos) << run.err;
  EXPECT_NE(own, std::string::npos) << run.err;
  // npos is the largest size_t, so a missing own line would pass this comparison; the checks above
  // rule that out.
  EXPECT_LT(failure, own);
  EXPECT_EQ(run.out.find("echo extension"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("listening"), std::string::npos) << run.out;
  // It was told to go before it was unloaded.
  EXPECT_EQ(ReadFile(folder.path() + "/home/terminated"),
            "terminated flags=1\n");
}

TEST(ZuvdStartFailureTest, UsageOnStdoutAndOptionErrorsOnStderr) {
  Finished help = RunZuvd({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-connections"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // 0 lies just below the smallest value the message allows.
  Finished wrong = RunZuvd({"--header-timeout", "0"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("--header-timeout wants a number from 1"),
            std::string::npos)
      << wrong.err;
  EXPECT_EQ(wrong.out, "");
}

}  // namespace
}  // namespace zuv
