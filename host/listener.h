// Listener: the listening TCP socket, opened before the extension starts so
// that a port in use is reported before anything else happens.
// Opened on the main thread; the event loops accept on it.

#ifndef ZUV_HOST_LISTENER_H_
#define ZUV_HOST_LISTENER_H_

#include <string>

namespace zuv {

class Listener {
 public:
  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host:port (IPv4; port 0 picks a free one) and listens,
  // non-blocking. False with *error ("cannot listen on H:P: <reason>").
  bool Open(const std::string& host, int port, std::string* error);

  int fd() const { return fd_; }
  int port() const { return port_; }  // the port bound

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zuv

#endif  // ZUV_HOST_LISTENER_H_
