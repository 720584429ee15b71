// WebHost: zuvd's HTTP/1.1 server. civetweb accepts connections and runs a
// pool of worker threads; each request runs wholly on one worker, which
// serves a file itself or hands the request to the extension.
// Start, BeginDrain, WaitIdle and Stop are called from the main thread only.

#ifndef ZUV_HOST_WEB_HOST_H_
#define ZUV_HOST_WEB_HOST_H_

#include <atomic>
#include <string>

#include "host/access_log.h"
#include "host/extension_library.h"
#include "host/host_options.h"
#include "host/web_root.h"

struct mg_context;
struct mg_connection;

namespace zuv {

inline constexpr const char* kHostSoftware = "zuvd/0.1.0";

class WebHost {
 public:
  // Limits that are not options.
  static constexpr size_t kMaxRequestHeadBytes = 16 * 1024;  // else 431
  static constexpr size_t kReadAheadBytes = 48 * 1024;  // body read before
                                                        // the extension runs
  static constexpr int kRequestTimeoutMs = 30000;  // head, body, each write
  static constexpr int kIdleTimeoutMs = 5000;      // between requests

  // The objects must outlive the host. access_log may be null.
  WebHost(const HostOptions& options, const WebRoot* root,
          ExtensionLibrary* extension, AccessLog* access_log);
  ~WebHost();

  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Starts listening and the workers. Answers false and sets *error when the
  // address cannot be bound.
  bool Start(std::string* error);

  // The port listened on (useful when the options asked for port 0).
  int Port() const { return port_; }

  // From now on requests are answered 503 and every connection is closed
  // after its response; requests already running go on.
  void BeginDrain() { draining_ = true; }

  // Number of requests running now.
  int ActiveRequests() const { return active_; }

  // Stops listening, closes idle connections and joins the workers.
  // REQUIRES: Start succeeded.
  void Stop();

 private:
  class Request;

  static int GrantAccess(mg_connection* connection, void* data);
  static int HandleConnection(mg_connection* connection, void* host);
  static int HandleHttpError(mg_connection* connection, int status,
                             const char* message);
  int Serve(mg_connection* connection);

  const HostOptions& options_;
  const WebRoot* root_;
  ExtensionLibrary* extension_;
  AccessLog* access_log_;
  mg_context* context_ = nullptr;
  int port_ = 0;
  std::atomic<bool> draining_{false};
  std::atomic<int> active_{0};
};

}  // namespace zuv

#endif  // ZUV_HOST_WEB_HOST_H_
