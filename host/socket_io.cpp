/*
 * Wraps calls on non-blocking sockets so that callers see bytes moved, a wait that ran out or an
 * error, while interrupted calls are retried. SendAll combines SendSome and WaitWritable: it sends
 * until the socket takes no more, waits for room and goes on from the first unsent byte.
 */
#include "host/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace zuv {

ssize_t ReceiveBefore(int fd, char* buffer, size_t size,
                      SocketClock::time_point deadline) {
  for (;;) {
    // Receiving comes before the clock check, so bytes already there are returned even past the
    // deadline.
    ssize_t got = recv(fd, buffer, size, 0);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - SocketClock::now())
                    .count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    pollfd wait = {fd, POLLIN, 0};
    // The cast dropped the fraction: with 5.7 ms left, 5 plus 1 waits 6, so poll does not time out
    // just before the deadline.
    int ready = poll(&wait, 1, static_cast<int>(left) + 1);
    if (ready < 0 && errno != EINTR) return -1;
  }
}

ssize_t SendSome(int fd, const char* data, size_t size) {
  for (;;) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    // A full send buffer is not an error: 0 tells the caller to wait for room.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

ssize_t SendSome(int fd, std::string_view first, std::string_view second) {
  if (second.empty()) return SendSome(fd, first.data(), first.size());
  if (first.empty()) return SendSome(fd, second.data(), second.size());
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  msghdr message = {};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  for (;;) {
    // The count covers both parts together and may end inside either one.
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

bool WaitWritable(int fd, int stall_ms) {
  pollfd wait = {fd, POLLOUT, 0};
  for (;;) {
    int ready = poll(&wait, 1, stall_ms);
    if (ready > 0) return (wait.revents & (POLLERR | POLLNVAL)) == 0;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool SendAll(int fd, const char* data, size_t size, int stall_ms) {
  while (size > 0) {
    ssize_t sent = SendSome(fd, data, size);
    if (sent < 0) return false;
    if (sent == 0) {
      // The limit applies to each wait, not to the whole transfer.
      if (!WaitWritable(fd, stall_ms)) return false;
      continue;
    }
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace zuv
