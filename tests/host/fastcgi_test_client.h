// Test helpers: a raw FastCGI client (the records a web server sends and
// reads) and a zuvd --fastcgi child process. Used from the test thread only.

#ifndef ZUV_TESTS_HOST_FASTCGI_TEST_CLIENT_H_
#define ZUV_TESTS_HOST_FASTCGI_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/host/child_process.h"
#include "tests/host/test_socket.h"

namespace zuv::testing {

// Record types and flags of the FastCGI protocol, version 1.
enum : uint8_t {
  kFcgiBeginRequest = 1,
  kFcgiEndRequest = 3,
  kFcgiParams = 4,
  kFcgiStdin = 5,
  kFcgiStdout = 6,
  kFcgiStderr = 7,
};
constexpr uint8_t kFcgiKeepConn = 1;

using FcgiParams = std::vector<std::pair<std::string, std::string>>;

// What came back for one request.
struct FcgiResponse {
  std::string stdout_bytes;  // the CGI response: headers, empty line, body
  std::string stderr_bytes;
  bool ended = false;        // an END_REQUEST record arrived
  uint32_t app_status = 0;
  // The CGI head and body split at the empty line.
  std::string Head() const {
    size_t end = stdout_bytes.find("\r\n\r\n");
    return end == std::string::npos ? stdout_bytes : stdout_bytes.substr(0, end + 2);
  }
  std::string Body() const {
    size_t end = stdout_bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : stdout_bytes.substr(end + 4);
  }
};

class FcgiConnection {
 public:
  // To 127.0.0.1:port.
  explicit FcgiConnection(int port) { socket_.ConnectLoopback(port); }
  // To a unix socket.
  explicit FcgiConnection(const std::string& path) { socket_.ConnectUnix(path); }
  FcgiConnection(const FcgiConnection&) = delete;
  FcgiConnection& operator=(const FcgiConnection&) = delete;

  bool Connected() const { return socket_.Connected(); }

  // Sends one whole request: its head and its body.
  bool SendRequest(uint16_t id, const FcgiParams& params, const std::string& body,
                   bool keep_connection) {
    return Send(RequestHead(id, params, keep_connection) + RequestBody(id, body));
  }

  // BEGIN_REQUEST (responder) and the parameters.
  static std::string RequestHead(uint16_t id, const FcgiParams& params, bool keep_connection) {
    std::string begin(8, '\0');
    begin[1] = 1;  // responder
    begin[2] = static_cast<char>(keep_connection ? kFcgiKeepConn : 0);
    std::string bytes = Record(kFcgiBeginRequest, id, begin);
    std::string encoded;
    for (const auto& [name, value] : params) {
      AppendLength(&encoded, name.size());
      AppendLength(&encoded, value.size());
      encoded += name;
      encoded += value;
    }
    for (size_t at = 0; at < encoded.size(); at += 65535) {
      bytes += Record(kFcgiParams, id, encoded.substr(at, 65535));
    }
    bytes += Record(kFcgiParams, id, "");
    return bytes;
  }

  // The body in stdin records of at most 32 KiB, and the empty stdin record.
  static std::string RequestBody(uint16_t id, const std::string& body) {
    std::string bytes;
    for (size_t at = 0; at < body.size(); at += 32768) {
      bytes += Record(kFcgiStdin, id, body.substr(at, 32768));
    }
    bytes += Record(kFcgiStdin, id, "");
    return bytes;
  }

  // Reads records until the END_REQUEST of id, the peer closes, or time
  // runs out.
  FcgiResponse ReadResponse(uint16_t id, int timeout_ms = 10000) {
    FcgiResponse response;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (buffer_.size() >= 8) {
        const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data());
        size_t length = (h[4] << 8) | h[5];
        size_t total = 8 + length + h[6];
        if (buffer_.size() < total) break;
        uint16_t record_id = static_cast<uint16_t>((h[2] << 8) | h[3]);
        uint8_t type = h[1];
        std::string content = buffer_.substr(8, length);
        buffer_.erase(0, total);
        if (record_id != id) continue;
        if (type == kFcgiStdout) response.stdout_bytes += content;
        if (type == kFcgiStderr) response.stderr_bytes += content;
        if (type == kFcgiEndRequest && content.size() >= 4) {
          const auto* c = reinterpret_cast<const unsigned char*>(content.data());
          response.app_status = (uint32_t(c[0]) << 24) | (c[1] << 16) | (c[2] << 8) | c[3];
          response.ended = true;
          return response;
        }
      }
      if (!Fill(deadline)) return response;
    }
  }

  // True when the peer closes the connection within the time.
  bool WaitClosed(int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!socket_.closed()) {
      if (!Fill(deadline)) break;
    }
    return socket_.closed();
  }

  bool Send(const std::string& bytes) { return socket_.Send(bytes); }

  static std::string Record(uint8_t type, uint16_t id, const std::string& content) {
    std::string header(8, '\0');
    header[0] = 1;
    header[1] = static_cast<char>(type);
    header[2] = static_cast<char>(id >> 8);
    header[3] = static_cast<char>(id & 0xff);
    header[4] = static_cast<char>(content.size() >> 8);
    header[5] = static_cast<char>(content.size() & 0xff);
    return header + content;
  }

 private:
  static void AppendLength(std::string* out, size_t length) {
    if (length < 128) {
      out->push_back(static_cast<char>(length));
      return;
    }
    out->push_back(static_cast<char>(0x80 | ((length >> 24) & 0x7f)));
    out->push_back(static_cast<char>((length >> 16) & 0xff));
    out->push_back(static_cast<char>((length >> 8) & 0xff));
    out->push_back(static_cast<char>(length & 0xff));
  }

  bool Fill(std::chrono::steady_clock::time_point deadline) {
    return socket_.Receive(&buffer_, deadline);
  }

  TestSocket socket_;
  std::string buffer_;
};

// The parameters nginx's fastcgi_params sends for a simple GET.
inline FcgiParams GetParams(const std::string& uri, const FcgiParams& extra = {}) {
  std::string path = uri.substr(0, uri.find('?'));
  size_t mark = uri.find('?');
  FcgiParams params = {
      {"QUERY_STRING", mark == std::string::npos ? "" : uri.substr(mark + 1)},
      {"REQUEST_METHOD", "GET"},
      {"CONTENT_TYPE", ""},
      {"CONTENT_LENGTH", ""},
      {"SCRIPT_NAME", path},
      {"REQUEST_URI", uri},
      {"DOCUMENT_URI", path},
      {"SERVER_PROTOCOL", "HTTP/1.1"},
      {"GATEWAY_INTERFACE", "CGI/1.1"},
      {"SERVER_SOFTWARE", "nginx"},
      {"REMOTE_ADDR", "192.0.2.7"},
      {"REMOTE_PORT", "51234"},
      {"SERVER_ADDR", "127.0.0.1"},
      {"SERVER_PORT", "8443"},
      {"SERVER_NAME", "www.example.test"},
      {"HTTP_HOST", "www.example.test:8443"},
      {"HTTP_USER_AGENT", "fcgi-test"},
  };
  for (const auto& entry : extra) {
    bool replaced = false;
    for (auto& param : params) {
      if (param.first == entry.first) {
        param.second = entry.second;
        replaced = true;
      }
    }
    if (!replaced) params.push_back(entry);
  }
  return params;
}

// A zuvd --fastcgi child process; its output is collected by a reader
// thread. Start waits for the banner line that names the address.
class FastCgiZuvd {
 public:
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment = {}) {
    if (!child_.Spawn(program, arguments, environment)) return false;
    const std::string banner = "answering FastCGI on ";
    return child_.AwaitOutput(
        [this, &banner](const std::string& text) {
          size_t at = text.find(banner);
          size_t end = at == std::string::npos ? at : text.find('\n', at);
          if (end == std::string::npos) return false;
          address_ = text.substr(at + banner.size(), end - at - banner.size());
          size_t colon = address_.rfind(':');
          if (address_.rfind("unix:", 0) != 0 && colon != std::string::npos) {
            port_ = atoi(address_.c_str() + colon + 1);
          }
          return true;
        },
        20000);
  }

  // Sends the signal and waits; answers the exit status, or -1 on timeout.
  int Stop(int signal_number = SIGTERM, int timeout_ms = 15000) {
    if (child_.pid() <= 0) return -1;
    child_.Signal(signal_number);
    return child_.Wait(timeout_ms);
  }

  // Answers zuvd's exit status after it ended by itself, or -1.
  int WaitExit(int timeout_ms) { return Stop(0, timeout_ms); }

  pid_t pid() const { return child_.pid(); }
  int port() const { return port_; }
  const std::string& address() const { return address_; }
  std::string Output() { return child_.Output(); }

 private:
  ChildProcess child_;
  int port_ = 0;
  std::string address_;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_FASTCGI_TEST_CLIENT_H_
