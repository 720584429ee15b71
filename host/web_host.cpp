#include "host/web_host.h"

#include <civetweb.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/http_date.h"
#include "host/request_facts.h"
#include "host/request_route.h"
#include "host/response_relay.h"

namespace zuv {

namespace {

// civetweb keeps a connection open after a handler returns unless the
// request itself asked to close it, and it cannot see the framing of the
// raw bytes that zuvd writes. Marking the request "Connection: close" is
// the one way to make it close; the headers are no longer needed then.
void ForceClose(mg_connection* connection) {
  auto* info = const_cast<mg_request_info*>(mg_get_request_info(connection));
  for (int i = 0; i < info->num_headers; ++i) {
    if (strcasecmp(info->http_headers[i].name, "Connection") == 0) {
      info->http_headers[i].value = "close";
      return;
    }
  }
  int slot = info->num_headers < MG_MAX_HEADERS ? info->num_headers++
                                                : MG_MAX_HEADERS - 1;
  info->http_headers[slot].name = "Connection";
  info->http_headers[slot].value = "close";
}

bool HasToken(const char* header, const char* token) {
  if (header == nullptr) return false;
  std::string_view text(header);
  size_t length = strlen(token);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
      item.remove_prefix(1);
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
      item.remove_suffix(1);
    }
    if (item.size() == length &&
        strncasecmp(item.data(), token, length) == 0) {
      return true;
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return false;
}

bool WriteAll(mg_connection* connection, const char* data, size_t size) {
  while (size > 0) {
    int written = mg_write(connection, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

// Everything about one request while it runs; the extension's callbacks
// reach it through the control block's connection handle.
class WebHost::Request {
 public:
  Request(WebHost* host, mg_connection* connection)
      : host_(host),
        connection_(connection),
        info_(mg_get_request_info(connection)) {}

  // Answers the status that went out.
  int Serve();

 private:
  // What the access log records.
  struct Answer {
    int status = 0;
    uint64_t body_bytes = 0;
  };

  void Route();
  bool CheckHead();
  void ServeFile();
  void ServeExtension();
  void Reply(int status, const std::string& text,
             const std::string& extra_headers = std::string());
  void Log();
  bool ClientWantsKeepAlive() const;
  bool ReadBody(char* buffer, size_t size, size_t* got);

  static uint32_t GetServerVariable(zuv_connection connection,
                                    const char* name, void* buffer,
                                    uint32_t* size);
  static uint32_t WriteClient(zuv_connection connection, const void* data,
                              uint32_t* size, uint32_t flags);
  static uint32_t ReadClient(zuv_connection connection, void* buffer,
                             uint32_t* size);
  static uint32_t ServerSupport(zuv_connection connection, uint32_t service,
                                void* buffer, uint32_t* size,
                                uint32_t* data_type);

  WebHost* host_;
  mg_connection* connection_;
  const mg_request_info* info_;
  RequestFacts facts_;
  uint64_t content_length_ = 0;
  uint64_t body_left_ = 0;  // body bytes not yet read from the client
  ResponseRelay* relay_ = nullptr;
  Answer answer_;
};

bool WebHost::Request::ClientWantsKeepAlive() const {
  if (host_->draining_) return false;
  const char* connection = mg_get_header(connection_, "Connection");
  if (strcmp(info_->http_version, "1.1") == 0) {
    return !HasToken(connection, "close");
  }
  return HasToken(connection, "keep-alive");
}

void WebHost::Request::Reply(int status, const std::string& text,
                             const std::string& extra_headers) {
  bool keep_alive = status < 400 || status == 403 || status == 404 ||
                    status == 405;
  keep_alive = keep_alive && ClientWantsKeepAlive();
  std::string body = text.empty() ? std::string() : text + "\n";
  bool head_only = strcmp(info_->request_method, "HEAD") == 0 ||
                   status == 304;
  std::string head = std::string("HTTP/1.") +
                     (strcmp(info_->http_version, "1.0") == 0 ? "0" : "1") +
                     " " + std::to_string(status) + " " +
                     ReasonPhrase(status) + "\r\n";
  head += "Server: " + std::string(kHostSoftware) + "\r\n";
  head += "Date: " + FormatHttpDate(time(nullptr)) + "\r\n";
  head += extra_headers;
  if (status != 304) {
    head += "Content-Type: text/plain; charset=utf-8\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n"
                     : "Connection: close\r\n\r\n";
  if (!head_only) head += body;
  WriteAll(connection_, head.data(), head.size());
  if (!keep_alive) ForceClose(connection_);
  answer_.status = status;
  answer_.body_bytes = head_only ? 0 : body.size();
}

void WebHost::Request::Log() {
  if (host_->access_log_ == nullptr) return;
  std::string line = std::string(info_->request_method) + " " +
                     facts_.raw_uri;
  if (info_->query_string != nullptr) {
    line += "?";
    line += info_->query_string;
  }
  line += " HTTP/";
  line += info_->http_version;
  host_->access_log_->Write(FormatCommonLogLine(
      info_->remote_addr, time(nullptr), line, answer_.status,
      answer_.body_bytes));
}

// The limits that hold before anything is read or mapped.
bool WebHost::Request::CheckHead() {
  size_t head_bytes = strlen(info_->request_method) + facts_.raw_uri.size() +
                      facts_.query.size() + 16;
  for (int i = 0; i < info_->num_headers; ++i) {
    head_bytes += strlen(info_->http_headers[i].name) +
                  strlen(info_->http_headers[i].value) + 4;
  }
  // civetweb keeps MG_MAX_HEADERS fields and drops any beyond them
  // silently, so a full table means the head may have lost some.
  if (head_bytes > kMaxRequestHeadBytes ||
      info_->num_headers >= MG_MAX_HEADERS) {
    Reply(431, "The request's header fields are too large.");
    return false;
  }
  const char* length_text = nullptr;
  for (int i = 0; i < info_->num_headers; ++i) {
    if (strcasecmp(info_->http_headers[i].name, "Content-Length") != 0) {
      continue;
    }
    if (length_text != nullptr &&
        strcmp(length_text, info_->http_headers[i].value) != 0) {
      Reply(400, "The request has conflicting Content-Length headers.");
      return false;
    }
    length_text = info_->http_headers[i].value;
  }
  if (mg_get_header(connection_, "Transfer-Encoding") != nullptr) {
    Reply(411, "A request body needs a Content-Length.");
    return false;
  }
  content_length_ = info_->content_length > 0
                        ? static_cast<uint64_t>(info_->content_length)
                        : 0;
  if (content_length_ > host_->options_.max_body) {
    Reply(413, "The request body is larger than " +
                   std::to_string(host_->options_.max_body) + " bytes.");
    return false;
  }
  body_left_ = content_length_;
  return true;
}

int WebHost::Request::Serve() {
  Route();
  Log();
  return answer_.status;
}

void WebHost::Request::Route() {
  const char* uri = info_->local_uri_raw != nullptr ? info_->local_uri_raw
                                                     : info_->request_uri;
  facts_.raw_uri = uri != nullptr ? uri : "";
  facts_.query = info_->query_string != nullptr ? info_->query_string : "";
  if (host_->draining_) {
    Reply(503, "The server is shutting down.");
    return;
  }
  if (!CheckHead()) return;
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
  bool folder = found.folder;
  if (folder && facts_.path.back() != '/') {
    // A folder named without its final "/": relative links in its default
    // page would resolve one level too high.
    std::string location = facts_.raw_uri + "/";
    if (!facts_.query.empty()) location += "?" + facts_.query;
    Reply(301, "Moved to " + location, "Location: " + location + "\r\n");
  } else if (folder || facts_.path.back() == '/' ||
             IsExtensionPath(facts_.path)) {
    ServeExtension();
  } else {
    ServeFile();
  }
}

void WebHost::Request::ServeFile() {
  bool head = strcmp(info_->request_method, "HEAD") == 0;
  if (!head && strcmp(info_->request_method, "GET") != 0) {
    Reply(405, "Only GET and HEAD are allowed here.",
          "Allow: GET, HEAD\r\n");
    return;
  }
  int fd = open(facts_.physical_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat file;
  if (fd < 0 || fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
    if (fd >= 0) close(fd);
    Reply(404, "Not found.");
    return;
  }
  std::string modified = FormatHttpDate(file.st_mtime);
  const char* since = mg_get_header(connection_, "If-Modified-Since");
  time_t since_time = 0;
  if (since != nullptr && ParseHttpDate(since, &since_time) &&
      file.st_mtime <= since_time) {
    close(fd);
    Reply(304, std::string(), "Last-Modified: " + modified + "\r\n");
    return;
  }
  bool keep_alive = ClientWantsKeepAlive();
  std::string text = std::string("HTTP/1.") +
                     (strcmp(info_->http_version, "1.0") == 0 ? "0" : "1") +
                     " 200 OK\r\n";
  text += "Server: " + std::string(kHostSoftware) + "\r\n";
  text += "Date: " + FormatHttpDate(time(nullptr)) + "\r\n";
  text += "Last-Modified: " + modified + "\r\n";
  text += "Content-Type: " +
          std::string(mg_get_builtin_mime_type(facts_.physical_path.c_str())) +
          "\r\n";
  text += "Content-Length: " + std::to_string(file.st_size) + "\r\n";
  text += keep_alive ? "Connection: keep-alive\r\n\r\n"
                     : "Connection: close\r\n\r\n";
  answer_.status = 200;
  bool ok = WriteAll(connection_, text.data(), text.size());
  uint64_t left = head ? 0 : static_cast<uint64_t>(file.st_size);
  std::vector<char> buffer(64 * 1024);
  while (ok && left > 0) {
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    size_t size = static_cast<size_t>(got) > left ? left : got;
    ok = WriteAll(connection_, buffer.data(), size);
    if (ok) answer_.body_bytes += size;
    left -= size;
  }
  close(fd);
  // A file that shrank while it was sent leaves the body short.
  if (!keep_alive || left > 0 || !ok) ForceClose(connection_);
}

bool WebHost::Request::ReadBody(char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (size > body_left_) size = static_cast<size_t>(body_left_);
  while (*got < size) {
    int n = mg_read(connection_, buffer + *got, size - *got);
    if (n <= 0) return false;
    *got += static_cast<size_t>(n);
  }
  body_left_ -= *got;
  return true;
}

void WebHost::Request::ServeExtension() {
  facts_.server_software = kHostSoftware;
  facts_.method = info_->request_method;
  facts_.protocol = std::string("HTTP/") + info_->http_version;
  facts_.remote_address = info_->remote_addr;
  facts_.remote_port = info_->remote_port;
  facts_.server_port = info_->server_port;
  facts_.server_address = host_->options_.listen_host;
  facts_.root = host_->root_->Folder();
  facts_.headers.reserve(info_->num_headers);
  for (int i = 0; i < info_->num_headers; ++i) {
    facts_.headers.emplace_back(info_->http_headers[i].name,
                                info_->http_headers[i].value);
  }

  // A client that waits for "100 Continue" sends no body until it sees it.
  const char* expect = mg_get_header(connection_, "Expect");
  if (content_length_ > 0 && expect != nullptr &&
      strcasecmp(expect, "100-continue") == 0 &&
      strcmp(info_->http_version, "1.1") == 0) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    WriteAll(connection_, kContinue, sizeof kContinue - 1);
  }
  std::vector<char> read_ahead(
      content_length_ < kReadAheadBytes ? content_length_ : kReadAheadBytes);
  size_t available = 0;
  if (!ReadBody(read_ahead.data(), read_ahead.size(), &available)) {
    Reply(408, "The request body did not arrive.");
    return;
  }

  bool head = strcmp(info_->request_method, "HEAD") == 0;
  int minor = strcmp(info_->http_version, "1.0") == 0 ? 0 : 1;
  mg_connection* connection = connection_;
  ResponseRelay relay(
      [connection](const char* data, size_t size) {
        return WriteAll(connection, data, size);
      },
      head, minor, [this] { return ClientWantsKeepAlive(); });
  relay_ = &relay;

  const std::string* type = facts_.FindHeader("Content-Type");
  zuv_extension_control_block block;
  memset(&block, 0, sizeof block);
  block.size = sizeof block;
  block.version = ZUV_EXTENSION_INTERFACE_VERSION;
  block.connection = this;
  block.method = facts_.method.c_str();
  block.query_string = facts_.query.c_str();
  block.path_info = facts_.path.c_str();
  block.path_translated = facts_.physical_path.c_str();
  block.content_type = type != nullptr ? type->c_str() : "";
  block.total_bytes = content_length_;
  block.available_bytes = static_cast<uint32_t>(available);
  block.data = reinterpret_cast<const unsigned char*>(read_ahead.data());
  block.get_server_variable = &GetServerVariable;
  block.write_client = &WriteClient;
  block.read_client = &ReadClient;
  block.server_support = &ServerSupport;

  uint32_t status = ZUV_EXTENSION_STATUS_ERROR;
  try {
    status = host_->extension_->HandleRequest(&block);
  } catch (...) {
    status = ZUV_EXTENSION_STATUS_ERROR;
  }
  relay_ = nullptr;
  ResponseRelay::Outcome outcome = relay.Finish();
  if (!outcome.answered) {
    Reply(500, status == ZUV_EXTENSION_STATUS_SUCCESS
                   ? "The extension sent no valid response."
                   : "The extension could not handle the request.");
    return;
  }
  answer_.status = outcome.status;
  answer_.body_bytes = outcome.body_bytes;
  if (!outcome.keep_alive || status != ZUV_EXTENSION_STATUS_SUCCESS) {
    ForceClose(connection_);
  }
}

uint32_t WebHost::Request::GetServerVariable(zuv_connection connection,
                                             const char* name, void* buffer,
                                             uint32_t* size) {
  auto* request = static_cast<Request*>(connection);
  if (request == nullptr || name == nullptr || size == nullptr ||
      (buffer == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  std::string value;
  if (!LookupServerVariable(request->facts_, name, &value)) {
    return ZUV_ERROR_INVALID_INDEX;
  }
  uint64_t needed = value.size() + 1;
  if (needed > UINT32_MAX) return ZUV_ERROR_INVALID_PARAMETER;
  if (*size < needed) {
    *size = static_cast<uint32_t>(needed);
    return ZUV_ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(buffer, value.c_str(), needed);
  *size = static_cast<uint32_t>(needed);
  return ZUV_OK;
}

uint32_t WebHost::Request::WriteClient(zuv_connection connection,
                                       const void* data, uint32_t* size,
                                       uint32_t /*flags*/) {
  auto* request = static_cast<Request*>(connection);
  if (request == nullptr || size == nullptr ||
      (data == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  if (request->relay_ == nullptr ||
      !request->relay_->Write(static_cast<const char*>(data), *size)) {
    return ZUV_ERROR_CONNECTION_FAILED;
  }
  return ZUV_OK;
}

uint32_t WebHost::Request::ReadClient(zuv_connection connection, void* buffer,
                                      uint32_t* size) {
  auto* request = static_cast<Request*>(connection);
  if (request == nullptr || size == nullptr ||
      (buffer == nullptr && *size > 0)) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  size_t got = 0;
  if (!request->ReadBody(static_cast<char*>(buffer), *size, &got)) {
    return ZUV_ERROR_CONNECTION_FAILED;
  }
  *size = static_cast<uint32_t>(got);
  return ZUV_OK;
}

uint32_t WebHost::Request::ServerSupport(zuv_connection connection,
                                         uint32_t service, void* buffer,
                                         uint32_t* size,
                                         uint32_t* /*data_type*/) {
  auto* request = static_cast<Request*>(connection);
  if (request == nullptr || service != ZUV_SERVICE_MAP_URL_TO_PATH ||
      buffer == nullptr || size == nullptr) {
    return ZUV_ERROR_INVALID_PARAMETER;
  }
  const char* text = static_cast<const char*>(buffer);
  size_t length = strnlen(text, *size);
  if (length == *size) return ZUV_ERROR_INVALID_PARAMETER;
  std::string path;
  std::string physical;
  switch (request->host_->root_->Map(std::string_view(text, length), &path,
                                     &physical)) {
    case WebRoot::Outcome::kMalformed:
      return ZUV_ERROR_INVALID_PARAMETER;
    case WebRoot::Outcome::kOutsideRoot:
      return ZUV_ERROR_ACCESS_DENIED;
    case WebRoot::Outcome::kMapped:
      break;
  }
  if (physical.size() + 1 > *size) {
    *size = static_cast<uint32_t>(physical.size() + 1);
    return ZUV_ERROR_INSUFFICIENT_BUFFER;
  }
  memcpy(buffer, physical.c_str(), physical.size() + 1);
  *size = static_cast<uint32_t>(physical.size() + 1);
  return ZUV_OK;
}

WebHost::WebHost(const HostOptions& options, const WebRoot* root,
                 ExtensionLibrary* extension, AccessLog* access_log)
    : options_(options),
      root_(root),
      extension_(extension),
      access_log_(access_log) {}

WebHost::~WebHost() {
  if (context_ != nullptr) Stop();
}

bool WebHost::Start(std::string* error) {
  std::string ports =
      options_.listen_host + ":" + std::to_string(options_.listen_port);
  std::string threads = std::to_string(options_.threads);
  // Civetweb reads the whole head into one buffer per worker; heads up to
  // this size are parsed and then measured against kMaxRequestHeadBytes.
  std::string buffer = std::to_string(4 * kMaxRequestHeadBytes);
  std::string request_timeout = std::to_string(kRequestTimeoutMs);
  std::string idle_timeout = std::to_string(kIdleTimeoutMs);
  const char* settings[] = {
      "listening_ports", ports.c_str(),
      "num_threads", threads.c_str(),
      // Connections beyond the busy workers wait in this queue; beyond it
      // civetweb stops accepting, which bounds the open connections.
      "connection_queue", threads.c_str(),
      "tcp_nodelay", "1",
      "enable_keep_alive", "yes",
      "keep_alive_timeout_ms", idle_timeout.c_str(),
      "request_timeout_ms", request_timeout.c_str(),
      "max_request_size", buffer.c_str(),
      "decode_url", "no",
      "enable_directory_listing", "no",
      nullptr};
  mg_callbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.http_error = &HandleHttpError;
  mg_init_library(0);
  context_ = mg_start(&callbacks, this, settings);
  if (context_ == nullptr) {
    *error = "cannot listen on " + ports;
    mg_exit_library();
    return false;
  }
  mg_set_request_handler(context_, "/", &HandleConnection, this);
  // Without a handler of its own civetweb looks for a ".htpasswd" file
  // beside every request path (a stat per request, and with no document
  // root it would be "/.htpasswd"); zuvd authenticates nobody.
  mg_set_auth_handler(context_, "/", &GrantAccess, nullptr);
  mg_server_port listening[4];
  int count = mg_get_server_ports(context_, 4, listening);
  port_ = count > 0 ? listening[0].port : options_.listen_port;
  return true;
}

void WebHost::Stop() {
  mg_stop(context_);
  context_ = nullptr;
  mg_exit_library();
}

int WebHost::GrantAccess(mg_connection* /*connection*/, void* /*data*/) {
  return 1;
}

// civetweb takes the answer as the status of the request (1..999).
int WebHost::HandleConnection(mg_connection* connection, void* host) {
  return static_cast<WebHost*>(host)->Serve(connection);
}

int WebHost::Serve(mg_connection* connection) {
  ++active_;
  Request request(this, connection);
  int status = request.Serve();
  --active_;
  return status >= 100 ? status : 500;
}

// civetweb answers a head that overflows its buffer with 413; that is a
// header-size problem, answered as such.
int WebHost::HandleHttpError(mg_connection* connection, int status,
                             const char* /*message*/) {
  if (status != 413) return 1;
  std::string body = "The request's header fields are too large.\n";
  std::string answer =
      "HTTP/1.1 431 Request Header Fields Too Large\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  WriteAll(connection, answer.data(), answer.size());
  return 0;
}

}  // namespace zuv
