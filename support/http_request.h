// HttpRequest: a minimal HTTP/1.0 client (no TLS, no connection reuse) for
// the version tracker: parses a URL, builds the request text, sends it,
// follows 301/302 redirects a bounded number of times and splits the answer
// into head and body. Every wait and the answer's size are bounded
// (SocketLimits). One thread per object.
#pragma once

#include <cstdint>

#include "core/zuv_string.h"
#include "support/socket_connection.h"

namespace zuv {

class HttpRequest {
 public:
  enum Method : uint8_t { kGet = 0, kPost = 1, kPut = 2, kHead = 3, kTrace = 4 };

  // Redirects followed by one Perform at most.
  static constexpr uint32_t kMaximumRedirects = 5;
  static constexpr uint16_t kDefaultPort = 80;

  HttpRequest() = default;

  // Takes off a leading "http://" (letter case ignored); the host is the
  // text before the first "/" (a ":port" after it is the port, else 80),
  // the path the rest from that "/", or "/" when there is none.
  void SetURL(const ZUVString& url);
  void SetMethod(Method method) { method_ = method; }
  void SetAuthorization(const ZUVString& value) { authorization_ = value; }
  void SetReferer(const ZUVString& value) { referer_ = value; }
  void SetUserAgent(const ZUVString& value) { userAgent_ = value; }
  void SetLimits(const SocketLimits& limits) { limits_ = limits; }
  // Appends name=value to the form body ("&" between pairs), both
  // URL-encoded with the separators "/", ":" and "~" encoded too.
  void AddParameter(const ZUVString& name, const ZUVString& value);

  // Sends the request and collects the answer. False only when the host
  // cannot be resolved, its port is not a number, or no socket can be made;
  // a refused connection, silence or an early close answer true with what
  // arrived (maybe nothing).
  bool Perform(bool followRedirects);

  // The request text for the current fields (PUT and TRACE as GET with
  // their own word).
  ZUVString BuildRequestText() const;

  const ZUVString& GetHost() const { return host_; }
  uint16_t GetPort() const { return port_; }
  const ZUVString& GetPath() const { return path_; }
  const ZUVString& GetFormBody() const { return formBody_; }
  // The status line and headers, without the empty line; empty when the
  // answer had no empty line.
  const ZUVString& GetHead() const { return head_; }
  const ZUVString& GetBody() const { return body_; }
  // The status code of the last answer; 0 when none came.
  int32_t GetStatusCode() const { return statusCode_; }

 private:
  // One attempt at the current URL; *redirect gets the next address when
  // the answer is a redirect to follow. False as Perform.
  bool PerformOnce(bool followRedirects, ZUVString* answer, ZUVString* redirect);
  // The Location value of a redirect answer, made absolute; empty if none.
  ZUVString FindLocation(const ZUVString& answer) const;

  ZUVString path_ = "/";
  ZUVString host_;
  uint16_t port_ = kDefaultPort;
  bool portValid_ = true;
  Method method_ = kGet;
  ZUVString authorization_;
  ZUVString referer_;
  ZUVString userAgent_;
  ZUVString formBody_;
  ZUVString head_;
  ZUVString body_;
  int32_t statusCode_ = 0;
  SocketLimits limits_;
};

}  // namespace zuv
