#include "host/response_relay.h"

#include <string_view>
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
  std::string_view bytes(data, size);
  size_t end;
  if (head_bytes_.empty()) {
    // The usual case: the whole head (and often the whole body) arrives in
    // one write, which is parsed in place rather than copied first.
    end = FindHeadEnd(bytes.substr(0, kMaxHeadBytes + 3));
    if (end == std::string_view::npos) {
      if (size > kMaxHeadBytes) {
        state_ = State::kFailed;
        return false;
      }
      head_bytes_.assign(data, size);
      return true;
    }
  } else {
    size_t searched = head_bytes_.size() >= 3 ? head_bytes_.size() - 3 : 0;
    head_bytes_.append(data, size);
    end = FindHeadEnd(std::string_view(head_bytes_).substr(searched));
    if (end == std::string_view::npos) {
      if (head_bytes_.size() > kMaxHeadBytes) state_ = State::kFailed;
      return state_ != State::kFailed;
    }
    end += searched;
    bytes = head_bytes_;
  }
  if (end > kMaxHeadBytes || !ParseResponseHead(bytes.substr(0, end), &head_)) {
    state_ = State::kFailed;
    return false;
  }
  if (head_.framing_conflict) {
    outcome_.framing_refused = true;
    state_ = State::kFailed;
    return false;
  }
  bool sent = SendHead(bytes.substr(end));
  head_bytes_.clear();
  return sent;
}

// The head goes out together with the body bytes that came with it: one
// write to the client instead of two keeps a small page in one segment.
bool ResponseRelay::SendHead(std::string_view body) {
  bool keep_alive =
      head_.content_length.has_value() && keep_alive_allowed_();
  outcome_.status = head_.status;
  outcome_.keep_alive = keep_alive;
  outcome_.answered = true;
  size_t body_size = AdmitBody(body.size());
  std::string text =
      RenderResponseHead(head_, http_minor_, keep_alive, body_size);
  text.append(body.data(), body_size);
  if (!sink_(text.data(), text.size())) {
    state_ = State::kFailed;
    outcome_.keep_alive = false;
    return false;
  }
  outcome_.body_bytes += body_size;
  state_ = State::kBody;
  return true;
}

size_t ResponseRelay::AdmitBody(size_t size) {
  if (head_request_) return 0;
  if (head_.content_length) {
    uint64_t room = *head_.content_length - outcome_.body_bytes;
    if (size > room) {
      // More than the head announced: the extra bytes would be read as the
      // next response, so they are dropped and the connection is closed.
      size = static_cast<size_t>(room);
      outcome_.keep_alive = false;
      outcome_.body_mismatch = true;
    }
  }
  return size;
}

bool ResponseRelay::PassBody(const char* data, size_t size) {
  size = AdmitBody(size);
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
    outcome_.body_mismatch = true;
  }
  return outcome_;
}

}  // namespace zuv
