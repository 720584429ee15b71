// WebHost: zuvd's HTTP/1.1 server. Event loops hold the connections while
// they are idle or their head arrives; a complete head goes to a pool of
// worker threads, and each request runs wholly on one worker, which serves
// a file itself or hands the request to the extension; afterwards the
// connection goes back to its loop. Requests pipelined on one connection are
// served in order, one at a time.
// Start, BeginDrain, Busy and Stop are called from the main thread only.

#ifndef ZUV_HOST_WEB_HOST_H_
#define ZUV_HOST_WEB_HOST_H_

#include <atomic>
#include <memory>
#include <string>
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
  static constexpr int kNextRequestWaitMs = 20;  // a worker with nothing
                                    // else to do waits this long for the
                                    // next request on its connection

  // The objects must outlive the host. access_log may be null.
  WebHost(const HostOptions& options, const WebRoot* root,
          ExtensionLibrary* extension, AccessLog* access_log,
          const MimeTypes* mime_types);
  ~WebHost();

  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Starts the workers and the event loops on an open listening socket
  // (which must outlive the host). False with *error when a thread cannot
  // start.
  bool Start(int listen_fd, int port, std::string* error);

  // From now on no connection is accepted, idle ones are closed, requests
  // that arrive get 503 and every connection closes after its response;
  // requests already running go on.
  void BeginDrain();

  // Requests running or waiting for a worker, plus responses still being
  // written.
  int Busy() const;

  // Requests running or waiting for a worker.
  int ActiveRequests() const { return workers_ ? workers_->Busy() : 0; }

  // Stops the workers (waiting at most wait_ms for them) and the loops.
  // False when a worker was still busy (its request never ended).
  bool Stop(int wait_ms);

 private:
  class Request;

  void Serve(Connection* connection);  // on a worker
  bool AwaitNextHead(Connection* connection);

  const HostOptions& options_;
  const WebRoot* root_;
  ExtensionLibrary* extension_;
  AccessLog* access_log_;
  const MimeTypes* mime_types_;
  int port_ = 0;
  std::atomic<bool> draining_{false};
  std::atomic<int> open_connections_{0};
  std::unique_ptr<WorkerPool> workers_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<unsigned> next_loop_{0};
};

}  // namespace zuv

#endif  // ZUV_HOST_WEB_HOST_H_
