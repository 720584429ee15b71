#include "host/response_head.h"

#include <strings.h>

#include <cstring>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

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

bool ParseStatusLine(std::string_view line, ResponseHeadFacts* out) {
  // Twelve characters make the shortest valid line, "HTTP/1.1 200", so the fixed positions read
  // below lie inside the line.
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
  // A fourth digit is refused here: "HTTP/1.1 2000" leaves "0" as the rest.
  if (!rest.empty() && rest.front() != ' ') return false;
  out->status = status;
  out->reason = Trim(rest);
  return true;
}

// Reads the head into *facts and hands each header line that is passed on
// (as written, without its line end) to keep_line.
template <typename KeepLine>
bool ScanResponseHead(std::string_view head, ResponseHeadFacts* facts, KeepLine keep_line) {
  *facts = ResponseHeadFacts();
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
      if (!ParseStatusLine(line, facts)) return false;
      first = false;
      continue;
    }
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view value = Trim(line.substr(colon + 1));
    // Skipped before keep_line sees them, because ConnectionLine adds the server's own line and a
    // second one could contradict it.
    if (NameIs(name, "Connection") || NameIs(name, "Keep-Alive")) continue;
    if (NameIs(name, "Transfer-Encoding")) facts->framing_conflict = true;
    if (NameIs(name, "Content-Length")) {
      uint64_t parsed = 0;
      auto [ptr, ec] =
          std::from_chars(value.data(), value.data() + value.size(), parsed);
      // Parsing "12x" or "12 34" stops short of the end, and a number too large for 64 bits sets
      // ec, so these count as invalid.
      bool ok = ec == std::errc() && ptr == value.data() + value.size() &&
                !value.empty();
      // Repeats of the same number are accepted, but 5 followed by 6 is not. Once false, the flag
      // stays false whatever follows.
      if (!ok || (length_seen && parsed != length)) length_valid = false;
      length_seen = true;
      length = parsed;
    }
    keep_line(line);
  }
  // Still true only for an empty head, which has no status line.
  if (first) return false;
  if (length_seen && length_valid) facts->content_length = length;
  if (length_seen && !length_valid) facts->framing_conflict = true;
  return true;
}

void AppendStatusLine(int http_minor, int status, std::string_view reason, std::string* text) {
  text->append(http_minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  char digits[8];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, status);
  text->append(digits, end);
  text->push_back(' ');
  text->append(reason);
  text->append("\r\n");
}

const char* ConnectionLine(bool keep_alive) {
  return keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
}

}  // namespace

size_t FindHeadEnd(std::string_view bytes) {
  for (size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
      return i + 3;
    }
  }
  return std::string_view::npos;
}

bool ParseResponseHead(std::string_view head, ResponseHead* out) {
  *out = ResponseHead();
  ResponseHeadFacts facts;
  std::vector<std::string> lines;
  if (!ScanResponseHead(head, &facts, [&lines](std::string_view line) { lines.emplace_back(line); })) {
    // A refused head still hands over what was read before the scan stopped; status stays 0 if the
    // status line itself was refused.
    out->status = facts.status;
    out->reason = std::string(facts.reason);
    out->lines = std::move(lines);
    return false;
  }
  out->status = facts.status;
  out->reason = std::string(facts.reason);
  out->lines = std::move(lines);
  out->content_length = facts.content_length;
  out->framing_conflict = facts.framing_conflict;
  return true;
}

bool ReadAndRenderResponseHead(std::string_view head, int http_minor,
                               ResponseHeadFacts* facts, std::string* text) {
  text->clear();
  // The status line is read before any header line is handed on.
  bool status_written = false;
  auto write_status = [&] {
    AppendStatusLine(http_minor, facts->status, facts->reason, text);
    status_written = true;
  };
  const bool read = ScanResponseHead(head, facts, [&](std::string_view line) {
    if (!status_written) write_status();
    text->append(line);
    text->append("\r\n");
  });
  if (read && !status_written) write_status();
  return read;
}

void AppendConnectionLine(bool keep_alive, std::string* text) {
  text->append(ConnectionLine(keep_alive));
}

std::string RenderResponseHead(const ResponseHead& head, int http_minor,
                               bool keep_alive, size_t body_room) {
  std::string text;
  // The 64 covers what is added around the reason and the lines: with a three-digit status, 13
  // bytes before the reason, 2 for its line end and at most 26 for the connection line.
  size_t size = 64 + head.reason.size() + body_room;
  for (const std::string& line : head.lines) size += line.size() + 2;
  text.reserve(size);
  AppendStatusLine(http_minor, head.status, head.reason, &text);
  for (const std::string& line : head.lines) {
    text.append(line);
    text.append("\r\n");
  }
  text.append(ConnectionLine(keep_alive));
  return text;
}

}  // namespace zuv
