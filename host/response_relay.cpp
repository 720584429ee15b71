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
  ResponseHeadReader::Step step = head_reader_.Take(data, size);
  if (step == ResponseHeadReader::Step::kMore) return true;
  if (step == ResponseHeadReader::Step::kTooLong ||
      !ParseResponseHead(head_reader_.head(), &head_)) {
    state_ = State::kFailed;
    return false;
  }
  if (head_.framing_conflict) {
    outcome_.framing_refused = true;
    state_ = State::kFailed;
    return false;
  }
  return SendHead(head_reader_.rest());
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
