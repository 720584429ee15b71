// Test helper: a program run as a child process, its stdout and stderr
// collected by a reader thread. A child still running when the object goes
// is killed (SIGKILL) and reaped. Used from the test thread only.

#ifndef ZUV_TESTS_HOST_CHILD_PROCESS_H_
#define ZUV_TESTS_HOST_CHILD_PROCESS_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuv::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with the arguments, "NAME=value" environment entries
  // added to the test's own; false when no child could be made.
  bool Spawn(const std::string& program,
             const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {}) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], 1);
      dup2(pipe_fds[1], 2);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      for (const std::string& entry : environment) putenv(strdup(entry.c_str()));
      std::vector<std::string> copy = arguments;
      std::string path = program;
      std::vector<char*> argv{path.data()};
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    int fd = pipe_fds[0];
    reader_ = std::thread([this, fd] {
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(chunk, static_cast<size_t>(n));
      }
      close(fd);
    });
    return true;
  }

  // Waits until found answers true for the output so far (true), or the
  // child exits or time runs out (false).
  bool AwaitOutput(const std::function<bool(const std::string&)>& found,
                   int timeout_ms) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (found(Output())) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Reaped();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends the signal to a running child (never to anything else).
  void Signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // Waits for the exit; answers the exit status (128 + the signal for a
  // killed child), or -1 when no child runs or it did not exit in time.
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        Reaped();
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  pid_t pid() const { return pid_; }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }

 private:
  void Reaped() {
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_CHILD_PROCESS_H_
