// WebHost: zuvd's HTTP/1.1 server. Event loops (one per CPU by default)
// hold the connections; a loop whose connection has a complete head serves
// the request on its own thread: a file itself, or a page through the
// extension; afterwards the connection goes back to the loop. A loop
// serving a request longer than kServeHereBudget is taken over by a spare
// thread (--threads of them), so that a slow request never holds up other
// connections for long. Requests pipelined on one connection are served in
// order, one at a time.
// Start, BeginDrain, Busy and Stop are called from the main thread only.

#ifndef ZUV_HOST_WEB_HOST_H_
#define ZUV_HOST_WEB_HOST_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/access_log.h"
#include "host/connection.h"
#include "host/event_loop.h"
#include "host/extension_library.h"
#include "host/host_options.h"
#include "host/mime_types.h"
#include "host/plain_response.h"
#include "host/web_root.h"
#include "host/worker_pool.h"

namespace zuv {

class WebHost {
 public:
  // Limits that are not options.
  static constexpr size_t kReadAheadBytes = 48 * 1024;  // body read before
                                                        // the extension runs
  static constexpr size_t kMaxPendingOutput = 256 * 1024;  // per response,
                                    // written by the loop after the request
  static constexpr uint64_t kMaxSkippedBody = 64 * 1024;  // body bytes read
                                    // and dropped to keep a connection open
  static constexpr std::chrono::milliseconds kServeHereBudget{2};  // then
                                    // a loop serving a request is taken over
  static constexpr std::chrono::milliseconds kWatchInterval{1};

  // The objects must outlive the host. access_log may be null.
  WebHost(const HostOptions& options, const WebRoot* root,
          ExtensionLibrary* extension, AccessLog* access_log,
          const MimeTypes* mime_types);
  ~WebHost();

  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Starts the threads and the event loops on an open listening socket
  // (which must outlive the host). False with *error when a thread cannot
  // start.
  bool Start(int listen_fd, int port, std::string* error);

  // From now on no connection is accepted, idle ones are closed, requests
  // that arrive get 503 and every connection closes after its response;
  // requests already running go on.
  void BeginDrain();

  // Requests running, plus responses still being written.
  int Busy() const;

  // Requests running.
  int ActiveRequests() const;

  // Stops the loops and the threads (waiting at most wait_ms for the
  // requests that run). False when a request never ended.
  bool Stop(int wait_ms);

 private:
  class Request;

  void Serve(Connection* connection);  // on the thread of its loop
  void WatchLoops();
  void WarnNoSpareThread();  // on the watcher thread

  const HostOptions& options_;
  const WebRoot* root_;
  ExtensionLibrary* extension_;
  AccessLog* access_log_;
  const MimeTypes* mime_types_;
  int port_ = 0;
  std::atomic<bool> draining_{false};
  EventLoop::Shared shared_;
  std::unique_ptr<WorkerPool> workers_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::thread watcher_;
  std::mutex watcher_mutex_;
  std::condition_variable watcher_wake_;
  bool watcher_stopping_ = false;
  Connection::Clock::time_point last_spare_warning_;
};

}  // namespace zuv

#endif  // ZUV_HOST_WEB_HOST_H_
