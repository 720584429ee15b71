// Test helpers: a zuvd child process and a raw-socket HTTP client, so that the
// tests see the exact bytes on the wire. Used from the test thread only.

#ifndef ZUV_TESTS_HOST_HTTP_TEST_CLIENT_H_
#define ZUV_TESTS_HOST_HTTP_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/child_process.h"
#include "tests/host/test_socket.h"

namespace zuv::testing {

using Clock = std::chrono::steady_clock;

// One HTTP response as read from the socket.
struct HttpResponse {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool closed = false;  // the server closed the connection after it
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A connection to zuvd on loopback; every read is bounded in time.
class HttpConnection {
 public:
  explicit HttpConnection(int port) {
    int one = 1;
    if (socket_.ConnectLoopback(port)) {
      setsockopt(socket_.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }

  bool Connected() const { return socket_.Connected(); }

  bool Send(const std::string& bytes) { return socket_.Send(bytes); }

  // Reads until the buffer holds `text`, the peer closes, or time runs out.
  bool ReadUntil(const std::string& text, int timeout_ms = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (buffer_.find(text) == std::string::npos) {
      if (!Fill(deadline)) return false;
    }
    return true;
  }

  // Reads one response (interim 1xx responses are skipped and counted).
  std::optional<HttpResponse> ReadResponse(int timeout_ms = 5000,
                                           bool head_request = false) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t end;
      while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill(deadline)) return std::nullopt;
      }
      HttpResponse response;
      std::string head = buffer_.substr(0, end);
      buffer_.erase(0, end + 4);
      size_t line_end = head.find("\r\n");
      response.status_line = head.substr(0, line_end);
      if (response.status_line.size() >= 12) {
        response.status = atoi(response.status_line.c_str() + 9);
      }
      size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
      while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(tolower(c));
          size_t value = line.find_first_not_of(' ', colon + 1);
          response.headers[name] =
              value == std::string::npos ? "" : line.substr(value);
        }
        at = next + 2;
      }
      if (response.status >= 100 && response.status < 200) {
        ++interim_responses_;
        continue;
      }
      if (head_request || response.status == 304) return response;
      std::string length = response.Header("content-length");
      if (response.Header("transfer-encoding") == "chunked") {
        // A web server in front (Apache) may frame a body in chunks.
        if (!ReadChunkedBody(deadline, &response.body)) return std::nullopt;
      } else if (!length.empty()) {
        size_t want = std::stoul(length);
        while (buffer_.size() < want) {
          if (!Fill(deadline)) return std::nullopt;
        }
        response.body = buffer_.substr(0, want);
        buffer_.erase(0, want);
      } else {
        while (Fill(deadline)) {
        }
        if (!socket_.closed()) return std::nullopt;
        response.body = buffer_;
        buffer_.clear();
      }
      return response;
    }
  }

  // True when the server closes the connection within the time.
  bool WaitClosed(int timeout_ms = 3000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!socket_.closed()) {
      if (!Fill(deadline)) break;
    }
    return socket_.closed();
  }

  int interim_responses() const { return interim_responses_; }
  const std::string& pending() const { return buffer_; }

 private:
  bool Fill(Clock::time_point deadline) {
    return socket_.Receive(&buffer_, deadline);
  }

  // Reads the chunks (size line, data, CRLF) up to the last one and the
  // trailer section; false when the framing is broken or time runs out.
  bool ReadChunkedBody(Clock::time_point deadline, std::string* body) {
    for (;;) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill(deadline)) return false;
      }
      char* end = nullptr;
      unsigned long size = strtoul(buffer_.c_str(), &end, 16);
      if (end == buffer_.c_str()) return false;
      buffer_.erase(0, line_end + 2);
      if (size == 0) break;
      while (buffer_.size() < size + 2) {
        if (!Fill(deadline)) return false;
      }
      if (buffer_.compare(size, 2, "\r\n") != 0) return false;
      body->append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
    }
    // Trailer lines, then the empty line.
    for (;;) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill(deadline)) return false;
      }
      buffer_.erase(0, line_end + 2);
      if (line_end == 0) return true;
    }
  }

  TestSocket socket_;
  std::string buffer_;
  int interim_responses_ = 0;
};

// Sends one request on a fresh connection and reads the answer.
inline std::optional<HttpResponse> Exchange(int port,
                                            const std::string& request,
                                            int timeout_ms = 5000) {
  HttpConnection connection(port);
  if (!connection.Connected() || !connection.Send(request)) {
    return std::nullopt;
  }
  return connection.ReadResponse(timeout_ms);
}

inline std::string Get(const std::string& target,
                       const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: test.local\r\n" +
         extra_headers + "\r\n";
}

// "Basic " and the Base64 of user:password, for an Authorization header.
inline std::string BasicAuthorization(const std::string& credentials) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : credentials) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return "Basic " + out;
}

// A zuvd child process; its output is collected by a reader thread.
class ZuvdProcess {
 public:
  // Starts zuvd with the arguments (and "NAME=value" environment entries)
  // and waits for its banner.
  bool Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    if (!child_.Spawn(ZUVD_PATH, arguments, environment)) return false;
    const std::string banner = "listening on http://127.0.0.1:";
    return child_.AwaitOutput(
        [this, &banner](const std::string& text) {
          size_t at = text.find(banner);
          if (at == std::string::npos ||
              text.find('/', at + banner.size()) == std::string::npos) {
            return false;
          }
          port_ = atoi(text.c_str() + at + banner.size());
          return true;
        },
        10000);
  }

  // Sends the signal and waits for the exit; answers the exit status, or
  // -1 when zuvd did not exit in time (it is then killed).
  int Stop(int signal_number = SIGTERM, int timeout_ms = 15000) {
    // Without a running zuvd there is nothing to signal (kill(-1, ...)
    // would signal every process of the user).
    if (child_.pid() <= 0) return -1;
    child_.Signal(signal_number);
    return Wait(timeout_ms);
  }

  void Signal(int signal_number) { child_.Signal(signal_number); }

  int Wait(int timeout_ms) { return child_.Wait(timeout_ms); }

  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }
  std::string Output() { return child_.Output(); }

 private:
  ChildProcess child_;
  int port_ = 0;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zuvd-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes content to path, making its missing folders first.
inline void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The whole content of path ("" if it can not be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file of the Logs folder of a home folder, one after another; ""
// when there is none.
inline std::string EventLogOf(const std::string& home) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/ZUV Files/Logs", error)) {
    text += ReadFile(entry.path().string());
  }
  return text;
}

// Polls until probe() holds or about five seconds have passed.
template <typename Probe>
bool Eventually(Probe probe) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_HTTP_TEST_CLIENT_H_
