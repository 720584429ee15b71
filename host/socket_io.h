// Socket reads and writes with time limits, for the worker threads: the
// sockets are non-blocking (the event loops own them between requests), so
// a worker waits with poll. Safe from any thread.

#ifndef ZUV_HOST_SOCKET_IO_H_
#define ZUV_HOST_SOCKET_IO_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace zuv {

using SocketClock = std::chrono::steady_clock;

// Reads what is there, waiting until the deadline for the first byte.
// Answers the bytes read, 0 when the client ended the stream, -1 when the
// deadline passed or the socket failed.
ssize_t ReceiveBefore(int fd, char* buffer, size_t size,
                      SocketClock::time_point deadline);

// Writes what the socket takes now. Answers the bytes written (0 when it
// would block), or -1 when the client is gone.
ssize_t SendSome(int fd, const char* data, size_t size);
// The same for first and then second, in one system call.
ssize_t SendSome(int fd, std::string_view first, std::string_view second);

// Writes everything; the client may stall for at most stall_ms at a time.
// False when it is gone or stalled too long.
bool SendAll(int fd, const char* data, size_t size, int stall_ms);

// Waits until the socket takes more bytes; false after stall_ms or when it
// failed.
bool WaitWritable(int fd, int stall_ms);

}  // namespace zuv

#endif  // ZUV_HOST_SOCKET_IO_H_
