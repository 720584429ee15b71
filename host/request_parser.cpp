#include "host/request_parser.h"

#include <strings.h>

#include <cstring>

namespace zuv {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// tchar of RFC 9110: the characters of a token (method, header name).
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the string's terminating zero, so a zero byte has to be excluded separately.
  return strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    // A whole list item has to match: "keep-alive, close" holds close, while "closed" does not.
    // Without a comma, substr takes all that is left.
    if (SameName(TrimSpace(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool IsDecimal(std::string_view text) {
  // The limit also keeps std::stoull in CheckFraming from throwing. A number padded with zeros
  // past 18 digits is refused too.
  if (text.empty() || text.size() > 18) return false;  // fits in int64
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Line ends must be CR LF, and the head holds no control bytes but HTAB.
// Every line is then split off without its CR LF.
// The bytes SplitLines stops at: control bytes (HTAB excepted) and DEL.
struct StopBytes {
  bool stop[256] = {};
  constexpr StopBytes() {
    for (int c = 0; c < 0x20; ++c) stop[c] = c != '\t';
    stop[0x7f] = true;
  }
};
constexpr StopBytes kStopBytes;

bool SplitLines(std::string_view head, std::vector<std::string_view>* lines,
                std::string* reason) {
  size_t start = 0;
  const size_t size = head.size();
  for (size_t i = 0; i < size; ++i) {
    while (i < size && !kStopBytes.stop[static_cast<unsigned char>(head[i])]) ++i;
    if (i == size) break;
    unsigned char c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      if (i + 1 >= size || head[i + 1] != '\n') {
        *reason = "The request head has a CR without LF.";
        return false;
      }
      lines->push_back(head.substr(start, i - start));
      ++i;
      start = i + 1;
    } else if (c == '\n') {
      *reason = "The request head has a line that does not end in CR LF.";
      return false;
    } else {
      *reason = "The request head holds a control character.";
      return false;
    }
  }
  if (start != head.size()) {
    *reason = "The request head is incomplete.";
    return false;
  }
  return true;
}

int ParseRequestLine(std::string_view line, RequestHead* out,
                     std::string* reason) {
  size_t first = line.find(' ');
  size_t last = line.rfind(' ');
  // Exactly two spaces are allowed: with one, first equals last; with three, the search after
  // first stops short of last.
  if (first == std::string_view::npos || first == last ||
      line.find(' ', first + 1) != last) {
    *reason = "The request line is not \"METHOD target HTTP/1.x\".";
    return 400;
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, last - first - 1);
  std::string_view version = line.substr(last + 1);
  if (!IsToken(method)) {
    *reason = "The request method is not valid.";
    return 400;
  }
  // The length test goes first so that the fixed positions can be read. "HTTP/2" gets 400 here,
  // while "HTTP/2.0" has the right form and gets 505 below.
  if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 ||
      version[5] < '0' || version[5] > '9' || version[6] != '.' ||
      version[7] < '0' || version[7] > '9') {
    *reason = "The request line is not \"METHOD target HTTP/1.x\".";
    return 400;
  }
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
    *reason = "Only HTTP/1.0 and HTTP/1.1 are served.";
    return 505;
  }
  // Two spaces in a row give an empty target. SplitTarget relies on at least one character when it
  // calls front().
  if (target.empty() || target.find('#') != std::string_view::npos) {
    *reason = "The request target is not valid.";
    return 400;
  }
  out->method = std::string(method);
  out->target = std::string(target);
  out->minor = version[7] - '0';
  return 0;
}

// Splits the target into path and query; an absolute-form target gives its
// authority too.
int SplitTarget(RequestHead* out, std::string* reason) {
  std::string_view target = out->target;
  if (target == "*") {
    if (out->method != "OPTIONS") {
      *reason = "\"*\" is a target for OPTIONS only.";
      return 400;
    }
    out->path = "*";
    return 0;
  }
  // A target that does not start with a slash has to be a full http or https URL, so "CONNECT
  // example.org:443" gets 400 here.
  if (target.front() != '/') {
    http_parser_url url;
    http_parser_url_init(&url);
    constexpr uint16_t kNeeded = (1 << UF_SCHEMA) | (1 << UF_HOST);
    if (http_parser_parse_url(target.data(), target.size(), 0, &url) != 0 ||
        (url.field_set & kNeeded) != kNeeded ||
        (url.field_set & (1 << UF_USERINFO)) != 0) {
      *reason = "The request target is not valid.";
      return 400;
    }
    auto field = [&](int which) {
      return target.substr(url.field_data[which].off,
                           url.field_data[which].len);
    };
    std::string_view scheme = field(UF_SCHEMA);
    if (!SameName(scheme, "http") && !SameName(scheme, "https")) {
      *reason = "The request target is not valid.";
      return 400;
    }
    // The authority runs from the host to the path (host and port).
    size_t authority_start = url.field_data[UF_HOST].off;
    size_t authority_end = (url.field_set & (1 << UF_PATH))
                               ? url.field_data[UF_PATH].off
                           : (url.field_set & (1 << UF_QUERY))
                               ? url.field_data[UF_QUERY].off - 1
                               : target.size();
    if ((url.field_set & (1 << UF_HOST)) &&
        authority_start > 0 && target[authority_start - 1] == '[') {
      --authority_start;  // an IPv6 literal keeps its brackets
    }
    out->authority = std::string(
        target.substr(authority_start, authority_end - authority_start));
    size_t path_start = (url.field_set & (1 << UF_PATH))
                            ? url.field_data[UF_PATH].off
                            : authority_end;
    target = target.substr(path_start);
    if (target.empty() || target.front() == '?') {
      out->path = "/";
      if (!target.empty()) out->query = std::string(target.substr(1));
      return 0;
    }
  }
  // Only the first "?" splits; later ones belong to the query. The path is stored as sent, without
  // decoding.
  size_t question = target.find('?');
  out->path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    out->query = std::string(target.substr(question + 1));
  }
  return 0;
}

int ParseHeaderLines(const std::vector<std::string_view>& lines,
                     RequestHead* out, std::string* reason) {
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      *reason = "The request head has a folded header line.";
      return 400;
    }
    size_t colon = line.find(':');
    // A space before the colon fails the token test, so "Host : a" gets 400.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      *reason = "The request head has a malformed header line.";
      return 400;
    }
    // The field that would bring the count to kMaxHeaderFields is refused, so at most one fewer is
    // stored.
    if (out->headers.size() + 1 >= RequestParser::kMaxHeaderFields) {
      *reason = "The request has too many header fields.";
      return 431;
    }
    out->headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(TrimSpace(line.substr(colon + 1))));
  }
  return 0;
}

// Content-Length, Transfer-Encoding, Connection and Expect, checked so that
// zuvd and anything in front of it agree on where the request ends.
int CheckFraming(RequestHead* out, std::string* reason) {
  bool transfer_encoding = false;
  std::string connection;
  for (const auto& [name, value] : out->headers) {
    if (SameName(name, "Content-Length")) {
      if (!IsDecimal(value)) {
        *reason = "The Content-Length is not a plain decimal number.";
        return 400;
      }
      uint64_t length = std::stoull(value);
      // Repeats are compared as numbers, so "5" and "05" do not conflict in this check, while "5"
      // and "6" do.
      if (out->content_length && *out->content_length != length) {
        *reason = "The request has conflicting Content-Length headers.";
        return 400;
      }
      out->content_length = length;
    } else if (SameName(name, "Transfer-Encoding")) {
      // A second Transfer-Encoding header or a list of codings is refused even if it names
      // chunked: "gzip, chunked" gives 400, and "gzip" alone gives 501.
      if (transfer_encoding || !SameName(value, "chunked")) {
        *reason = "Only the chunked transfer coding is understood.";
        return HasToken(value, "chunked") ? 400 : 501;
      }
      transfer_encoding = true;
    } else if (SameName(name, "Connection")) {
      // Several Connection headers are joined into one list, so "close" counts in whichever of
      // them it stands.
      if (!connection.empty()) connection += ",";
      connection += value;
    } else if (SameName(name, "Expect")) {
      out->expect_continue = out->minor == 1 && SameName(value, "100-continue");
    }
  }
  // Tested after the loop because the two headers may come in either order.
  if (transfer_encoding && (out->content_length || out->minor == 0)) {
    *reason = out->minor == 0
                  ? "HTTP/1.0 has no transfer codings."
                  : "The request has both Content-Length and "
                    "Transfer-Encoding.";
    return 400;
  }
  out->chunked = transfer_encoding;
  out->keep_alive_asked = out->minor == 1 ? !HasToken(connection, "close")
                                          : HasToken(connection, "keep-alive");
  return 0;
}

// A head that the checks above leave nothing for http_parser to find in: a
// GET or HEAD without body framing whose target is a path of plain URL
// bytes. Its message ends with the head.
bool EndsWithItsHead(const RequestHead& head) {
  if (head.method != "GET" && head.method != "HEAD") return false;
  if (head.chunked || head.content_length) return false;
  if (head.target.empty() || head.target.front() != '/') return false;
  for (unsigned char c : head.target) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

const std::string* RequestHead::FindHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (SameName(header.first, name)) return &header.second;
  }
  return nullptr;
}

size_t FindRequestHeadEnd(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  // The blank line is included, so the result is the length of the head: "GET / HTTP/1.1" and its
  // two line ends give 18.
  return end == std::string_view::npos ? end : end + 4;
}

RequestParser::RequestParser() {
  http_parser_settings_init(&settings_);
  settings_.on_body = &OnBody;
  settings_.on_message_complete = &OnMessageComplete;
}

int RequestParser::ParseHead(std::string_view head, RequestHead* out,
                             std::string* reason) {
  *out = RequestHead();
  complete_ = false;
  std::vector<std::string_view> lines;
  lines.reserve(16);
  if (!SplitLines(head, &lines, reason)) return 400;
  if (lines.size() < 2 || !lines.back().empty()) {
    *reason = "The request head is incomplete.";
    return 400;
  }
  if (int status = ParseRequestLine(lines[0], out, reason)) return status;
  if (int status = SplitTarget(out, reason)) return status;
  if (int status = ParseHeaderLines(lines, out, reason)) return status;
  if (int status = CheckFraming(out, reason)) return status;
  if (EndsWithItsHead(*out)) {
    complete_ = true;
    return 0;
  }

  // http_parser reads the same head once more: it knows the methods and
  // the framing rules, and it reads the body that follows.
  http_parser_init(&parser_, HTTP_REQUEST);
  parser_.data = this;
  body_ = nullptr;
  size_t parsed =
      http_parser_execute(&parser_, &settings_, head.data(), head.size());
  enum http_errno error = HTTP_PARSER_ERRNO(&parser_);
  if ((error != HPE_OK && error != HPE_PAUSED) || parsed != head.size()) {
    *reason = error == HPE_INVALID_METHOD
                  ? "The request method is not valid."
                  : std::string("The request is malformed (") +
                        http_errno_description(error) + ").";
    return 400;
  }
  if (parser_.upgrade && out->HasBody()) {
    *reason = "An upgrade request cannot carry a body.";
    return 400;
  }
  if (parser_.upgrade) complete_ = true;
  if (error == HPE_PAUSED) http_parser_pause(&parser_, 0);
  return 0;
}

size_t RequestParser::ParseBody(const char* data, size_t size,
                                std::string* body) {
  // After the end, the bytes belong to the next request and stay with the caller. A size of zero
  // would tell http_parser that the stream has ended, so it is not passed on.
  if (complete_ || size == 0) return 0;
  body_ = body;
  size_t parsed = http_parser_execute(&parser_, &settings_, data, size);
  body_ = nullptr;
  enum http_errno error = HTTP_PARSER_ERRNO(&parser_);
  // The pause marks the end of the body, not an error. It is lifted so that the parser does not
  // stay in an error state, and the caller keeps the bytes beyond parsed.
  if (error == HPE_PAUSED) {
    http_parser_pause(&parser_, 0);
    return parsed;
  }
  // npos cannot be a real count, so it stands for a malformed body; RequestBody::Decode tests for
  // it.
  if (error != HPE_OK) return std::string_view::npos;
  return parsed;
}

int RequestParser::OnBody(http_parser* parser, const char* data,
                          size_t size) {
  auto* self = static_cast<RequestParser*>(parser->data);
  // One ParseBody call can deliver several pieces, such as two small chunks, so each is appended.
  if (self->body_ != nullptr) self->body_->append(data, size);
  return 0;
}

// The parser stops at the end of the message, so that the bytes of a
// pipelined request that follows stay unread.
int RequestParser::OnMessageComplete(http_parser* parser) {
  auto* self = static_cast<RequestParser*>(parser->data);
  self->complete_ = true;
  http_parser_pause(parser, 1);
  return 0;
}

}  // namespace zuv
