// ResponseHead: the status line and header block that the extension writes in
// front of each response, as zuvd needs it to frame the connection.
// A plain value; parse on the request's own thread.

#ifndef ZUV_HOST_RESPONSE_HEAD_H_
#define ZUV_HOST_RESPONSE_HEAD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuv {

struct ResponseHead {
  int status = 0;          // 100..599
  std::string reason;      // as written, may be empty
  // Header lines as written (without their line end), in order, except the
  // connection-level "Connection" and "Keep-Alive" lines, which zuvd sets.
  std::vector<std::string> lines;
  // The Content-Length, when exactly one valid value was given.
  std::optional<uint64_t> content_length;
  // The head frames its body in a way zuvd does not pass on: a
  // Transfer-Encoding (an HTTP/1.0 response has none), or a Content-Length
  // that is not one plain number.
  bool framing_conflict = false;
};

// What framing needs of a head, read without copying it: reason points into
// the head that was read and is valid as long as those bytes are.
struct ResponseHeadFacts {
  int status = 0;
  std::string_view reason;
  std::optional<uint64_t> content_length;
  bool framing_conflict = false;
};

// Finds the end of a head in bytes: the offset just past the empty line
// (CR LF CR LF, or LF LF from a sloppy writer); npos while incomplete.
size_t FindHeadEnd(std::string_view bytes);

// Parses a head (status line, header lines, the empty line optional).
// Answers false when the status line is not "HTTP/1.x NNN [reason]" with a
// status 100..599, or when a header line has no name.
bool ParseResponseHead(std::string_view head, ResponseHead* out);

// Renders the head for the client: "HTTP/1.<minor> NNN reason", the header
// lines unchanged, then "Connection: keep-alive" or "Connection: close", and
// the empty line. The text has room for body_room more bytes, so that a body
// appended to it does not move it.
std::string RenderResponseHead(const ResponseHead& head, int http_minor,
                               bool keep_alive, size_t body_room = 0);

// ParseResponseHead without keeping the header lines (the same answer), in
// one reading that also renders the head as RenderResponseHead does into
// *text (whose room is kept), all but the Connection line that ends it:
// AppendConnectionLine adds that once the connection's fate is known.
// *text is unspecified when the head is refused.
bool ReadAndRenderResponseHead(std::string_view head, int http_minor,
                               ResponseHeadFacts* facts, std::string* text);
void AppendConnectionLine(bool keep_alive, std::string* text);

}  // namespace zuv

#endif  // ZUV_HOST_RESPONSE_HEAD_H_
