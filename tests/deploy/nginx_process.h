// Test helpers: an nginx of the test's own on loopback (its configuration,
// prefix, logs and temporary files in a folder of the test), started in
// front of zuvd --fastcgi with the site configuration from docs/deploy, and
// stopped when the test ends or its process dies. Test thread only.

#ifndef ZUV_TESTS_DEPLOY_NGINX_PROCESS_H_
#define ZUV_TESTS_DEPLOY_NGINX_PROCESS_H_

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zuv::testing {

// A port that was free a moment ago (nginx takes a port number, not 0).
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Waits up to 10 s until 127.0.0.1:port accepts connections; false (and
// *pid -1) as soon as the server process *pid has ended.
inline bool AwaitListening(pid_t* pid, int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the one line that holds `line` (trimmed) by `replacement`;
// answers false when no line holds it, so that a changed example breaks
// the test instead of being tested half.
inline bool ReplaceLine(std::string* text, const std::string& line, const std::string& replacement) {
  size_t at = text->find(line);
  if (at == std::string::npos) return false;
  size_t start = text->rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  size_t end = text->find('\n', at);
  text->replace(start, end - start, replacement);
  return true;
}

// docs/deploy/nginx.conf made to run here: the example's listen, root and
// upstream server lines replaced, everything else as written.
inline std::string SiteConfiguration(int nginx_port, const std::string& root,
                                     const std::vector<int>& zuvd_ports, std::string* error) {
  // ZUV_SOURCE_DIR may point the test at another copy of the example.
  const char* source = getenv("ZUV_SOURCE_DIR");
  std::string site = FileText(std::string(source != nullptr ? source : ZUV_TEST_SOURCE_DIR) +
                              "/docs/deploy/nginx.conf");
  std::string servers;
  for (int port : zuvd_ports) {
    servers += "    server 127.0.0.1:" + std::to_string(port) + " max_fails=1 fail_timeout=10s;\n";
  }
  if (!servers.empty()) servers.pop_back();
  if (!ReplaceLine(&site, "server 127.0.0.1:9090", servers) ||
      !ReplaceLine(&site, "listen 80;", "    listen 127.0.0.1:" + std::to_string(nginx_port) + ";") ||
      !ReplaceLine(&site, "listen [::]:80;", "") ||
      !ReplaceLine(&site, "root /var/www/zuv;", "    root " + root + ";")) {
    *error = "docs/deploy/nginx.conf no longer has the lines the test replaces";
    return std::string();
  }
  return site;
}

class NginxProcess {
 public:
  NginxProcess() = default;
  ~NginxProcess() { Stop(); }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  // Writes the main configuration around site into folder and starts
  // nginx; answers true once it accepts connections on port.
  bool Start(const std::string& folder, const std::string& site, int port) {
    folder_ = folder;
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/conf");
    fs::create_directories(folder + "/logs");
    fs::copy_file("/etc/nginx/fastcgi_params", folder + "/conf/fastcgi_params",
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder + "/conf/site.conf") << site;
    std::string main;
    // As root nginx would run its workers as nobody, who cannot read the
    // test's private folders.
    if (geteuid() == 0) main += "user root;\n";
    main += "worker_processes 1;\ndaemon off;\nmaster_process on;\n";
    main += "pid " + folder + "/nginx.pid;\n";
    main += "error_log " + folder + "/logs/error.log info;\n";
    main += "events { worker_connections 512; }\n";
    main += "http {\n  include /etc/nginx/mime.types;\n  access_log " + folder + "/logs/access.log;\n";
    for (const char* temp : {"client_body", "fastcgi", "proxy", "uwsgi", "scgi"}) {
      main += "  " + std::string(temp) + "_temp_path " + folder + "/" + temp + ";\n";
    }
    main += "  include site.conf;\n}\n";
    std::ofstream(folder + "/conf/nginx.conf") << main;

    pid_ = fork();
    if (pid_ == 0) {
      // nginx goes when the test process goes, however it ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      std::string log = folder + "/logs/stderr.log";
      freopen(log.c_str(), "a", stdout);
      freopen(log.c_str(), "a", stderr);
      execlp("nginx", "nginx", "-p", (folder + "/").c_str(), "-c", "conf/nginx.conf", "-e",
             (folder + "/logs/error.log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return AwaitListening(&pid_, port);
  }

  // Fast shutdown (TERM), then KILL if the master is still there after 5 s.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // The error log and nginx's own output, for failure messages.
  std::string Logs() const {
    return FileText(folder_ + "/logs/error.log") + FileText(folder_ + "/logs/stderr.log");
  }

 private:
  pid_t pid_ = -1;
  std::string folder_;
};

// Sockets on loopback whose local port is port and that are not listening
// (established, closing, time-wait), from /proc/net/tcp.
inline int ConnectionsOnPort(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  int count = 0;
  char wanted[8];
  snprintf(wanted, sizeof wanted, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 4) == wanted && state != "0A") ++count;
  }
  return count;
}

}  // namespace zuv::testing

#endif  // ZUV_TESTS_DEPLOY_NGINX_PROCESS_H_
