#include "host/response_relay.h"

#include <string_view>
#include <utility>

namespace zuv {

namespace {

// The room for a rendered head that a worker keeps between its requests:
// taken by the relay of the thread's request, given back when it ends.
// Room beyond kKeptHeadRoom is not kept.
constexpr size_t kKeptHeadRoom = 4096;

std::string& SpareHeadText() {
  thread_local std::string spare;
  return spare;
}

}  // namespace

ResponseRelay::ResponseRelay(Sink sink, bool head_request, int http_minor,
                             KeepAliveAllowed keep_alive_allowed)
    : sink_(std::move(sink)),
      head_request_(head_request),
      http_minor_(http_minor),
      keep_alive_allowed_(std::move(keep_alive_allowed)),
      head_text_(std::move(SpareHeadText())) {}

ResponseRelay::~ResponseRelay() {
  if (head_text_.capacity() <= kKeptHeadRoom) SpareHeadText() = std::move(head_text_);
}

bool ResponseRelay::Write(const char* data, size_t size) {
  if (state_ == State::kFailed) return false;
  if (state_ == State::kBody) return PassBody(data, size);
  ResponseHeadReader::Step step = head_reader_.Take(data, size);
  if (step == ResponseHeadReader::Step::kMore) return true;
  if (step == ResponseHeadReader::Step::kTooLong ||
      !ReadAndRenderResponseHead(head_reader_.head(), http_minor_, &head_, &head_text_)) {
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
// write to the client instead of two keeps a small page in one segment. A
// head that came alone waits for the body bytes written next.
bool ResponseRelay::SendHead(std::string_view body) {
  bool keep_alive =
      head_.content_length.has_value() && keep_alive_allowed_();
  outcome_.status = head_.status;
  outcome_.keep_alive = keep_alive;
  outcome_.answered = true;
  AppendConnectionLine(keep_alive, &head_text_);
  head_.reason = {};  // it pointed into bytes of this write
  state_ = State::kBody;
  head_held_ = true;
  size_t body_size = AdmitBody(body.size());
  if (body_size == 0 && !head_request_ && head_.content_length.value_or(0) > 0) {
    return true;
  }
  return Send(body.substr(0, body_size));
}

bool ResponseRelay::Send(std::string_view body) {
  std::string_view head;
  if (head_held_) head = head_text_;
  head_held_ = false;
  if (!sink_(head, body)) {
    state_ = State::kFailed;
    outcome_.keep_alive = false;
    return false;
  }
  outcome_.body_bytes += body.size();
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
  return Send(std::string_view(data, size));
}

ResponseRelay::Outcome ResponseRelay::Finish() {
  if (state_ == State::kBody && head_held_) Send(std::string_view());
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
