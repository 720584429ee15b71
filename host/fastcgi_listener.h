// FastCgiListener: the listening socket of zuvd --fastcgi. The address is a
// unix socket path (anything with a "/" or without a ":") or an IPv4
// HOST:PORT, where port 0 picks a free port. Opened on the main thread;
// the descriptor is then shared by every worker's accept.

#ifndef ZUV_HOST_FASTCGI_LISTENER_H_
#define ZUV_HOST_FASTCGI_LISTENER_H_

#include <string>

namespace zuv {

class FastCgiListener {
 public:
  FastCgiListener() = default;
  ~FastCgiListener();

  FastCgiListener(const FastCgiListener&) = delete;
  FastCgiListener& operator=(const FastCgiListener&) = delete;

  // Binds and listens. A unix socket left behind by an earlier run is
  // replaced; any other file at the path is left alone and refused. The new
  // socket is made readable and writable by its owner and group (mode 0660),
  // so that the web server reaches it through the group.
  // Answers false and sets *error when the address is malformed or cannot
  // be bound.
  bool Open(const std::string& address, std::string* error);

  int fd() const { return fd_; }

  // What the banner shows: "unix:/run/zuv/zuvd.sock" or "127.0.0.1:9090"
  // (with the port actually bound).
  const std::string& Name() const { return name_; }

  // The TCP port bound; 0 for a unix socket.
  int Port() const { return port_; }

  // Makes every accept waiting on the socket return; no new connection is
  // taken after it. Safe from any thread.
  void StopAccepting();

 private:
  bool OpenUnix(const std::string& path, std::string* error);
  bool OpenTcp(const std::string& host, int port, std::string* error);

  int fd_ = -1;
  int port_ = 0;
  std::string name_;
  std::string unix_path_;  // removed again when closed
};

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_LISTENER_H_
