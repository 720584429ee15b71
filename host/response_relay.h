// ResponseRelay: passes the bytes that the extension writes for one request on
// to the client, reading the head on the way to frame the connection. A head
// written alone, with body bytes still to come, is held back and goes out in
// one write with the first of them. One per request; used only by the
// request's worker thread.

#ifndef ZUV_HOST_RESPONSE_RELAY_H_
#define ZUV_HOST_RESPONSE_RELAY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/response_head.h"
#include "host/response_head_reader.h"

namespace zuv {

class ResponseRelay {
 public:
  // Sends first, then second (either may be empty), to the client in one
  // write where it can; answers false when the client is gone.
  using Sink = std::function<bool(std::string_view first, std::string_view second)>;

  struct Outcome {
    bool answered = false;    // a valid head went out; else nothing was sent
    int status = 0;           // the status that went out
    uint64_t body_bytes = 0;  // body bytes that went out
    bool keep_alive = false;  // the connection may serve another request
    bool framing_refused = false;  // nothing sent: the head's framing
                                   // headers conflict (see ResponseHead)
    bool body_mismatch = false;    // the body was longer or shorter than
                                   // its Content-Length
  };

  // Heads longer than this are refused (the extension never writes them).
  static constexpr size_t kMaxHeadBytes = ResponseHeadReader::kMaxHeadBytes;

  // Asked when the head goes out: may the connection stay open (the client
  // asked for it and the server is not stopping)?
  using KeepAliveAllowed = std::function<bool()>;

  // head_request: the body is dropped. http_minor: the client's HTTP/1.x.
  ResponseRelay(Sink sink, bool head_request, int http_minor,
                KeepAliveAllowed keep_alive_allowed);

  ~ResponseRelay();

  ResponseRelay(const ResponseRelay&) = delete;
  ResponseRelay& operator=(const ResponseRelay&) = delete;

  // Takes the next bytes of the response. Answers false when the client is
  // gone or the head is malformed; later writes then fail too.
  bool Write(const char* data, size_t size);

  // Called once the extension has returned; sends a head still held.
  Outcome Finish();

 private:
  enum class State { kHead, kBody, kFailed };

  bool SendHead(std::string_view body);
  // How many of size body bytes may go out; past the announced length the
  // rest is dropped and the connection marked for closing.
  size_t AdmitBody(size_t size);
  bool PassBody(const char* data, size_t size);
  // Sends the rendered head (if still held) and then the body bytes.
  bool Send(std::string_view body);

  Sink sink_;
  bool head_request_;
  int http_minor_;
  KeepAliveAllowed keep_alive_allowed_;
  State state_ = State::kHead;
  ResponseHeadReader head_reader_;
  ResponseHeadFacts head_;
  std::string head_text_;    // the rendered head; room kept per thread
  bool head_held_ = false;   // head_text_ waits for the first body bytes
  Outcome outcome_;
};

}  // namespace zuv

#endif  // ZUV_HOST_RESPONSE_RELAY_H_
