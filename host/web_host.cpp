#include "host/web_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/client_writer.h"
#include "host/console.h"
#include "host/extension_connection.h"
#include "host/file_conditions.h"
#include "host/http_date.h"
#include "host/request_body.h"
#include "host/request_facts.h"
#include "host/request_route.h"
#include "host/response_relay.h"

namespace zuv {

namespace {

bool IsMethod(const std::string& method, const char* name) {
  return method == name;
}

// A response whose framing the extension got wrong is reported on the
// console, at most once a minute.
std::atomic<int64_t> last_framing_warning{-60};
void WarnFraming(const std::string& path, const char* what) {
  int64_t now = time(nullptr);
  int64_t before = last_framing_warning.load();
  // The limit is shared by all paths and both kinds of warning. When several workers pass the time
  // test together, the exchange succeeds for one of them and the others drop their warning.
  if (now - before < 60 ||
      !last_framing_warning.compare_exchange_strong(before, now)) {
    return;
  }
  std::string shown = path;
  for (char& c : shown) {
    // The path is already percent-decoded, so "%0A" arrives here as a real line break and would
    // split the console line. Without the cast, bytes from 0x80 up could be negative where char is
    // signed, and UTF-8 names would turn into question marks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  Console::Warn("zuvd: the response to " + shown + " " + what);
}

}  // namespace

// Everything about one request while it runs; the extension's callbacks
// reach it through the control block's connection handle.
class WebHost::Request : public ExtensionConnection {
 public:
  // The option timeouts are in seconds, hence the factors of 1000. The writer gets the
  // connection's own output buffer, which outlives this object, so that the loop can go on with it
  // after the request.
  Request(WebHost* host, Connection* connection)
      : ExtensionConnection(host->root_),
        host_(host),
        connection_(connection),
        writer_(connection->fd, host->options_.send_timeout * 1000,
                kMaxPendingOutput, &connection->output),
        body_(connection, host->options_.body_timeout * 1000) {}

  // Serves the request whose head is at the start of the connection's
  // input, and sets the connection's next step.
  void Serve(size_t head_end);

 private:
  // What the access log records.
  struct Answer {
    int status = 0;
    uint64_t body_bytes = 0;
  };

  void Route();
  bool CheckBodyLimits();
  void ServeOptionsAsterisk();
  void ServeFile();
  void SendFile(int fd, uint64_t first, uint64_t length);
  void ServeExtension();
  void FillFacts();
  bool ReadAhead(std::vector<char>* read_ahead);
  void SendContinue();
  void Reply(int status, const std::string& text,
             const std::string& extra_headers = std::string());
  void Finish();
  void Log();
  bool ClientWantsKeepAlive() const;
  bool HeadOnly() const { return IsMethod(head_.method, "HEAD"); }

  bool LookupVariable(const char* name, std::string* scratch,
                      std::string_view* value) const override;
  bool WriteResponse(const char* data, size_t size) override;
  bool ReadBody(char* buffer, size_t size, size_t* got) override;

  WebHost* host_;
  Connection* connection_;
  ClientWriter writer_;
  RequestBody body_;
  RequestHead head_;
  std::string request_line_;  // for the access log
  RequestFacts facts_;
  bool keep_alive_ = false;    // the response said keep-alive
  bool continue_sent_ = false;
  bool body_refused_ = false;  // a limit refused the body: never read it
  bool abort_ = false;         // the response was cut short: close at once
  // Set only while HandleRequest runs; it points to a local of ServeExtension.
  ResponseRelay* relay_ = nullptr;
  Answer answer_;
};

// Reads draining_ anew at each call, so a drain that begins while a request runs still closes its
// connection if the response head is not yet decided.
bool WebHost::Request::ClientWantsKeepAlive() const {
  return !host_->draining_ && head_.keep_alive_asked;
}

void WebHost::Request::Reply(int status, const std::string& text,
                             const std::string& extra_headers) {
  // Errors that say nothing bad about the stream keep the connection; others, such as 400, 408,
  // 413, 500 and 503, close it whatever the client asked. This overwrites keep_alive_, so a caller
  // that wants to force a close clears head_.keep_alive_asked first.
  keep_alive_ = (status < 400 || status == 403 || status == 404 ||
                 status == 405 || status == 416) &&
                ClientWantsKeepAlive();
  bool head_only = HeadOnly() || status == 304;
  std::string response = PlainResponse(status, head_.minor, text,
                                       keep_alive_, head_only, extra_headers);
  writer_.Write(response.data(), response.size());
  answer_.status = status;
  // "Not found." has ten characters and is logged as 11 bytes; for HEAD or a 304 the log shows 0.
  answer_.body_bytes = head_only || text.empty() ? 0 : text.size() + 1;
}

// Runs after Finish, so the time is that of the end of the worker's part. Bytes of a file that the
// loop has yet to send are already counted.
void WebHost::Request::Log() {
  if (host_->access_log_ == nullptr) return;
  host_->access_log_->Write(FormatCommonLogLine(
      connection_->remote_address, time(nullptr), request_line_,
      answer_.status, answer_.body_bytes));
}

// The head is cut off the input before anything else, so that what remains there starts with the
// body, or with the next request when there is none. body_ reads from the same connection and
// relies on this.
void WebHost::Request::Serve(size_t head_end) {
  std::string head_text = connection_->input.substr(0, head_end);
  connection_->input.erase(0, head_end);
  size_t line_end = head_text.find("\r\n");
  // Taken before parsing, so that a refused request also appears in the log with its request line.
  request_line_ = head_text.substr(0, line_end);
  std::string reason;
  int refusal = connection_->parser.ParseHead(head_text, &head_, &reason);
  if (refusal != 0) {
    // After a head that could not be parsed, nobody knows where the next request starts. Clearing
    // the wish here closes the connection even for a status that Reply would otherwise keep open.
    head_.keep_alive_asked = false;
    body_refused_ = true;
    Reply(refusal, reason);
  } else if (host_->draining_) {
    body_refused_ = true;
    Reply(503, "The server is shutting down.");
  } else if (CheckBodyLimits()) {
    Route();
  }
  Finish();
  Log();
}

// After the response: the connection stays open only when the response
// said so and the body was read (or can be read and dropped quickly).
void WebHost::Request::Finish() {
  using Next = Connection::Next;
  writer_.Compact();
  Next next = keep_alive_ ? Next::kKeepAlive : Next::kClose;
  if (writer_.failed() || abort_) {
    next = Next::kAbort;
  } else if (next == Next::kKeepAlive && !body_.Complete()) {
    // A client that waits for "100 Continue" sends no body unless it saw
    // it; one that did not wait must have its body read past.
    bool skippable = !body_refused_ &&
                     (!head_.expect_continue || continue_sent_) &&
                     (head_.chunked ||
                      head_.content_length.value_or(0) <= kMaxSkippedBody);
    // With keep-alive, an unread body of 10 bytes is read past and the connection stays; one of
    // 70000 bytes is over the 65536 allowed, so the connection closes without reading it. A
    // chunked body has no length to test beforehand, so only the limit given to Skip holds for it.
    if (!skippable || !body_.Skip(kMaxSkippedBody)) next = Next::kClose;
  }
  // Bytes after a response that closes the connection are never served.
  if (next != Next::kKeepAlive) connection_->input.clear();
  connection_->next = next;
}

// The limits that hold before anything is read or mapped.
bool WebHost::Request::CheckBodyLimits() {
  // A body of exactly max_body bytes passes. A chunked body has no length yet and passes as 0; its
  // limit is applied in ServeExtension while it is spooled.
  if (head_.content_length.value_or(0) > host_->options_.max_body) {
    body_refused_ = true;
    head_.keep_alive_asked = false;
    Reply(413, "The request body is larger than " +
                   std::to_string(host_->options_.max_body) + " bytes.");
    return false;
  }
  return true;
}

void WebHost::Request::Route() {
  if (head_.path == "*") {
    ServeOptionsAsterisk();
    return;
  }
  facts_.raw_uri = head_.path;
  facts_.query = head_.query;
  WebRoot::Found found;
  switch (host_->root_->Map(facts_.raw_uri, &facts_.path,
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
  bool folder = found.folder;
  if (folder && facts_.path.back() != '/') {
    // A folder named without its final "/": relative links in its default
    // page would resolve one level too high. The location starts with one
    // "/" only: "//x/" would name another host.
    std::string location = facts_.raw_uri;
    size_t slashes = location.find_first_not_of('/');
    if (slashes != std::string::npos && slashes > 1) {
      location.erase(0, slashes - 1);
    }
    location += "/";
    if (!facts_.query.empty()) location += "?" + facts_.query;
    Reply(301, "Moved to " + location, "Location: " + location + "\r\n");
  } else if (folder || facts_.path.back() == '/' ||
             IsExtensionPath(facts_.path)) {
    ServeExtension();
  } else {
    ServeFile();
  }
}

void WebHost::Request::ServeOptionsAsterisk() {
  Reply(200, std::string(), "Allow: GET, HEAD, POST, OPTIONS\r\n");
}

// Everything sent is taken from one open descriptor, so size, validators and bytes belong to the
// same file even if the name is replaced meanwhile. Each return before SendFile has to close it;
// SendFile takes it over.
void WebHost::Request::ServeFile() {
  bool head = HeadOnly();
  if (!head && !IsMethod(head_.method, "GET")) {
    Reply(405, "Only GET and HEAD are allowed here.",
          "Allow: GET, HEAD\r\n");
    return;
  }
  // O_NONBLOCK: opening a FIFO would otherwise hold the worker until a
  // writer came; it changes nothing for the regular files served.
  int fd = open(facts_.physical_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat file;
  // Opening a folder for reading succeeds on Linux, so the type must be checked too. A file that
  // may not be read is answered like a missing one.
  if (fd < 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    if (fd >= 0) close(fd);
    Reply(404, "Not found.");
    return;
  }
  uint64_t size = static_cast<uint64_t>(file.st_size);
  std::string modified = FormatHttpDate(file.st_mtime);
  std::string tag = FileEntityTag(size, file.st_mtim.tv_sec,
                                  file.st_mtim.tv_nsec);
  std::string validators =
      "Last-Modified: " + modified + "\r\nETag: " + tag + "\r\n";
  const std::string* none_match = head_.FindHeader("If-None-Match");
  const std::string* since = head_.FindHeader("If-Modified-Since");
  time_t since_time = 0;
  // If-None-Match decides alone when present, even if it does not match. Otherwise the date is
  // compared in whole seconds: a file changed at second 1000 gives 304 for a date of 1000 and the
  // full file for 999. A date that does not parse is ignored.
  bool not_modified =
      none_match != nullptr
          ? NoneMatchHits(*none_match, tag)
          : since != nullptr && ParseHttpDate(*since, &since_time) &&
                file.st_mtime <= since_time;
  if (not_modified) {
    close(fd);
    Reply(304, std::string(), validators);
    return;
  }
  // For an empty file size - 1 would wrap round to the largest uint64_t.
  ByteRange range{0, size == 0 ? 0 : size - 1};
  RangeOutcome outcome = RangeOutcome::kWhole;
  const std::string* range_header = head_.FindHeader("Range");
  const std::string* if_range = head_.FindHeader("If-Range");
  // If-Range must equal the current tag or date exactly. Otherwise the client holds a part of
  // another version, and gets the whole file with 200 instead of a piece that would not fit. HEAD
  // ignores ranges altogether.
  if (range_header != nullptr && !head &&
      (if_range == nullptr || *if_range == tag || *if_range == modified)) {
    outcome = ParseByteRange(*range_header, size, &range);
  }
  if (outcome == RangeOutcome::kUnsatisfiable) {
    close(fd);
    Reply(416, "The requested range is not satisfiable.",
          "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    return;
  }
  bool partial = outcome == RangeOutcome::kPartial;
  // Both ends are inclusive: first 0 and last 99 make 100 bytes.
  uint64_t length = partial ? range.last - range.first + 1 : size;
  // Decided once and kept, so that the Connection header sent below and the step chosen in Finish
  // agree even if a drain begins in between.
  keep_alive_ = ClientWantsKeepAlive();
  std::string text = head_.minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ";
  text += partial ? "206 Partial Content\r\n" : "200 OK\r\n";
  text += "Server: " + std::string(kHostSoftware) + "\r\n";
  text += "Date: " + FormatHttpDate(time(nullptr)) + "\r\n";
  text += validators;
  text += "Accept-Ranges: bytes\r\n";
  text += "Content-Type: " + host_->mime_types_->TypeOf(facts_.path) + "\r\n";
  if (partial) {
    text += "Content-Range: bytes " + std::to_string(range.first) + "-" +
            std::to_string(range.last) + "/" + std::to_string(size) + "\r\n";
  }
  text += "Content-Length: " + std::to_string(length) + "\r\n";
  text += keep_alive_ ? "Connection: keep-alive\r\n\r\n"
                      : "Connection: close\r\n\r\n";
  answer_.status = partial ? 206 : 200;
  writer_.Write(text.data(), text.size());
  // HEAD gets the same Content-Length as GET would, but no body. After a failed write, Finish
  // aborts the connection.
  if (head || length == 0 || writer_.failed()) {
    close(fd);
    return;
  }
  SendFile(fd, range.first, length);
}

// Sends what the socket takes now; the rest of the file goes to the loop,
// so that a slow reader holds no worker.
void WebHost::Request::SendFile(int fd, uint64_t first, uint64_t length) {
  off_t offset = static_cast<off_t>(first);
  off_t end = static_cast<off_t>(first + length);
  answer_.body_bytes = length;
  // File bytes must follow the head: while a part of the head is still pending in the writer
  // nothing is sent here, and the whole range is left to the loop. sendfile itself moves offset
  // forward by what it sent.
  while (!writer_.has_pending() && offset < end) {
    ssize_t sent = sendfile(connection_->fd, fd, &offset,
                            static_cast<size_t>(end - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Content-Length has already promised more bytes, so no other answer is possible; abort_ makes
    // Finish cut the connection, which shows the client that the body is incomplete.
    if (sent <= 0) {  // gone, or the file shrank: the body would be short
      close(fd);
      abort_ = true;
      return;
    }
  }
  if (offset >= end) {
    close(fd);
    return;
  }
  // The connection owns the descriptor from here on. The values are positions in the file, not
  // counts: a range of 1000 bytes from 500 with 300 sent leaves 800 and 1500.
  connection_->file_fd = fd;
  connection_->file_offset = offset;
  connection_->file_end = end;
}

// Adds to the URI, query and paths that Route has already stored, so it must run after the
// mapping.
void WebHost::Request::FillFacts() {
  facts_.server_software = kHostSoftware;
  facts_.method = head_.method;
  facts_.protocol = head_.minor == 0 ? "HTTP/1.0" : "HTTP/1.1";
  facts_.remote_address = connection_->remote_address;
  facts_.remote_port = connection_->remote_port;
  facts_.server_port = connection_->server_port;
  facts_.server_address = host_->options_.listen_host;
  facts_.root = host_->root_->Folder();
  facts_.headers = head_.headers;
  if (!head_.authority.empty()) {
    // An absolute-form target names the host; its Host header is ignored
    // (RFC 9112, 3.2.2).
    bool replaced = false;
    // Each Host header present is replaced, whatever its case, and one is added if there is none.
    // Only the extension's list changes; head_ keeps what the client sent.
    for (auto& [name, value] : facts_.headers) {
      if (strcasecmp(name.c_str(), "Host") == 0) {
        value = head_.authority;
        replaced = true;
      }
    }
    if (!replaced) facts_.headers.emplace_back("Host", head_.authority);
  }
  if (head_.content_length) facts_.content_length = *head_.content_length;
}

// Called before every place that reads the body for the extension; continue_sent_ makes repeated
// calls harmless.
void WebHost::Request::SendContinue() {
  if (!head_.expect_continue || continue_sent_ || !head_.HasBody()) return;
  // Set even when the body is already arriving and no interim response goes out: Finish takes it
  // to mean that the client is sending its body, which may then be skipped.
  continue_sent_ = true;
  if (!connection_->input.empty()) return;  // the body is already coming
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  writer_.Write(kContinue, sizeof kContinue - 1);
  // Has to leave before the worker starts to wait for the body, or client and worker would wait
  // for each other.
  writer_.Flush();
}

// Takes the start of the body, up to 48 KiB: of 1000 bytes all are read, of 100000 the first
// 49152. The extension gets the rest through ReadBody. With no body it returns before any 100
// Continue is sent.
bool WebHost::Request::ReadAhead(std::vector<char>* read_ahead) {
  uint64_t total = facts_.content_length.value_or(0);
  read_ahead->resize(total < kReadAheadBytes ? total : kReadAheadBytes);
  if (read_ahead->empty()) return true;
  SendContinue();
  size_t got = 0;
  // A short read is a failure, because the control block states the full size of the buffer.
  return body_.Read(read_ahead->data(), read_ahead->size(), &got) &&
         got == read_ahead->size();
}

void WebHost::Request::ServeExtension() {
  FillFacts();
  if (head_.chunked) {
    // The extension learns a body's length before it runs: a chunked body
    // is read whole first.
    SendContinue();
    uint64_t length = 0;
    switch (body_.Spool(host_->options_.max_body, &length)) {
      case RequestBody::Spooled::kDone:
        // From here on the body looks to the extension as if it had come with a Content-Length.
        facts_.content_length = length;
        break;
      case RequestBody::Spooled::kTooLarge:
        // The rest of the body is still on its way in, so the connection cannot be used for
        // another request.
        body_refused_ = true;
        head_.keep_alive_asked = false;
        Reply(413, "The request body is larger than " +
                       std::to_string(host_->options_.max_body) + " bytes.");
        return;
      case RequestBody::Spooled::kFailed:
        body_refused_ = true;
        head_.keep_alive_asked = false;
        Reply(400, "The request body did not arrive whole.");
        return;
    }
  }
  std::vector<char> read_ahead;
  if (!ReadAhead(&read_ahead)) {
    body_refused_ = true;
    head_.keep_alive_asked = false;
    Reply(408, "The request body did not arrive.");
    return;
  }

  // Keep-alive is passed as a function rather than a value, so that a drain that begins while the
  // extension runs is still seen when the relay asks.
  ResponseRelay relay(
      [this](std::string_view first, std::string_view second) {
        return writer_.Write(first, second);
      },
      HeadOnly(), head_.minor, [this] { return ClientWantsKeepAlive(); });
  relay_ = &relay;

  zuv_extension_control_block block;
  FillControlBlock(facts_, head_.FindHeader("Content-Type"),
                   facts_.content_length.value_or(0), read_ahead.data(),
                   read_ahead.size(), &block);

  uint32_t status = ZUV_EXTENSION_STATUS_ERROR;
  // An exception that got past this point would skip Finish, Log and GiveBack, and the connection
  // would not return to its loop. It is treated like an error status.
  try {
    status = host_->extension_->HandleRequest(&block);
  } catch (...) {
    status = ZUV_EXTENSION_STATUS_ERROR;
  }
  // Cleared before the relay is finished, so that a later WriteResponse returns false and does not
  // reach an object that ends with this function.
  relay_ = nullptr;
  ResponseRelay::Outcome outcome = relay.Finish();
  if (outcome.framing_refused) {
    WarnFraming(facts_.path,
                "had a Transfer-Encoding or an unclear Content-Length; "
                "answered 500 instead");
    Reply(500, "The extension sent a response with conflicting framing "
               "headers.");
    keep_alive_ = false;
    return;
  }
  // Nothing valid was relayed, so a complete plain response can still be sent; the text tells an
  // extension that reported success from one that failed.
  if (!outcome.answered) {
    Reply(500, status == ZUV_EXTENSION_STATUS_SUCCESS
                   ? "The extension sent no valid response."
                   : "The extension could not handle the request.");
    return;
  }
  if (outcome.body_mismatch) {
    WarnFraming(facts_.path,
                "did not match its Content-Length; the connection was "
                "closed after it");
  }
  answer_.status = outcome.status;
  answer_.body_bytes = outcome.body_bytes;
  // An error status after a response was relayed cannot change that response any more; it only
  // closes the connection afterwards.
  keep_alive_ = outcome.keep_alive && status == ZUV_EXTENSION_STATUS_SUCCESS;
}

bool WebHost::Request::LookupVariable(const char* name, std::string* scratch,
                                     std::string_view* value) const {
  return FindServerVariable(facts_, name, scratch, value);
}

bool WebHost::Request::WriteResponse(const char* data, size_t size) {
  return relay_ != nullptr && relay_->Write(data, size);
}

// Continues where ReadAhead stopped, since both read through body_: of a body of 100000 bytes,
// 50848 are left for these calls.
bool WebHost::Request::ReadBody(char* buffer, size_t size, size_t* got) {
  SendContinue();
  return body_.Read(buffer, size, got);
}

WebHost::WebHost(const HostOptions& options, const WebRoot* root,
                 ExtensionLibrary* extension, AccessLog* access_log,
                 const MimeTypes* mime_types)
    : options_(options),
      root_(root),
      extension_(extension),
      access_log_(access_log),
      mime_types_(mime_types) {}

WebHost::~WebHost() {
  // workers_ is null before Start and after Stop, so this stops only a host that is still up,
  // including one whose Start failed halfway.
  if (workers_ != nullptr) Stop(0);
}

bool WebHost::Start(int listen_fd, int port, std::string* error) {
  port_ = port;
  workers_ = std::make_unique<WorkerPool>();
  // The loops' own threads, and the spare ones that take over loops whose
  // thread serves a long request.
  if (!workers_->Start(options_.event_loops + options_.threads, error)) {
    return false;
  }
  EventLoop::Settings settings;
  settings.max_head_bytes = options_.max_header_bytes;
  settings.header_timeout_ms = options_.header_timeout * 1000;
  settings.idle_timeout_ms = options_.idle_timeout * 1000;
  settings.send_timeout_ms = options_.send_timeout * 1000;
  settings.max_connections = options_.max_connections;
  settings.server_port = port;
  settings.spin_us = options_.spin_us;
  for (int i = 0; i < options_.event_loops; ++i) {
    loops_.push_back(std::make_unique<EventLoop>(
        listen_fd, settings, &shared_,
        [this](Connection* connection) { Serve(connection); }));
    if (!loops_.back()->Start(error)) return false;
    shared_.loops.push_back(loops_.back().get());
  }
  for (auto& loop : loops_) {
    EventLoop* raw = loop.get();
    raw->ExpectRunner();
    workers_->Submit([raw] { raw->Run(0); });
  }
  watcher_ = std::thread([this] { WatchLoops(); });
  return true;
}

// A request may wait for a database, a slow client or a slow module: after
// kServeHereBudget its loop goes on on a spare thread, so that the loop's
// other connections wait at most about that long.
void WebHost::WatchLoops() {
  std::unique_lock<std::mutex> lock(watcher_mutex_);
  while (!watcher_stopping_) {
    watcher_wake_.wait_for(lock, kWatchInterval);
    auto limit = Connection::Clock::now() - kServeHereBudget;
    for (auto& loop : loops_) {
      uint64_t epoch = 0;
      EventLoop* raw = loop.get();
      if (raw->TakeOverIfServingSince(limit, &epoch) &&
          !workers_->Submit([raw, epoch] { raw->Run(epoch); })) {
        WarnNoSpareThread();
      }
    }
  }
}

// Every spare thread serves a long request: the connections of a loop wait
// until one is free. Said at most once a minute.
void WebHost::WarnNoSpareThread() {
  auto now = Connection::Clock::now();
  if (now - last_spare_warning_ < std::chrono::minutes(1) &&
      last_spare_warning_ != Connection::Clock::time_point()) {
    return;
  }
  last_spare_warning_ = now;
  Console::Warn("zuvd: every spare thread (" +
                std::to_string(options_.threads) +
                ", --threads) serves a long request; the connections of a "
                "loop wait until one is free");
}

void WebHost::BeginDrain() {
  // Set before the loops are told, so that a request handed over in between is already answered
  // with 503.
  draining_ = true;
  for (auto& loop : loops_) loop->BeginDrain();
}

int WebHost::ActiveRequests() const {
  int serving = 0;
  for (const auto& loop : loops_) serving += loop->Serving();
  return serving;
}

int WebHost::Busy() const {
  int busy = ActiveRequests();
  for (const auto& loop : loops_) busy += loop->Writing();
  return busy;
}

bool WebHost::Stop(int wait_ms) {
  if (watcher_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(watcher_mutex_);
      watcher_stopping_ = true;
    }
    watcher_wake_.notify_all();
    watcher_.join();
  }
  auto deadline =
      Connection::Clock::now() + std::chrono::milliseconds(wait_ms);
  for (auto& loop : loops_) loop->BeginStop();
  bool stopped = true;
  for (auto& loop : loops_) stopped = loop->AwaitStopped(deadline) && stopped;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Connection::Clock::now());
  stopped = workers_->Stop(std::max<int>(0, static_cast<int>(left.count()))) &&
            stopped;
  for (auto& loop : loops_) {
    if (loop->AwaitStopped(Connection::Clock::now())) {
      loop->Stop();
    } else {
      // A request that never ended still runs on it: leave it alone.
      loop.release();
    }
  }
  loops_.clear();
  shared_.loops.clear();
  workers_.reset();
  return stopped;
}

void WebHost::Serve(Connection* connection) {
  for (;;) {
    size_t end = FindRequestHeadEnd(connection->input);
    if (end == std::string::npos || end > options_.max_header_bytes) break;
    Request request(this, connection);
    request.Serve(end);
    ++connection->served;
    // A pipelined request that is already here is served at once, unless
    // the loop has the rest of this response to write first.
    if (connection->next != Connection::Next::kKeepAlive ||
        connection->HasOutput()) {
      break;
    }
  }
  connection->loop->GiveBack(connection);
}

}  // namespace zuv
