// RequestParser: reads one HTTP/1.x request at a time from a connection's
// bytes, on http_parser: first the head, checked more strictly than
// http_parser checks it, then the body, de-chunked (trailers are dropped).
// One per connection; used by one thread at a time.

#ifndef ZUV_HOST_REQUEST_PARSER_H_
#define ZUV_HOST_REQUEST_PARSER_H_

#include <http_parser.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuv {

// The head of one request, as zuvd serves it.
struct RequestHead {
  std::string method;
  std::string target;      // the request target as received
  std::string path;        // its raw (still escaped) path; "*" for OPTIONS *
  std::string query;       // raw, without "?"
  std::string authority;   // host[:port] of an absolute-form target
  int minor = 1;           // HTTP/1.<minor>
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::optional<uint64_t> content_length;
  bool chunked = false;            // Transfer-Encoding: chunked
  bool keep_alive_asked = false;   // the client asked to keep the connection
  bool expect_continue = false;    // Expect: 100-continue (HTTP/1.1)

  bool HasBody() const { return chunked || content_length.value_or(0) > 0; }
  // The value of the first header called name (letter case ignored), or null.
  const std::string* FindHeader(std::string_view name) const;
};

// The offset just past the empty line that ends a head (CR LF CR LF) in
// bytes, or npos while it is incomplete.
size_t FindRequestHeadEnd(std::string_view bytes);

class RequestParser {
 public:
  // Heads with this many header fields or more are refused with 431.
  static constexpr size_t kMaxHeaderFields = 64;

  RequestParser();
  RequestParser(const RequestParser&) = delete;
  RequestParser& operator=(const RequestParser&) = delete;

  // Starts a request: head holds its bytes through the empty line (see
  // FindRequestHeadEnd). Answers 0 and fills *out, or the status to refuse
  // the request with (400, 431, 501, 505) and sets *reason to a sentence
  // for the client.
  int ParseHead(std::string_view head, RequestHead* out, std::string* reason);

  // Parses body bytes of the request whose head was parsed last; the body
  // bytes they carry are appended to *body. Answers the bytes consumed
  // (fewer than size once the body has ended: the rest belongs to the next
  // request), or npos when the body is malformed (a bad chunk).
  size_t ParseBody(const char* data, size_t size, std::string* body);

  // True once the whole body (or no body) has been parsed.
  bool BodyComplete() const { return complete_; }

 private:
  static int OnBody(http_parser* parser, const char* data, size_t size);
  static int OnMessageComplete(http_parser* parser);

  http_parser parser_;
  http_parser_settings settings_;
  std::string* body_ = nullptr;
  bool complete_ = false;
};

}  // namespace zuv

#endif  // ZUV_HOST_REQUEST_PARSER_H_
