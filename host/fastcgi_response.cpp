#include "host/fastcgi_response.h"

#include <strings.h>

#include <utility>

namespace zuv {

namespace {

// A "Status" line among the extension's headers would contradict the status
// line it wrote; the status line holds.
bool IsStatusLine(const std::string& line) {
  return line.size() >= 7 && strncasecmp(line.data(), "status:", 7) == 0;
}

}  // namespace

FastCgiResponse::FastCgiResponse(Sink sink, bool head_request)
    : sink_(std::move(sink)), head_request_(head_request) {}

std::string FastCgiResponse::RenderHead(const ResponseHead& head) {
  std::string text = "Status: " + std::to_string(head.status);
  if (!head.reason.empty()) text += " " + head.reason;
  text += "\r\n";
  for (const std::string& line : head.lines) {
    if (IsStatusLine(line)) continue;
    text += line;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

bool FastCgiResponse::Write(const char* data, size_t size) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kBody) return PassBody(data, size);
  switch (head_reader_.Take(data, size)) {
    case ResponseHeadReader::Step::kMore:
      return true;
    case ResponseHeadReader::Step::kTooLong:
      state_ = State::kFailed;
      return false;
    case ResponseHeadReader::Step::kComplete:
      break;
  }
  return SendHead(head_reader_.head(), head_reader_.rest());
}

// The head and the body bytes that came with it go to the sink one after
// the other: libfcgi gathers them into its records, so joining them here
// would only copy the body once more.
bool FastCgiResponse::SendHead(std::string_view head, std::string_view body) {
  // A Transfer-Encoding (an HTTP/1.0 response has none) or a Content-Length
  // that is not one plain number would frame the body otherwise than it is
  // sent: the web server in front would pass on a broken response.
  if (!ParseResponseHead(head, &head_) || head_.framing_conflict) {
    state_ = State::kFailed;
    return false;
  }
  outcome_.answered = true;
  outcome_.status = head_.status;
  std::string text = RenderHead(head_);
  if (!sink_(text.data(), text.size())) {
    state_ = State::kFailed;
    return false;
  }
  state_ = State::kBody;
  return PassBody(body.data(), body.size());
}

// Bytes past the announced length are dropped: the peer would take them as
// part of a body that has already ended.
bool FastCgiResponse::PassBody(const char* data, size_t size) {
  if (head_request_) return true;
  if (head_.content_length) {
    uint64_t room = *head_.content_length - outcome_.body_bytes;
    if (size > room) size = static_cast<size_t>(room);
  }
  if (size == 0) return true;
  if (!sink_(data, size)) {
    state_ = State::kFailed;
    return false;
  }
  outcome_.body_bytes += size;
  return true;
}

FastCgiResponse::Outcome FastCgiResponse::Finish() {
  outcome_.complete =
      state_ == State::kBody &&
      (head_request_ || !head_.content_length ||
       outcome_.body_bytes == *head_.content_length);
  return outcome_;
}

}  // namespace zuv
