// Test helper: the client end of a stream connection for the test clients.
// It sends whole byte strings and appends what arrives to the client's
// buffer, every wait bounded in time; the client reads its own protocol
// from that buffer. Closed when the object goes. Test thread only.

#ifndef ZUV_TESTS_HOST_TEST_SOCKET_H_
#define ZUV_TESTS_HOST_TEST_SOCKET_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace zuv::testing {

class TestSocket {
 public:
  TestSocket() = default;
  ~TestSocket() {
    if (fd_ >= 0) close(fd_);
  }
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;

  // Connects to 127.0.0.1:port; false when that fails.
  bool ConnectLoopback(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Connected(reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  // Connects to the unix socket at path; false when that fails.
  bool ConnectUnix(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return Connected(reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Sends all of bytes; false when the connection failed first.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Appends the bytes that arrive next to buffer, waiting until deadline at
  // the most; false when time ran out or the peer closed (closed() then
  // answers true).
  bool Receive(std::string* buffer, std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer->append(chunk, static_cast<size_t>(n));
    return true;
  }

  // The peer closed the connection.
  bool closed() const { return closed_; }

 private:
  bool Connected(const sockaddr* address, socklen_t size) {
    if (connect(fd_, address, size) != 0) {
      close(fd_);
      fd_ = -1;
    }
    return fd_ >= 0;
  }

  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace zuv::testing

#endif  // ZUV_TESTS_HOST_TEST_SOCKET_H_
