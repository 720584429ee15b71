// ClientWriter: a request's output to one client. Writes what the socket
// takes at once and keeps the rest, up to a bound, for the event loop to
// write after the request: a slow reader then holds the serving thread only
// for responses larger than the bound. Past the bound that thread waits, at
// most the stall time at a time (its loop is taken over meanwhile). One per
// request, on the thread that serves it.

#ifndef ZUV_HOST_CLIENT_WRITER_H_
#define ZUV_HOST_CLIENT_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zuv {

class ClientWriter {
 public:
  // pending: the connection's output buffer (empty), which keeps the bytes
  // not yet written.
  ClientWriter(int fd, int stall_ms, size_t max_pending, std::string* pending);

  ClientWriter(const ClientWriter&) = delete;
  ClientWriter& operator=(const ClientWriter&) = delete;

  // False once the client is gone or stalled too long; later writes fail.
  bool Write(const char* data, size_t size);
  // Writes first, then second, in one system call where the socket takes
  // both (a head and the body it frames, from where they lie).
  bool Write(std::string_view first, std::string_view second);

  // Writes the kept bytes now, waiting as Write does (before a file is sent
  // with sendfile, or when the loop cannot take them).
  bool Flush();

  bool failed() const { return failed_; }
  bool has_pending() const { return sent_ < pending_->size(); }

  // Drops the bytes written from the buffer, so that it holds only what is
  // left for the loop.
  void Compact();

 private:
  bool SendPending(bool wait);

  int fd_;
  int stall_ms_;
  size_t max_pending_;
  std::string* pending_;
  size_t sent_ = 0;
  bool failed_ = false;
};

}  // namespace zuv

#endif  // ZUV_HOST_CLIENT_WRITER_H_
