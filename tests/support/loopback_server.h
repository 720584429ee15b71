// A small HTTP server of the tests' own on loopback (port 0): each accepted
// connection is handed to a behaviour on the server's thread, one at a time.
// The behaviours cover what a real peer may do: answer, answer slowly, send
// without end, close early, never answer. Stops and joins in its destructor.
#ifndef ZUV_TESTS_SUPPORT_LOOPBACK_SERVER_H_
#define ZUV_TESTS_SUPPORT_LOOPBACK_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zuv::testing {

class LoopbackServer {
 public:
  // The behaviour gets the connected socket and the request head read so
  // far (up to the empty line, with as much body as arrived with it).
  using Behaviour = std::function<void(int socket, const std::string& request)>;

  explicit LoopbackServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string UrlText(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const char* Url(const std::string& path = "/") {
    url_ = UrlText(path);
    return url_.c_str();
  }
  bool stopping() const { return stop_; }
  // Every request read, in order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

  // Sends all of text; false when the peer is gone.
  static bool SendAll(int socket, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string request = ReadHead(connection);
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(request);
      }
      behaviour_(connection, request);
      close(connection);
    }
  }
  // Up to the empty line and the Content-Length bytes after it, at most 2 s.
  static std::string ReadHead(int connection) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = text.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
        if (text.size() >= end + 4 + length) break;
      }
      pollfd wait{connection, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      ssize_t n = recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      text.append(chunk, size_t(n));
    }
    return text;
  }

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::string url_;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_SUPPORT_LOOPBACK_SERVER_H_
