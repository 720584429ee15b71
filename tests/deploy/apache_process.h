// Test helpers: an Apache httpd of the test's own on loopback (its main
// configuration, server root, pid file, logs and run-time files in a folder
// of the test, never the system's), started in the foreground in front of
// zuvd --fastcgi with the site configuration from docs/deploy, and stopped
// when the test ends or its process dies. Test thread only.

#ifndef ZUV_TESTS_DEPLOY_APACHE_PROCESS_H_
#define ZUV_TESTS_DEPLOY_APACHE_PROCESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/deploy/nginx_process.h"

namespace zuv::testing {

// Where Debian's apache2 package puts the server and its modules.
constexpr const char* kApacheProgram = "/usr/sbin/apache2";
constexpr const char* kApacheModules = "/usr/lib/apache2/modules";

// True when the server and the modules the example needs are installed.
inline bool ApacheInstalled() {
  namespace fs = std::filesystem;
  if (access(kApacheProgram, X_OK) != 0) return false;
  for (const char* module : {"mpm_event", "authz_core", "mime", "dir", "proxy", "proxy_fcgi"}) {
    if (!fs::exists(std::string(kApacheModules) + "/mod_" + module + ".so")) return false;
  }
  return true;
}

// Replaces the one occurrence of `text` in *site by `replacement`; answers
// false when it is missing or there are several.
inline bool ReplaceOnce(std::string* site, const std::string& text, const std::string& replacement) {
  size_t at = site->find(text);
  if (at == std::string::npos || site->find(text, at + 1) != std::string::npos) return false;
  site->replace(at, text.size(), replacement);
  return true;
}

// docs/deploy/apache.conf made to run here the way an operator installs
// it: the virtual host's port, the document root and zuvd's address
// replaced (fcgi_target is what follows "fcgi://" or the whole
// "unix:...|fcgi://localhost" target), everything else as written. With
// unix_socket the example's commented unix-socket line is used instead of
// the TCP one.
inline std::string ApacheSiteConfiguration(int apache_port, const std::string& root,
                                           const std::string& zuvd_target, bool unix_socket,
                                           std::string* error) {
  // ZUV_SOURCE_DIR may point the test at another copy of the example.
  const char* source = getenv("ZUV_SOURCE_DIR");
  std::string site = FileText(std::string(source != nullptr ? source : ZUV_TEST_SOURCE_DIR) +
                              "/docs/deploy/apache.conf");
  const std::string tcp_target = "\"fcgi://127.0.0.1:9090\"";
  const std::string socket_target = "\"unix:/run/zuv/zuvd.sock|fcgi://localhost\"";
  bool replaced = ReplaceOnce(&site, "<VirtualHost *:80>", "<VirtualHost *:" + std::to_string(apache_port) + ">") &&
                  ReplaceOnce(&site, "DocumentRoot /var/www/zuv", "DocumentRoot " + root) &&
                  ReplaceOnce(&site, "<Directory /var/www/zuv>", "<Directory " + root + ">");
  if (replaced && unix_socket) {
    // Comment the TCP line out and take the unix-socket line in.
    size_t tcp = site.find(tcp_target);
    size_t socket = site.find(socket_target);
    replaced = tcp != std::string::npos && socket != std::string::npos;
    if (replaced) {
      size_t tcp_line = site.rfind('\n', tcp) + 1;
      size_t socket_line = site.rfind('\n', socket) + 1;
      size_t mark = site.find("# ", socket_line);
      replaced = mark != std::string::npos && mark < socket;
      if (replaced) {
        site.erase(mark, 2);
        site.insert(tcp_line, "# ");
        replaced = ReplaceOnce(&site, socket_target, "\"" + zuvd_target + "\"");
      }
    }
  } else if (replaced) {
    replaced = ReplaceOnce(&site, tcp_target, "\"fcgi://" + zuvd_target + "\"");
  }
  if (!replaced) {
    *error = "docs/deploy/apache.conf no longer has the lines the test replaces";
    return std::string();
  }
  return site;
}

class ApacheProcess {
 public:
  ApacheProcess() = default;
  ~ApacheProcess() { Stop(); }
  ApacheProcess(const ApacheProcess&) = delete;
  ApacheProcess& operator=(const ApacheProcess&) = delete;

  // Writes the main configuration around site into folder and starts
  // Apache; answers true once it accepts connections on port. Running as
  // root, Apache serves as www-data, who must be able to read the site.
  bool Start(const std::string& folder, const std::string& site, int port) {
    folder_ = folder;
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/logs");
    fs::create_directories(folder + "/run");
    std::ofstream(folder + "/site.conf") << site;
    std::string main = "ServerRoot \"" + folder + "\"\n";
    main += "ServerName localhost\n";
    main += "Listen 127.0.0.1:" + std::to_string(port) + "\n";
    main += "PidFile \"" + folder + "/run/httpd.pid\"\n";
    main += "DefaultRuntimeDir \"" + folder + "/run\"\n";
    main += "ErrorLog \"" + folder + "/logs/error.log\"\n";
    main += "LogLevel warn\n";
    for (const char* module : {"mpm_event", "authz_core", "mime", "dir", "proxy", "proxy_fcgi"}) {
      main += "LoadModule " + std::string(module) + "_module " + kApacheModules + "/mod_" + module + ".so\n";
    }
    if (geteuid() == 0) main += "User www-data\nGroup www-data\n";
    main += "TypesConfig /etc/mime.types\n";
    // One child with a few threads: its FastCGI connection pool (one per
    // thread) stays below zuvd's workers, as the example asks.
    main += "StartServers 1\nServerLimit 1\nThreadLimit 8\nThreadsPerChild 8\n";
    main += "MaxRequestWorkers 8\nMinSpareThreads 1\nMaxSpareThreads 8\n";
    main += "Include \"" + folder + "/site.conf\"\n";
    std::ofstream(folder + "/httpd.conf") << main;

    pid_ = fork();
    if (pid_ == 0) {
      // Apache and its children form a group of their own, so that Stop
      // reaches the children too; the server goes when the test process
      // goes, however it ends.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string log = folder + "/logs/stderr.log";
      freopen(log.c_str(), "a", stdout);
      freopen(log.c_str(), "a", stderr);
      execl(kApacheProgram, kApacheProgram, "-d", folder.c_str(), "-f", (folder + "/httpd.conf").c_str(), "-D",
            "FOREGROUND", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid_, pid_);
    return AwaitListening(&pid_, port);
  }

  // Shutdown (TERM: the parent stops its children), then KILL to the whole
  // group if the parent is still there after 5 s.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        // The parent is not reaped yet, so the group is still Apache's.
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // The error log and Apache's own output, for failure messages.
  std::string Logs() const {
    return FileText(folder_ + "/logs/error.log") + FileText(folder_ + "/logs/stderr.log");
  }

 private:
  pid_t pid_ = -1;
  std::string folder_;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_DEPLOY_APACHE_PROCESS_H_
