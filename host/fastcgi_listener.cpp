/*
 * Turns an address text into a listening socket. Open checks the text and passes it to OpenUnix or
 * OpenTcp, which create, bind and listen, then record the name to display. Both put fd_ back to -1
 * when one of these steps fails; StopAccepting and the destructor rely on that to know whether
 * there is a socket to act on.
 */
#include "host/fastcgi_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace zuv {

namespace {

// Connections the kernel holds for the workers.
constexpr int kBacklog = 1024;

std::string Reason() { return strerror(errno); }

}  // namespace

FastCgiListener::~FastCgiListener() {
  if (fd_ >= 0) close(fd_);
  if (!unix_path_.empty()) unlink(unix_path_.c_str());
}

bool FastCgiListener::Open(const std::string& address, std::string* error) {
  size_t colon = address.rfind(':');
  if (address.empty()) {
    *error = "--fastcgi wants a socket path or HOST:PORT";
    return false;
  }
  // The slash is looked for first, so a path with a colon in it, such as /run/a:1, still counts as
  // a unix socket.
  if (address.find('/') != std::string::npos || colon == std::string::npos) {
    return OpenUnix(address, error);
  }
  std::string host = address.substr(0, colon);
  std::string port_text = address.substr(colon + 1);
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(),
                                   port_text.data() + port_text.size(), port);
  // from_chars stops at the first character that is no digit, so the end test refuses 80x; an
  // empty port sets ec. Port 0 passes.
  if (ec != std::errc() || end != port_text.data() + port_text.size() ||
      port < 0 || port > 65535) {
    *error = "--fastcgi wants a socket path or an IPv4 HOST:PORT, not \"" +
             address + "\"";
    return false;
  }
  if (host == "localhost") host = "127.0.0.1";
  return OpenTcp(host, port, error);
}

bool FastCgiListener::OpenUnix(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the ending NUL, which the memcpy below copies along, so a path that
  // exactly fills it is refused.
  if (path.size() >= sizeof address.sun_path) {
    *error = "the FastCGI socket path " + path + " is too long";
    return false;
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing;
  // lstat does not follow a symbolic link, so a link to a socket is refused too. An old socket
  // must be removed because bind fails on an existing path.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      *error = "cannot make the FastCGI socket " + path +
               ": a file that is not a socket is in the way";
      return false;
    }
    unlink(path.c_str());
  }
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = "cannot make a unix socket: " + Reason();
    return false;
  }
  // Connecting takes write permission on the socket file; until the chmod
  // the usual umask leaves it to its owner.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0660) != 0 || listen(fd_, kBacklog) != 0) {
    *error = "cannot listen on the unix socket " + path + ": " + Reason();
    close(fd_);
    fd_ = -1;
    return false;
  }
  // Set only after success, so the destructor does not unlink a path that Open refused.
  unix_path_ = path;
  name_ = "unix:" + path;
  return true;
}

bool FastCgiListener::OpenTcp(const std::string& host, int port,
                              std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    *error = "--fastcgi wants an IPv4 HOST:PORT, not \"" + host + ":" +
             std::to_string(port) + "\"";
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    *error = "cannot make a TCP socket: " + Reason();
    return false;
  }
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  std::string name = host + ":" + std::to_string(port);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, kBacklog) != 0) {
    *error = "cannot listen on " + name + ": " + Reason();
    close(fd_);
    fd_ = -1;
    return false;
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  name_ = host + ":" + std::to_string(port_);
  return true;
}

void FastCgiListener::StopAccepting() {
  // The descriptor stays open until the destructor, because workers may still pass its number to
  // accept and a closed number could be reused.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

}  // namespace zuv
