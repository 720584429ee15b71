// SocketConnection: one blocking TCP connection over POSIX sockets that
// sends a text and collects what the peer sends back, a reply at a time: a
// reply ends when the peer falls silent for a moment after sending something,
// or closes. Every wait is bounded (SocketLimits). One thread per object;
// many connections may exist on different threads.
#pragma once

#include <cstdint>
#include <memory>

#include "core/zuv_string.h"

namespace zuv {

// The bounds of one connection; every wait ends.
struct SocketLimits {
  uint32_t connectMilliseconds = 3000;    // the TCP connect
  uint32_t firstByteMilliseconds = 5000;  // the first byte of a reply
  uint32_t silenceMilliseconds = 500;     // a pause that ends a reply
  uint32_t totalMilliseconds = 8000;      // one whole reply
  uint32_t maximumBytes = 65536;          // all replies of the connection together
};

class SocketConnection {
 public:
  ~SocketConnection();  // closes the socket
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  // The first IPv4 address of host (system resolver, thread-safe), in
  // network byte order. False when the lookup fails.
  static bool Resolve(const ZUVString& host, uint32_t* address);
  // A connection to address (network byte order) and port. Null only when
  // no socket can be made; a connection that is refused or times out gives
  // a connection whose replies are empty. With readGreeting one reply is
  // read at once.
  static std::unique_ptr<SocketConnection> Connect(uint32_t address, uint16_t port, bool readGreeting,
                                                   const SocketLimits& limits = SocketLimits());

  // Sends every byte (in pieces of at most 4096) until done or a send fails.
  void Send(const ZUVString& text);
  // Collects one reply. False without a connection, when no reply was
  // expected (one is expected after connecting and after each Send), on a
  // receive error, or when the reply is empty.
  bool ReceiveReply();
  // The code at the start of the last reply (after one word, as in an HTTP
  // status line); 0 without digits.
  int32_t GetReplyCode() const { return replyCode_; }
  const ZUVString& GetReplyText() const { return replyText_; }
  // True once maximumBytes were received: nothing more is read.
  bool IsFull() const { return received_ >= limits_.maximumBytes; }

  // The reply code of a reply text, and the text as the reply keeps it
  // (digits that open the text are taken off). Used by ReceiveReply.
  static int32_t ParseReplyCode(ZUVString* text);

 private:
  SocketConnection(int socket, bool connected, const SocketLimits& limits);

  int socket_;
  bool connected_;
  SocketLimits limits_;
  int32_t replyCode_ = 0;
  ZUVString replyText_;
  bool replyExpected_ = false;
  uint32_t received_ = 0;
};

}  // namespace zuv
