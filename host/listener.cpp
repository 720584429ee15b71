/*
 * Opens one IPv4 TCP socket for listening and keeps its descriptor until the object is destroyed.
 */
#include "host/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zuv {

namespace {
constexpr int kBacklog = 4096;
}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

bool Listener::Open(const std::string& host, int port, std::string* error) {
  std::string where = host + ":" + std::to_string(port);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes dotted numbers only, so a name such as localhost is refused before any socket
  // exists.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    *error = "cannot listen on " + where + ": not an IPv4 address";
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd_ < 0 ||
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, kBacklog) != 0) {
    *error = "cannot listen on " + where + ": " + strerror(errno);
    // The message already holds errno, which close could overwrite. With fd_ back at -1 the
    // destructor does not close the number again.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return false;
  }
  // For port 0 the kernel picks the port, so the number is read back.
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  return true;
}

}  // namespace zuv
