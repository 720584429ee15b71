#include "host/response_relay.h"

#include <utility>

namespace zuv {

ResponseRelay::ResponseRelay(Sink sink, bool head_request, int http_minor,
                             KeepAliveAllowed keep_alive_allowed)
    : sink_(std::move(sink)),
      head_request_(head_request),
      http_minor_(http_minor),
      keep_alive_allowed_(std::move(keep_alive_allowed)) {}

bool ResponseRelay::Write(const char* data, size_t size) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kBody) return PassBody(data, size);
  size_t searched = head_bytes_.size() >= 3 ? head_bytes_.size() - 3 : 0;
  head_bytes_.append(data, size);
  size_t end = FindHeadEnd(std::string_view(head_bytes_).substr(searched));
  if (end == std::string_view::npos) {
    if (head_bytes_.size() > kMaxHeadBytes) state_ = State::kFailed;
    return state_ != State::kFailed;
  }
  end += searched;
  if (end > kMaxHeadBytes ||
      !ParseResponseHead(std::string_view(head_bytes_).substr(0, end), &head_)) {
    state_ = State::kFailed;
    return false;
  }
  if (!SendHead()) return false;
  std::string rest = head_bytes_.substr(end);
  head_bytes_.clear();
  return rest.empty() || PassBody(rest.data(), rest.size());
}

bool ResponseRelay::SendHead() {
  bool keep_alive =
      head_.content_length.has_value() && keep_alive_allowed_();
  std::string text = RenderResponseHead(head_, http_minor_, keep_alive);
  outcome_.status = head_.status;
  outcome_.keep_alive = keep_alive;
  if (!sink_(text.data(), text.size())) {
    state_ = State::kFailed;
    outcome_.answered = true;
    outcome_.keep_alive = false;
    return false;
  }
  outcome_.answered = true;
  state_ = State::kBody;
  return true;
}

bool ResponseRelay::PassBody(const char* data, size_t size) {
  if (head_request_) return true;
  if (head_.content_length) {
    uint64_t room = *head_.content_length - outcome_.body_bytes;
    if (size > room) {
      // More than the head announced: the extra bytes would be read as the
      // next response, so they are dropped and the connection is closed.
      size = static_cast<size_t>(room);
      outcome_.keep_alive = false;
    }
  }
  if (size == 0) return true;
  if (!sink_(data, size)) {
    state_ = State::kFailed;
    outcome_.keep_alive = false;
    return false;
  }
  outcome_.body_bytes += size;
  return true;
}

ResponseRelay::Outcome ResponseRelay::Finish() {
  if (state_ != State::kBody) {
    outcome_.keep_alive = false;
    return outcome_;
  }
  if (!head_request_ && head_.content_length &&
      outcome_.body_bytes < *head_.content_length) {
    outcome_.keep_alive = false;  // the client must see the body cut short
  }
  return outcome_;
}

}  // namespace zuv
