// FastCgiResponse: turns the HTTP/1.0 response that the extension writes for
// one request into the CGI form a FastCGI peer expects: the status line
// becomes a "Status:" header, the other header lines pass unchanged (the
// connection-level "Connection" and "Keep-Alive" lines are left out; the
// web server in front frames its own connections), the body follows.
// One per request; used only by the request's worker thread.

#ifndef ZUV_HOST_FASTCGI_RESPONSE_H_
#define ZUV_HOST_FASTCGI_RESPONSE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/response_head.h"
#include "host/response_head_reader.h"

namespace zuv {

class FastCgiResponse {
 public:
  // Sends bytes to the peer's stdout stream; answers false when it is gone.
  using Sink = std::function<bool(const char* data, size_t size)>;

  struct Outcome {
    bool answered = false;    // a valid head went out; else nothing was sent
    int status = 0;           // the status that went out
    uint64_t body_bytes = 0;  // body bytes that went out
    bool complete = false;    // the body matched the announced length (or
                              // none was announced)
  };

  // Heads longer than this are refused (the extension never writes them).
  static constexpr size_t kMaxHeadBytes = ResponseHeadReader::kMaxHeadBytes;

  // head_request: the body is dropped.
  FastCgiResponse(Sink sink, bool head_request);

  FastCgiResponse(const FastCgiResponse&) = delete;
  FastCgiResponse& operator=(const FastCgiResponse&) = delete;

  // Takes the next bytes of the response. Answers false when the peer is
  // gone or the head is malformed (a Transfer-Encoding or an unclear
  // Content-Length included); later writes then fail too.
  bool Write(const char* data, size_t size);

  // Called once the extension has returned.
  Outcome Finish();

  // The CGI head for a parsed head: "Status: NNN reason", the header lines,
  // the empty line.
  static std::string RenderHead(const ResponseHead& head);

 private:
  enum class State { kHead, kBody, kFailed };

  bool SendHead(std::string_view head, std::string_view body);
  bool PassBody(const char* data, size_t size);

  Sink sink_;
  bool head_request_;
  State state_ = State::kHead;
  ResponseHeadReader head_reader_;
  ResponseHead head_;
  Outcome outcome_;
};

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_RESPONSE_H_
