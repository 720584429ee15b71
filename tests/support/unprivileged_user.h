// unprivileged_user.h: tests of what the server may not do with a folder
// (mode 000, no write permission) mean nothing to root, who may use any
// folder. Run as root (as CI does), such a test runs its check in a forked
// child that has dropped to the user "nobody" first; run as anyone else, the
// check runs as that user. Files the child needs must be reachable by
// nobody: GiveTo hands a folder tree to the user.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zuv::testing {

struct UnprivilegedUser {
  uid_t uid;
  gid_t gid;
};

// The user a root test drops to: "nobody" when this process runs as root,
// none otherwise (the test's own user is unprivileged already). *why says
// what is missing when root has no such user.
inline std::optional<UnprivilegedUser> UserToDropTo(std::string* why) {
  if (geteuid() != 0) return std::nullopt;
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr || entry->pw_uid == 0) {
    *why = "root, and there is no user \"nobody\" to run the check as";
    return std::nullopt;
  }
  return UnprivilegedUser{entry->pw_uid, entry->pw_gid};
}

// In a child process: gives up root for good (no supplementary groups, then
// the group, then the user). False when any step fails.
inline bool DropTo(const UnprivilegedUser& user) {
  return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
         setresuid(user.uid, user.uid, user.uid) == 0 && geteuid() == user.uid;
}

// Makes the user the owner of the folder and everything in it (links are
// not followed).
inline void GiveTo(const UnprivilegedUser& user, const std::string& folder) {
  namespace fs = std::filesystem;
  lchown(folder.c_str(), user.uid, user.gid);
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    lchown(entry.path().c_str(), user.uid, user.gid);
  }
}

// Runs check in a child process as the user and answers the text it
// returned ("" when the child failed to drop its rights or died; *ok says
// whether it finished). Without a user the check runs in this process.
inline std::string RunAs(const std::optional<UnprivilegedUser>& user, const std::function<std::string()>& check,
                         bool* ok) {
  *ok = true;
  if (!user) return check();
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    *ok = false;
    return "";
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    if (!DropTo(*user)) _exit(3);
    std::string text = check();
    size_t written = 0;
    while (written < text.size()) {
      ssize_t n = write(pipe_ends[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(4);
      written += size_t(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return text;
}

}  // namespace zuv::testing
