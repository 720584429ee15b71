// Connection: one client connection and what zuvd holds for it between its
// requests. Its event loop owns it while it is idle, while a head arrives
// and while the loop writes the rest of a response; the thread that serves a
// request owns it meanwhile (the loop's thread, or the one the loop was
// taken from). Exactly one of them touches it at a time: the hand-back goes
// through the loop's queue, which orders the accesses.

#ifndef ZUV_HOST_CONNECTION_H_
#define ZUV_HOST_CONNECTION_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "host/request_parser.h"

namespace zuv {

class EventLoop;

struct Connection {
  using Clock = std::chrono::steady_clock;

  // What the loop does with a connection that serving gives back.
  enum class Next {
    kKeepAlive,  // write what is left (output, file), then wait for the
                 // next request
    kClose,      // write what is left, then close it gently
    kAbort,      // close it at once (the client is gone or timed out)
  };

  // Where the connection is, for the loop.
  enum class Phase { kIdle, kHead, kBusy, kWriting, kLingering };

  int fd = -1;
  std::string remote_address;
  int remote_port = 0;
  int server_port = 0;
  EventLoop* loop = nullptr;

  // Bytes received and not yet used: the head of the next request, and
  // possibly more (its body, requests pipelined behind it).
  std::string input;

  // Output for the loop to write: bytes, then a part of a file.
  std::string output;
  size_t output_sent = 0;
  int file_fd = -1;
  off_t file_offset = 0;
  off_t file_end = 0;

  Next next = Next::kKeepAlive;
  Phase phase = Phase::kIdle;
  Clock::time_point deadline;   // of the current phase
  uint32_t events = 0;          // what the loop asked epoll for

  RequestParser parser;  // used by the thread that serves a request
  uint64_t served = 0;   // requests served on this connection
  uint64_t lingered = 0; // bytes dropped while lingering

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool HasOutput() const {
    return output_sent < output.size() || file_fd >= 0;
  }
  // Closes the file being sent, if any.
  void DropFile();
};

}  // namespace zuv

#endif  // ZUV_HOST_CONNECTION_H_
