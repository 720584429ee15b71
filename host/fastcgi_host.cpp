#include "host/fastcgi_host.h"

#include <fcgiapp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "host/console.h"
#include "host/fastcgi_request.h"

namespace zuv {

namespace {

void SetTimeouts(int fd, int milliseconds) {
  timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

FastCgiHost::FastCgiHost(const HostOptions& options, const WebRoot* root,
                         ExtensionLibrary* extension, AccessLog* access_log)
    : options_(options),
      root_(root),
      extension_(extension),
      access_log_(access_log) {}

FastCgiHost::~FastCgiHost() {
  if (!workers_.empty()) Stop();
}

bool FastCgiHost::Start(FastCgiListener* listener, std::string* error) {
  if (FCGX_Init() != 0) {
    *error = "the FastCGI library could not start";
    return false;
  }
  listener_ = listener;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  for (int i = 0; i < options_.threads; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->host = this;
    int failed = pthread_create(&worker->thread, &attributes, &RunWorker,
                                worker.get());
    if (failed != 0) {
      if (workers_.empty()) {
        pthread_attr_destroy(&attributes);
        *error = std::string("cannot start a worker thread: ") +
                 strerror(failed);
        return false;
      }
      break;  // serve with the workers there are
    }
    workers_.push_back(std::move(worker));
  }
  pthread_attr_destroy(&attributes);
  watcher_ = std::thread(&FastCgiHost::Watch, this);
  return true;
}

void FastCgiHost::Stop() {
  stopping_ = true;
  draining_ = true;
  listener_->StopAccepting();
  for (auto& worker : workers_) {
    std::lock_guard<std::mutex> lock(worker->mutex);
    if (worker->idle_fd >= 0) shutdown(worker->idle_fd, SHUT_RDWR);
  }
  if (watcher_.joinable()) watcher_.join();
  for (auto& worker : workers_) pthread_join(worker->thread, nullptr);
  workers_.clear();
}

void FastCgiHost::Watch() {
  // How often the listener is looked at, and how long a kept connection
  // must have been idle before it is closed for a waiting one: the web
  // server reuses its most recently used connections first, so one idle
  // this long is not about to carry a request (closing one that is would
  // fail that request).
  constexpr int kPollMs = 100;
  constexpr auto kIdleEnough = std::chrono::seconds(1);
  const timespec pause = {0, 20 * 1000 * 1000};
  while (!stopping_) {
    pollfd waiting{listener_->fd(), POLLIN, 0};
    if (poll(&waiting, 1, kPollMs) <= 0 || stopping_) continue;
    if (accepting_ == 0) {
      Worker* oldest = nullptr;
      auto now = std::chrono::steady_clock::now();
      auto oldest_since = now - kIdleEnough;
      for (auto& worker : workers_) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        if (worker->idle_fd >= 0 && worker->kept &&
            worker->idle_since <= oldest_since) {
          oldest = worker.get();
          oldest_since = worker->idle_since;
        }
      }
      if (oldest != nullptr) {
        std::lock_guard<std::mutex> lock(oldest->mutex);
        // A connection whose next request (or end) has arrived is left to
        // its worker, which is waking up for it anyway.
        char next;
        if (oldest->idle_fd >= 0 && oldest->kept &&
            recv(oldest->idle_fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
            (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // The worker's read ends; libfcgi closes the connection and
          // accepts the next one itself.
          shutdown(oldest->idle_fd, SHUT_RDWR);
          oldest->idle_fd = -1;
        }
      }
    }
    nanosleep(&pause, nullptr);
  }
}

void* FastCgiHost::RunWorker(void* worker) {
  auto* self = static_cast<Worker*>(worker);
  self->host->Work(self);
  return nullptr;
}

void FastCgiHost::Work(Worker* worker) {
  FCGX_Request request;
  FCGX_InitRequest(&request, listener_->fd(), 0);
  int timed_fd = -1;
  for (;;) {
    // zuvd accepts itself, so that a new connection gets its time limits
    // before the first read and Stop can end the wait for its first request.
    // libfcgi keeps the connection in ipcFd between the requests of a kept
    // connection and reads the next request from it.
    bool fresh = request.ipcFd < 0;
    if (fresh) {
      ++accepting_;
      int fd = accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
      --accepting_;
      if (fd < 0) {
        if (stopping_) break;
        if (errno != EINTR && errno != ECONNABORTED) {
          // Out of descriptors or memory: give the others a moment.
          timespec pause = {0, 10 * 1000 * 1000};
          nanosleep(&pause, nullptr);
        }
        continue;
      }
      // libfcgi watches a connection with select() on some paths (its
      // lingering close, unix-socket checks), which cannot take a
      // descriptor past FD_SETSIZE; such a connection is refused.
      if (fd >= FD_SETSIZE) {
        close(fd);
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
          Console::Warn("zuvd: FastCGI connections are refused while " +
                        std::to_string(FD_SETSIZE) +
                        " descriptors are open (libfcgi cannot watch more); "
                        "use fewer --threads");
        }
        continue;
      }
      // Responses go out in several writes (head, body, end record); Nagle's
      // algorithm would hold the later ones for the peer's delayed ACK.
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      request.ipcFd = fd;
      // FCGX_Accept_r first finishes the request before, which closes the
      // connection unless it is marked as kept.
      request.keepConnection = 1;
    }
    if (request.ipcFd != timed_fd) {
      SetTimeouts(request.ipcFd, kIoTimeoutMs);
      timed_fd = request.ipcFd;
    }
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      if (stopping_) break;
      worker->idle_fd = request.ipcFd;
      worker->kept = !fresh;
      worker->idle_since = std::chrono::steady_clock::now();
    }
    int accepted = FCGX_Accept_r(&request);
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->idle_fd = -1;
    }
    if (accepted < 0) {
      if (stopping_) break;
      continue;
    }
    if (request.ipcFd != timed_fd) {
      SetTimeouts(request.ipcFd, kIoTimeoutMs);
      timed_fd = request.ipcFd;
    }
    // A connection libfcgi accepted itself (after a kept one ended) may be
    // past FD_SETSIZE too: it serves this request and is closed without
    // the select() of the lingering close.
    bool high_fd = request.ipcFd >= FD_SETSIZE;
    if (high_fd) request.detached = 1;
    ++active_;
    FastCgiRequest::Setting setting;
    setting.root = root_;
    setting.extension = extension_;
    setting.max_body = options_.max_body;
    setting.draining = draining_;
    FastCgiRequest serving(FastCgiParams::FromEnvironment(request.envp),
                           request.in, request.out, setting);
    FastCgiRequest::Answer answer = serving.Serve();
    if (answer.close_connection || draining_ || high_fd) {
      request.keepConnection = 0;
    }
    if (request.keepConnection && !request.in->isClosed) {
      // The empty stdin record that ends the request is read before the
      // answer ends (closing stdout sends END_REQUEST). A peer sends that
      // record without waiting for the answer, but may send it late (Apache
      // does when the answer is quick); left unread, libfcgi would take it
      // for the start of the next request and drop the connection. Read
      // after END_REQUEST, it could arrive together with the next request,
      // whose records libfcgi would read into this request's buffer and
      // drop with it. Before END_REQUEST nothing of the next request is on
      // the way.
      if (FCGX_GetChar(request.in) != EOF) request.keepConnection = 0;
    }
    FCGX_Finish_r(&request);
    --active_;
    if (access_log_ != nullptr) {
      const std::string* address = serving.params().Find("REMOTE_ADDR");
      access_log_->Write(FormatCommonLogLine(
          address != nullptr ? *address : "-", time(nullptr),
          serving.RequestLine(), answer.status, answer.body_bytes));
    }
  }
  FCGX_Free(&request, 1);
}

}  // namespace zuv
