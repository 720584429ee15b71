#include "host/response_head.h"

#include <strings.h>

#include <cstring>

#include <charconv>

namespace zuv {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool NameIs(std::string_view name, const char* expected) {
  return name.size() == strlen(expected) &&
         strncasecmp(name.data(), expected, name.size()) == 0;
}

bool ParseStatusLine(std::string_view line, ResponseHead* out) {
  if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 ||
      (line[7] != '0' && line[7] != '1') || line[8] != ' ') {
    return false;
  }
  std::string_view code = line.substr(9, 3);
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return false;
    status = status * 10 + (c - '0');
  }
  if (status < 100 || status > 599) return false;
  std::string_view rest = line.substr(12);
  if (!rest.empty() && rest.front() != ' ') return false;
  out->status = status;
  out->reason = std::string(Trim(rest));
  return true;
}

}  // namespace

size_t FindHeadEnd(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      return i + 3;
    }
  }
  return std::string_view::npos;
}

bool ParseResponseHead(std::string_view head, ResponseHead* out) {
  *out = ResponseHead();
  bool first = true;
  bool length_seen = false;
  bool length_valid = true;
  uint64_t length = 0;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line =
        head.substr(0, end == std::string_view::npos ? head.size() : end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (!ParseStatusLine(line, out)) return false;
      first = false;
      continue;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    if (NameIs(name, "Connection") || NameIs(name, "Keep-Alive")) continue;
    if (NameIs(name, "Transfer-Encoding")) out->framing_conflict = true;
    if (NameIs(name, "Content-Length")) {
      uint64_t parsed = 0;
      auto [ptr, ec] =
          std::from_chars(value.data(), value.data() + value.size(), parsed);
      bool ok = ec == std::errc() && ptr == value.data() + value.size() &&
                !value.empty();
      if (!ok || (length_seen && parsed != length)) length_valid = false;
      length_seen = true;
      length = parsed;
    }
    out->lines.emplace_back(line);
  }
  if (first) return false;
  if (length_seen && length_valid) out->content_length = length;
  if (length_seen && !length_valid) out->framing_conflict = true;
  return true;
}

std::string RenderResponseHead(const ResponseHead& head, int http_minor,
                               bool keep_alive, size_t body_room) {
  std::string text;
  size_t size = 64 + head.reason.size() + body_room;
  for (const std::string& line : head.lines) size += line.size() + 2;
  text.reserve(size);
  text.append(http_minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  text.append(std::to_string(head.status));
  text.push_back(' ');
  text.append(head.reason);
  text.append("\r\n");
  for (const std::string& line : head.lines) {
    text.append(line);
    text.append("\r\n");
  }
  text.append(keep_alive ? "Connection: keep-alive\r\n\r\n"
                         : "Connection: close\r\n\r\n");
  return text;
}

}  // namespace zuv
