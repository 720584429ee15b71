// ZUVResponse: the status and headers of a page response while the page is
// processed, and the composition of the HTTP/1.0 header block put in front
// of the body. One per page context; used by that request's thread only.
// Header names and values that hold CR or LF are refused (ignored whole), so
// nothing a module or a request sets can start a header line of its own.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/zuv_string.h"

namespace zuv {

class ZUVResponse {
 public:
  ZUVResponse();  // as after Reset
  ZUVResponse(const ZUVResponse&) = delete;
  ZUVResponse& operator=(const ZUVResponse&) = delete;

  // Status 200 with the reason "OK", content type "text/html", everything
  // else empty.
  void Reset();

  // 200, 401 and 404 take reason, or "OK", "Unauthorized" and "Not Found"
  // when it is empty; any other code is written in decimal with no reason.
  // A reason holding CR or LF counts as empty.
  void SetStatus(uint32_t code, TextPiece reason = TextPiece());
  // 200, 401 or 404 from the start of the status line; 200 for any other.
  uint32_t GetStatus() const;
  const ZUVString& GetStatusLine() const { return statusLine_; }

  // Sets a header by its name (letter case ignored): Content-Encoding,
  // Content-Type, Last-Modified, Server and URI replace their field unless
  // value is empty; Content-Length is ignored; Content-Language, Expires,
  // MIME-Version and Retry-After go to the header list (one value per exact
  // spelling); any other name with a non-empty value adds a line, with
  // trailing white space removed from the value. An empty name, or a name
  // or value holding CR or LF, does nothing; answers false then.
  bool SetHeader(TextPiece name, TextPiece value);
  // The server software text of the Server line (the SSft variable). A
  // text holding CR or LF is ignored.
  void SetServerSoftware(const ZUVString& text);

  const ZUVString& GetServerSoftware() const { return serverSoftware_; }
  const ZUVString& GetURI() const { return uri_; }
  const ZUVString& GetContentType() const { return contentType_; }
  const ZUVString& GetContentEncoding() const { return contentEncoding_; }
  const ZUVString& GetLastModified() const { return lastModified_; }
  const ZUVString& GetExtraHeaderLines() const { return extraLines_; }

  // The status line and headers for a body of bodyLength bytes, dated with
  // the current time, ending with the empty line.
  ZUVString BuildHeaderBlock(uint32_t bodyLength) const;
  // The same with the date text given (for callers that hold one already).
  ZUVString BuildHeaderBlock(uint32_t bodyLength, const ZUVString& date) const;
  // The block into *block, in the room it has (for callers that keep one
  // text for the blocks they build). REQUIRES: no direct write is open on
  // *block.
  void BuildHeaderBlock(uint32_t bodyLength, ZUVString* block) const;
  void BuildHeaderBlock(uint32_t bodyLength, const ZUVString& date, ZUVString* block) const;

  // True when text holds a CR or an LF byte.
  static bool HasLineBreak(TextPiece text);

 private:
  using Header = std::pair<ZUVString, ZUVString>;
  // Replaces the value of the exact name, or inserts it in name order.
  void SetListHeader(TextPiece name, TextPiece value);

  ZUVString serverSoftware_;
  ZUVString statusLine_;
  ZUVString uri_;
  ZUVString contentType_;
  ZUVString contentEncoding_;
  ZUVString lastModified_;
  std::vector<Header> headerList_;  // sorted by name, bytes compared exactly
  ZUVString extraLines_;            // complete lines, CR LF each
};

}  // namespace zuv
