#include "frontend/zuv_response.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/result_code.h"
#include "support/date_time.h"

namespace zuv {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr uint32_t kDefaultStatus = 200;

enum class HeaderKind { kField, kIgnored, kListed, kLine };

// How SetHeader treats a name; for fields, which member it sets.
struct NamedHeader {
  const char* name;
  HeaderKind kind;
  // Null for names that have no member of their own, so kind must be tested before this is
  // followed.
  ZUVString ZUVResponse::*field;
};

}  // namespace

ZUVResponse::ZUVResponse() { Reset(); }

namespace {

// The texts every response starts with, made once per thread: a response
// then shares them instead of making its own.
const ZUVString& DefaultStatusLine() {
  thread_local const ZUVString text("200 OK");
  return text;
}

const ZUVString& DefaultContentType() {
  thread_local const ZUVString text("text/html");
  return text;
}

}  // namespace

void ZUVResponse::Reset() {
  serverSoftware_.Clear();
  statusLine_ = DefaultStatusLine();
  uri_.Clear();
  contentType_ = DefaultContentType();
  contentEncoding_.Clear();
  lastModified_.Clear();
  headerList_.clear();
  extraLines_.Clear();
}

bool ZUVResponse::HasLineBreak(TextPiece text) {
  // Searches by length, so a zero byte in the text does not hide a line break behind it.
  return std::memchr(text.data(), '\r', text.size()) != nullptr ||
         std::memchr(text.data(), '\n', text.size()) != nullptr;
}

// For example, 404 with no reason gives "404 Not Found", 404 with "No such page" gives "404 No
// such page", and 302 with "Found" gives just "302".
void ZUVResponse::SetStatus(uint32_t code, TextPiece reason) {
  const char* standard = nullptr;
  switch (code) {
    case 200: standard = "OK"; break;
    case 401: standard = "Unauthorized"; break;
    case 404: standard = "Not Found"; break;
    default: break;
  }
  statusLine_ = ZUVString::FromUnsigned(code);
  if (standard == nullptr) return;
  statusLine_ += ' ';
  if (reason.empty() || HasLineBreak(reason)) {
    statusLine_ += standard;
  } else {
    statusLine_ += reason;
  }
}

// The status line is the only record of the status, so the code is read back from its first
// characters. After SetStatus(302) the line says "302" but this answers 200.
uint32_t ZUVResponse::GetStatus() const {
  if (statusLine_.StartsWith("401")) return 401;
  if (statusLine_.StartsWith("404")) return 404;
  return kDefaultStatus;
}

void ZUVResponse::SetServerSoftware(const ZUVString& text) {
  if (!HasLineBreak(text)) serverSoftware_ = text;
}

void ZUVResponse::SetListHeader(TextPiece name, TextPiece value) {
  // The comparison must match the order of the list, or the search misses existing names.
  auto at = std::lower_bound(headerList_.begin(), headerList_.end(), name,
                             [](const Header& header, TextPiece key) {
                               return header.first.Compare(key) == kLess;
                             });
  // The search stops at the first name not less than the wanted one, so an exact match can only be
  // here. "Expires" and "expires" differ and become two entries.
  if (at != headerList_.end() && at->first.Equals(name)) {
    at->second.Assign(value);
    return;
  }
  headerList_.insert(at, Header(ZUVString(name), ZUVString(value)));
}

bool ZUVResponse::SetHeader(TextPiece name, TextPiece value) {
  static const NamedHeader kNamedHeaders[] = {
      {"Content-Encoding", HeaderKind::kField, &ZUVResponse::contentEncoding_},
      {"Content-Type", HeaderKind::kField, &ZUVResponse::contentType_},
      {"Last-Modified", HeaderKind::kField, &ZUVResponse::lastModified_},
      {"Server", HeaderKind::kField, &ZUVResponse::serverSoftware_},
      {"URI", HeaderKind::kField, &ZUVResponse::uri_},
      {"Content-Length", HeaderKind::kIgnored, nullptr},
      {"Content-Language", HeaderKind::kListed, nullptr},
      {"Expires", HeaderKind::kListed, nullptr},
      {"MIME-Version", HeaderKind::kListed, nullptr},
      {"Retry-After", HeaderKind::kListed, nullptr},
  };
  if (name.empty() || HasLineBreak(name)) return false;
  const ZUVString nameText(name);
  for (const NamedHeader& named : kNamedHeaders) {
    if (!nameText.EqualsIgnoreCase(named.name)) continue;
    // Accepted and dropped whatever its value, because BuildHeaderBlock writes the length from the
    // real body.
    if (named.kind == HeaderKind::kIgnored) return true;
    if (HasLineBreak(value)) return false;
    // An empty value is stored in the list, and BuildHeaderBlock then leaves that header out, so
    // it withdraws an earlier one. For a field, an empty value keeps the earlier text.
    if (named.kind == HeaderKind::kListed) {
      SetListHeader(name, value);
    } else if (!value.empty()) {
      (this->*named.field).Assign(value);
    }
    return true;
  }
  if (value.empty()) return true;
  ZUVString trimmed(value);
  // Trimmed before the check, so only a line break that remains after trimming refuses the header.
  trimmed.TrimTrailing();
  if (HasLineBreak(trimmed)) return false;
  // The 4 counts the colon, the space and the CR LF. "X-A" with "1" added to empty lines needs 0 +
  // 3 + 1 + 4 = 8 bytes.
  const uint32_t needed = extraLines_.GetLength() + name.size() + trimmed.GetLength() + 4;
  if (needed > extraLines_.GetCapacity()) {
    // At least doubling the room keeps many added headers from copying the text each time: with a
    // capacity of 100, a need of 110 reserves 200 and a need of 250 reserves 250.
    extraLines_.Reserve(std::max(needed, 2 * extraLines_.GetCapacity()));
  }
  // Nothing is replaced here, so a name set twice gives two lines, as repeated headers such as
  // Set-Cookie need.
  extraLines_ += name;
  extraLines_ += ": ";
  extraLines_ += trimmed;
  extraLines_ += kLineEnd;
  return true;
}

namespace {

// The Date text of the current second. Every response of a second shows the
// same text, so each thread renders it once per second (and again when the
// zone's offset changes, which the text shows).
ZUVString CurrentHeaderDate() {
  struct Rendered {
    bool valid = false;
    int32_t dayNumber = 0;
    int32_t seconds = 0;
    int32_t offset = 0;
    ZUVString text;
  };
  static thread_local Rendered rendered;
  const DateTime now;
  const int32_t offset = DateTime::LocalOffsetHours();
  // The day is compared too, since the seconds start again at midnight.
  if (!rendered.valid || rendered.dayNumber != now.GetDayNumber() ||
      rendered.seconds != now.GetSecondsOfDay() || rendered.offset != offset) {
    rendered.text = now.Format(HeaderDateFormat, false, Decimal());
    rendered.dayNumber = now.GetDayNumber();
    rendered.seconds = now.GetSecondsOfDay();
    rendered.offset = offset;
    rendered.valid = true;
  }
  return rendered.text;
}

}  // namespace

ZUVString ZUVResponse::BuildHeaderBlock(uint32_t bodyLength) const {
  return BuildHeaderBlock(bodyLength, CurrentHeaderDate());
}

ZUVString ZUVResponse::BuildHeaderBlock(uint32_t bodyLength, const ZUVString& date) const {
  ZUVString block;
  BuildHeaderBlock(bodyLength, date, &block);
  return block;
}

void ZUVResponse::BuildHeaderBlock(uint32_t bodyLength, ZUVString* block) const {
  BuildHeaderBlock(bodyLength, CurrentHeaderDate(), block);
}

void ZUVResponse::BuildHeaderBlock(uint32_t bodyLength, const ZUVString& date, ZUVString* out) const {
  const TextPiece server = serverSoftware_.IsEmpty() ? TextPiece("unknown") : TextPiece(serverSoftware_);
  const ZUVString& lastModified = lastModified_.IsEmpty() ? date : lastModified_;
  char digits[16];
  const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, bodyLength).ptr;
  const TextPiece length(digits, uint32_t(digitsEnd - digits));

  // Fixed words and line ends of every line that can occur, then the texts.
  uint32_t size = 160 + statusLine_.GetLength() + server.size() + date.GetLength() +
                  lastModified.GetLength() + contentEncoding_.GetLength() +
                  contentType_.GetLength() + 2 * uri_.GetLength() + length.size() +
                  extraLines_.GetLength();
  for (const Header& header : headerList_) {
    size += header.first.GetLength() + header.second.GetLength() + 4;
  }
  // Every line is copied at once into the room the sizes above add up to.
  ZUVString& block = *out;
  char* start = block.BeginDirectWrite(size);
  char* at = start;
  auto put = [&at](TextPiece text) {
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  auto putLine = [&put](TextPiece label, TextPiece text) {
    put(label);
    put(text);
    put(kLineEnd);
  };
  putLine("HTTP/1.0 ", statusLine_);
  putLine("Server: ", server);
  putLine("Date: ", date);
  putLine("Last-Modified: ", lastModified);
  if (!contentEncoding_.IsEmpty()) putLine("Content-Encoding: ", contentEncoding_);
  putLine("MIME-Version: ", "1.0");
  putLine("Content-Type: ", contentType_);
  if (!uri_.IsEmpty()) {
    putLine("URI: ", uri_);
    // A Location line follows unless the lines so far hold one.
    const uint32_t written = uint32_t(at - start);
    block.EndDirectWrite(int32_t(written));
    uint32_t found = 0;
    const bool hasLocation = block.Find("Location: ", 0, kToEnd, kIgnoreCase, &found);
    start = block.BeginDirectWrite(size);
    at = start + written;
    if (!hasLocation) putLine("Location: ", uri_);
  }
  putLine("Content-Length: ", length);
  for (const Header& header : headerList_) {
    if (header.second.IsEmpty()) continue;
    put(header.first);
    putLine(": ", header.second);
  }
  put(extraLines_);
  put(kLineEnd);
  block.EndDirectWrite(int32_t(at - start));
}

}  // namespace zuv
