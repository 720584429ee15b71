/*
 * Talks to a peer over a non-blocking IPv4 socket and waits in poll, with a time limit, wherever a
 * step would block. Connect wraps the socket even when the peer could not be reached; Send and
 * ReceiveReply then do no I/O. A flag raised by Connect and Send and lowered by ReceiveReply
 * allows one reply per request. The count of received bytes runs over the whole life of the
 * connection and, once at its limit, ends reading for good.
 */
#include "support/socket_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace zuv {

namespace {

constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kReplyCodeWindow = 16;

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit at all.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Connects a non-blocking socket within the time; false when refused or late.
bool ConnectWithin(int socket, uint32_t address, uint16_t port, uint32_t milliseconds) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  if (connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd wait{socket, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&wait, 1, int(milliseconds));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // A failed connect also makes the socket writable, so only SO_ERROR tells whether the peer
  // accepted.
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

SocketConnection::SocketConnection(int socket, bool connected, const SocketLimits& limits)
    : socket_(socket), connected_(connected), limits_(limits) {}

SocketConnection::~SocketConnection() {
  if (socket_ >= 0) close(socket_);
}

bool SocketConnection::Resolve(const ZUVString& host, uint32_t* address) {
  addrinfo hints{};
  // IPv4 only, which is what makes the cast of the result to sockaddr_in valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.IsEmpty() || getaddrinfo(host.GetCString(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return false;
  }
  *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

std::unique_ptr<SocketConnection> SocketConnection::Connect(uint32_t address, uint16_t port, bool readGreeting,
                                                            const SocketLimits& limits) {
  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) return nullptr;
  const bool connected = ConnectWithin(socket, address, port, limits.connectMilliseconds);
  std::unique_ptr<SocketConnection> connection(new SocketConnection(socket, connected, limits));
  // Must come before ReceiveReply, which returns false at once without it.
  connection->replyExpected_ = true;
  if (readGreeting) connection->ReceiveReply();
  return connection;
}

void SocketConnection::Send(const ZUVString& text) {
  // Raised even without a connection, so that the next ReceiveReply clears the text and code of
  // the reply before.
  replyExpected_ = true;
  if (!connected_) return;
  const char* data = text.GetCString();
  uint32_t left = text.GetLength();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.totalMilliseconds);
  while (left > 0) {
    const uint32_t piece = left < kPieceSize ? left : kPieceSize;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
    // by default would end the process.
    ssize_t sent = send(socket_, data, piece, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd wait{socket_, POLLOUT, 0};
      if (poll(&wait, 1, MillisecondsLeft(deadline)) <= 0) return;
      continue;
    }
    if (sent <= 0) return;
    data += sent;
    left -= uint32_t(sent);
  }
}

bool SocketConnection::ReceiveReply() {
  if (socket_ < 0 || !replyExpected_) return false;
  replyExpected_ = false;
  replyText_.Clear();
  replyCode_ = 0;
  if (!connected_ || IsFull()) return false;
  bool failed = false;
  char buffer[kPieceSize];
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(limits_.totalMilliseconds);
  const Clock::time_point firstByteEnd = start + std::chrono::milliseconds(limits_.firstByteMilliseconds);
  for (;;) {
    // Before the first byte the wait is the first-byte limit; after it, a
    // pause of the silence limit ends the reply.
    const bool started = !replyText_.IsEmpty();
    int wait = started ? int(limits_.silenceMilliseconds) : MillisecondsLeft(firstByteEnd);
    const int total = MillisecondsLeft(end);
    // With the default limits, 7800 ms into a reply only 200 ms remain, and they replace the 500
    // ms silence limit.
    if (total < wait) wait = total;
    if (wait <= 0) break;
    pollfd readable{socket_, POLLIN, 0};
    const int ready = poll(&readable, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the peer fell silent (or the poll failed)
    // At least 1, since a full connection never gets this far; a result of 0 from recv therefore
    // means that the peer closed.
    uint32_t room = limits_.maximumBytes - received_;
    if (room > kPieceSize) room = kPieceSize;
    const ssize_t got = recv(socket_, buffer, room, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;  // closed by the peer
    replyText_.Append(TextPiece(buffer, uint32_t(got)));
    received_ += uint32_t(got);
    if (IsFull()) break;
  }
  // Runs after a receive error too, so code and text hold what had arrived by then although the
  // result is false.
  replyCode_ = ParseReplyCode(&replyText_);
  return !failed && !replyText_.IsEmpty();
}

// Looks at the first 16 characters only. "HTTP/1.1 200 OK" opens with a word, so the code is 200
// and the text stays whole; "220 ready" gives 220 and leaves " ready".
int32_t SocketConnection::ParseReplyCode(ZUVString* text) {
  const uint32_t length = text->GetLength() < kReplyCodeWindow ? text->GetLength() : kReplyCodeWindow;
  uint32_t at = 0;
  while (at < length && IsSpaceOrTab(text->GetChar(at))) ++at;
  const bool word = at < length && !(text->GetChar(at) >= '0' && text->GetChar(at) <= '9');
  if (word) {
    while (at < length && !IsSpaceOrTab(text->GetChar(at))) ++at;
    while (at < length && IsSpaceOrTab(text->GetChar(at))) ++at;
  }
  const uint32_t digitsStart = at;
  int32_t code = 0;
  // The bound is tested before each digit, so at most 99999999 is multiplied and the code ends no
  // higher than 999999999, within int32_t.
  while (at < length && text->GetChar(at) >= '0' && text->GetChar(at) <= '9' && code < 100000000) {
    code = code * 10 + (text->GetChar(at) - '0');
    ++at;
  }
  // A line-protocol reply that opens with its code keeps the text after it.
  if (!word && at > digitsStart) text->Remove(0, at);
  return code;
}

}  // namespace zuv
