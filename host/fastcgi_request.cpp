#include "host/fastcgi_request.h"

#include <fcgiapp.h>
#include <strings.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "host/fastcgi_response.h"
#include "host/plain_response.h"
#include "host/request_route.h"

namespace zuv {

namespace {

// FCGX_PutStr counts in int, so larger sizes go out in pieces of at most 1 GiB: 2.5 GiB takes
// three calls. A short count means the stream failed, and the rest is not tried.
bool WriteAll(FCGX_Stream* out, const char* data, size_t size) {
  while (size > 0) {
    int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    if (FCGX_PutStr(data, chunk, out) != chunk) return false;
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

}  // namespace

// The parameters are moved in and setting is copied, but the streams, the web root and the
// extension are only borrowed: they must outlive this object.
FastCgiRequest::FastCgiRequest(FastCgiParams params, FCGX_Stream* in,
                               FCGX_Stream* out, const Setting& setting)
    : ExtensionConnection(setting.root),
      params_(std::move(params)), in_(in), out_(out), setting_(setting) {}

FastCgiRequest::Answer FastCgiRequest::Serve() {
  params_.FillFacts(&facts_);
  facts_.server_software = kHostSoftware;
  facts_.root = setting_.root->Folder();
  Route();
  return answer_;
}

// Reads facts_, which Serve fills, so call it after Serve.
std::string FastCgiRequest::RequestLine() const {
  std::string line = facts_.method + " " + facts_.raw_uri;
  if (!facts_.query.empty()) line += "?" + facts_.query;
  return line + " " + facts_.protocol;
}

// Writes a whole answer straight to out_, past FastCgiResponse, so it may be used only while
// nothing else has gone out. Each line in extra_headers must bring its own "\r\n".
void FastCgiRequest::Reply(int status, const std::string& text,
                           const std::string& extra_headers) {
  std::string body = text.empty() ? std::string() : text + "\n";
  bool head_only = facts_.method == "HEAD";
  std::string head = "Status: " + std::to_string(status) + " " +
                     ReasonPhrase(status) + "\r\n";
  head += extra_headers;
  head += "Content-Type: text/plain; charset=utf-8\r\n";
  // The length is that of the body a GET would get, even for HEAD: "Not found." with its newline
  // gives 11, while body_bytes is logged as 0.
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!head_only) head += body;
  if (!WriteAll(out_, head.data(), head.size())) {
    answer_.close_connection = true;
  }
  answer_.status = status;
  answer_.body_bytes = head_only ? 0 : body.size();
  // Body records not read yet would stand before the next request's on a
  // kept connection.
  if (!body_known_ || body_left_ > 0 || setting_.draining) {
    // Refusals sent before CheckBody accepts a length leave body_left_ at 0 although a body may be
    // waiting; body_known_ covers that case.
    answer_.close_connection = true;
  }
}

// The length the peer announced; the web server in front has already
// checked it against what it read.
bool FastCgiRequest::CheckBody() {
  const std::string* length = params_.Find("CONTENT_LENGTH");
  content_length_ = 0;
  if (length != nullptr && !length->empty()) {
    // The number must fill the whole text: "12x" stops early, "-1" does not parse, and a value
    // past 64 bits reports an error. A missing or empty parameter counts as length 0.
    auto [end, ec] = std::from_chars(
        length->data(), length->data() + length->size(), content_length_);
    if (ec != std::errc() || end != length->data() + length->size()) {
      Reply(400, "The request's Content-Length is not valid.");
      return false;
    }
  }
  // A body of exactly max_body bytes still passes.
  if (content_length_ > setting_.max_body) {
    Reply(413, "The request body is larger than " +
                   std::to_string(setting_.max_body) + " bytes.");
    return false;
  }
  body_left_ = content_length_;
  body_known_ = true;
  if (length != nullptr && !length->empty()) facts_.content_length = content_length_;
  return true;
}

void FastCgiRequest::Route() {
  if (setting_.draining) {
    Reply(503, "The server is shutting down.");
    return;
  }
  if (facts_.method.empty() || facts_.raw_uri.empty()) {
    Reply(400, "The request has no method or path.");
    return;
  }
  if (!CheckBody()) return;
  WebRoot::Found found;
  switch (setting_.root->Map(facts_.raw_uri, &facts_.path,
                             &facts_.physical_path, &found)) {
    case WebRoot::Outcome::kMalformed:
      Reply(400, "The request path is not valid.");
      return;
    case WebRoot::Outcome::kOutsideRoot:
      Reply(403, "Forbidden.");
      return;
    case WebRoot::Outcome::kMapped:
      break;
  }
  facts_.path_facts = found.plain ? PathFacts(found.info) : zuv_path_facts{};
  if (found.folder && facts_.path.back() != '/') {
    // A folder named without its final "/": relative links in its default
    // page would resolve one level too high.
    std::string location = facts_.raw_uri + "/";
    if (!facts_.query.empty()) location += "?" + facts_.query;
    Reply(301, "Moved to " + location, "Location: " + location + "\r\n");
  } else if (found.folder || facts_.path.back() == '/' ||
             IsExtensionPath(facts_.path)) {
    ServeExtension();
  } else {
    // Plain files are the web server's to serve.
    Reply(404, "Not found.");
  }
}

// Fills the buffer or takes what is left of the body, whichever is less. With 10 bytes left and
// room for 4096 it answers true with 10, and the next call true with 0. False means the stream
// ended before the announced length.
bool FastCgiRequest::ReadBody(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (size > body_left_) size = static_cast<size_t>(body_left_);
  while (*got < size) {
    size_t want = size - *got;
    int chunk = want > (1u << 30) ? (1 << 30) : static_cast<int>(want);
    int n = FCGX_GetStr(buffer + *got, chunk, in_);
    if (n <= 0) break;
    *got += static_cast<size_t>(n);
  }
  body_left_ -= *got;
  return *got == size;
}

void FastCgiRequest::ServeExtension() {
  // A body of 100000 bytes has 49152 read here and leaves 50848 for ReadBody calls from the
  // extension. An empty body never touches the stream.
  std::vector<char> read_ahead(
      content_length_ < kReadAheadBytes ? content_length_ : kReadAheadBytes);
  size_t available = 0;
  if (!ReadBody(read_ahead.data(), read_ahead.size(), &available)) {
    Reply(408, "The request body did not arrive.");
    return;
  }
  FCGX_Stream* out = out_;
  FastCgiResponse response(
      [out](const char* data, size_t size) {
        return WriteAll(out, data, size);
      },
      facts_.method == "HEAD");
  // Points at a local object, so it is valid only while the extension runs. It is cleared right
  // after the call, and WriteResponse then answers false.
  response_ = &response;

  zuv_extension_control_block block;
  FillControlBlock(facts_, facts_.FindHeader("Content-Type"), content_length_,
                   read_ahead.data(), available, &block);

  uint32_t status = ZUV_EXTENSION_STATUS_ERROR;
  try {
    // An exception must not unwind into the worker; it counts as a failed request.
    status = setting_.extension->HandleRequest(&block);
  } catch (...) {
    status = ZUV_EXTENSION_STATUS_ERROR;
  }
  response_ = nullptr;
  FastCgiResponse::Outcome outcome = response.Finish();
  // Without a valid head nothing has reached the peer, so a complete 500 can still be sent.
  if (!outcome.answered) {
    answer_.close_connection = true;
    Reply(500, status == ZUV_EXTENSION_STATUS_SUCCESS
                   ? "The extension sent no valid response."
                   : "The extension could not handle the request.");
    return;
  }
  answer_.status = outcome.status;
  answer_.body_bytes = outcome.body_bytes;
  // A body cut short or a failed request leaves the peer unsure where this
  // response ends, and body records the extension did not read would stand
  // before the next request's: the connection starts afresh.
  if (!outcome.complete || status != ZUV_EXTENSION_STATUS_SUCCESS ||
      body_left_ > 0) {
    // Draining needs no test here, unlike in Reply: Route has already turned such requests away.
    answer_.close_connection = true;
  }
}

bool FastCgiRequest::LookupVariable(const char* name, std::string* scratch,
                                    std::string_view* value) const {
  if (params_.LookupOverride(name, scratch)) {
    *value = *scratch;
    return true;
  }
  return FindServerVariable(facts_, name, scratch, value);
}

bool FastCgiRequest::WriteResponse(const char* data, size_t size) {
  return response_ != nullptr && response_->Write(data, size);
}

}  // namespace zuv
