// FastCgiHost: zuvd's FastCGI front (zuvd --fastcgi). A pool of worker
// threads with 8 MiB stacks accepts on one listening socket through libfcgi;
// each request runs wholly on the worker that read it, which hands pages,
// actions and folders to the extension (see FastCgiRequest). A connection
// whose peer asks to keep it (FCGI_KEEP_CONN) stays with its worker for the
// next request; when new connections wait and no worker is free to take
// them, a watcher closes a kept connection that has been idle for a while,
// so that connections kept open by the web server cannot starve new ones. Start, BeginDrain and
// Stop are called from the main thread.

#ifndef ZUV_HOST_FASTCGI_HOST_H_
#define ZUV_HOST_FASTCGI_HOST_H_

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/access_log.h"
#include "host/extension_library.h"
#include "host/fastcgi_listener.h"
#include "host/host_options.h"
#include "host/web_root.h"

namespace zuv {

class FastCgiHost {
 public:
  static constexpr size_t kWorkerStackBytes = 8u * 1024 * 1024;
  // A connection that sends nothing (between requests too) or takes nothing
  // for this long is closed.
  static constexpr int kIoTimeoutMs = 30000;

  // The objects must outlive the host. access_log may be null.
  FastCgiHost(const HostOptions& options, const WebRoot* root,
              ExtensionLibrary* extension, AccessLog* access_log);
  ~FastCgiHost();

  FastCgiHost(const FastCgiHost&) = delete;
  FastCgiHost& operator=(const FastCgiHost&) = delete;

  // Starts the workers on an open listener, which must outlive the host.
  // Answers false and sets *error when no worker can be started.
  bool Start(FastCgiListener* listener, std::string* error);

  // "unix:PATH" or "HOST:PORT", the port as bound.
  const std::string& Address() const { return listener_->Name(); }

  // From now on requests are answered 503 and their connections closed;
  // requests already running go on.
  void BeginDrain() { draining_ = true; }

  // Number of requests running now.
  int ActiveRequests() const { return active_; }

  // Stops accepting, closes the idle kept connections and joins the
  // workers. REQUIRES: Start succeeded; no request is running.
  void Stop();

 private:
  struct Worker {
    FastCgiHost* host = nullptr;
    pthread_t thread{};
    std::mutex mutex;
    int idle_fd = -1;  // the connection while waiting for its next
                       // request
    bool kept = false;  // idle_fd has served a request already
    std::chrono::steady_clock::time_point idle_since;  // when idle_fd was set
  };

  static void* RunWorker(void* worker);
  void Work(Worker* worker);
  // The watcher: while a connection waits to be accepted and no worker is
  // accepting, closes one idle kept connection at a time.
  void Watch();

  const HostOptions& options_;
  const WebRoot* root_;
  ExtensionLibrary* extension_;
  AccessLog* access_log_;
  FastCgiListener* listener_ = nullptr;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<bool> draining_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<int> active_{0};
  std::atomic<int> accepting_{0};  // workers waiting in accept
  std::thread watcher_;
};

}  // namespace zuv

#endif  // ZUV_HOST_FASTCGI_HOST_H_
