#include "host/event_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host/console.h"
#include "host/plain_response.h"

namespace zuv {

namespace {

using Clock = Connection::Clock;
using Phase = Connection::Phase;

constexpr int kTickMs = 250;             // deadlines are checked this often
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kMaxLingerBytes = 1024 * 1024;  // then the loop just closes
constexpr int kAcceptsPerWake = 256;

// The loop and the epoch of the thread that runs it, on that thread.
thread_local EventLoop* running_loop = nullptr;
thread_local uint64_t running_epoch = 0;

int64_t Nanoseconds(Clock::time_point point) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             point.time_since_epoch())
      .count();
}

// A line about refused connections at most once a minute, over all loops.
std::atomic<int64_t> last_limit_warning{-60};
// When several loops see the same old time, the compare-exchange lets one of them print and the
// others stay silent. The start value of -60 lets the first warning through even at clock second
// 0, since 0 - (-60) is not below 60.
void WarnRarely(std::atomic<int64_t>* last, const std::string& text) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    Clock::now().time_since_epoch())
                    .count();
  int64_t before = last->load();
  if (now - before < 60) return;
  if (last->compare_exchange_strong(before, now)) Console::Warn(text);
}

// Kept apart from the limit warning, so that one kind does not silence the other.
std::atomic<int64_t> last_accept_warning{-60};

}  // namespace

EventLoop::EventLoop(int listen_fd, const Settings& settings, Shared* shared,
                     Serve serve)
    : listen_fd_(listen_fd),
      settings_(settings),
      shared_(shared),
      serve_(std::move(serve)) {}

EventLoop::~EventLoop() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool EventLoop::Start(std::string* error) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) {
    *error = std::string("cannot create an event loop: ") + strerror(errno);
    return false;
  }
  epoll_event wake = {};
  wake.events = EPOLLIN;
  wake.data.ptr = &wake_fd_;
  epoll_event listen = {};
  listen.events = EPOLLIN | EPOLLEXCLUSIVE;
  listen.data.ptr = nullptr;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake) != 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &listen) != 0) {
    *error = std::string("cannot create an event loop: ") + strerror(errno);
    return false;
  }
  listening_ = true;
  return true;
}

void EventLoop::Wake() {
  // The eventfd adds up what is written, so several wakes before the loop reads it merge into one.
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void EventLoop::GiveBack(Connection* connection) {
  // The thread that runs the loop and has just served the connection takes
  // it back after its current batch of events, without a wake-up.
  bool mine = false;
  if (running_loop == this) {
    uint64_t serving = (running_epoch << 1) | 1;
    mine = state_.compare_exchange_strong(serving, running_epoch << 1,
                                          std::memory_order_acq_rel);
  }
  {
    std::lock_guard<std::mutex> lock(returned_mutex_);
    returned_.push_back(connection);
  }
  if (!mine) Wake();
}

void EventLoop::Adopt(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(returned_mutex_);
    adopted_.push_back(std::move(connection));
  }
  Wake();
}

void EventLoop::BeginDrain() {
  draining_ = true;
  Wake();
}

void EventLoop::BeginStop() {
  stopping_ = true;
  Wake();
}

bool EventLoop::AwaitStopped(Clock::time_point deadline) {
  while (runners_.load() > 0) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void EventLoop::Stop() {
  std::vector<Connection*> returned;
  std::vector<std::unique_ptr<Connection>> adopted;
  TakeQueued(&returned, &adopted);
  for (Connection* connection : returned) {
    connection->phase = Phase::kIdle;  // no request holds it any more
  }
  shared_->open_connections.fetch_sub(static_cast<int>(adopted.size()));
  adopted.clear();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->first->phase == Phase::kBusy) {
      // A request that did not end still holds it: leave it alone.
      it->second.release();
    } else {
      shared_->open_connections.fetch_sub(1);
    }
    it = connections_.erase(it);
  }
}

bool EventLoop::TakeOverIfServingSince(Clock::time_point limit,
                                       uint64_t* epoch) {
  uint64_t state = state_.load(std::memory_order_acquire);
  if ((state & 1) == 0 || stopping_) return false;
  if (serving_since_.load(std::memory_order_relaxed) > Nanoseconds(limit)) {
    return false;
  }
  uint64_t next = (state >> 1) + 1;
  runners_.fetch_add(1);
  if (!state_.compare_exchange_strong(state, next << 1,
                                      std::memory_order_acq_rel)) {
    runners_.fetch_sub(1);  // the request ended meanwhile
    return false;
  }
  *epoch = next;
  return true;
}

bool EventLoop::Lost() const {
  return (state_.load(std::memory_order_acquire) >> 1) != running_epoch;
}

// Serves the connection's request on this thread. The loop may be taken
// over meanwhile; then the caller must return without touching the loop.
void EventLoop::ServeHere(Connection* connection) {
  served_ = true;
  serving_since_.store(Nanoseconds(Clock::now()), std::memory_order_relaxed);
  uint64_t idle = running_epoch << 1;
  if (!state_.compare_exchange_strong(idle, idle | 1,
                                      std::memory_order_acq_rel)) {
    // Not this thread's loop any more: the thread that runs it serves the
    // connection.
    GiveBack(connection);
    return;
  }
  serving_.fetch_add(1, std::memory_order_relaxed);
  serve_(connection);  // ends in GiveBack, which clears the serving bit
  serving_.fetch_sub(1, std::memory_order_relaxed);
}

// Waits for events. After serving, the next request of one of the loop's
// connections is often a few microseconds away: the loop looks for it
// before it sleeps, which spares the client the cost of waking it.
int EventLoop::Wait(std::vector<epoll_event>* events) {
  int capacity = static_cast<int>(events->size());
  int ready = epoll_wait(epoll_fd_, events->data(), capacity, 0);
  if (ready == 0 && served_ && settings_.spin_us > 0) {
    auto until = Clock::now() + std::chrono::microseconds(settings_.spin_us);
    while (ready == 0 && Clock::now() < until && !stopping_) {
      ready = epoll_wait(epoll_fd_, events->data(), capacity, 0);
    }
  }
  served_ = false;
  if (ready == 0) ready = epoll_wait(epoll_fd_, events->data(), capacity, kTickMs);
  return ready;
}

void EventLoop::Run(uint64_t epoch) {
  running_loop = this;
  running_epoch = epoch;
  std::vector<epoll_event> events(256);
  auto next_tick = Clock::now();
  while (!stopping_ && !Lost()) {
    int ready = Wait(&events);
    if (ready < 0 && errno != EINTR) {
      Console::Error(std::string("zuvd: the event loop failed: ") +
                     strerror(errno));
      break;
    }
    bool lost = false;
    for (int i = 0; i < ready && !lost; ++i) {
      void* tag = events[i].data.ptr;
      if (tag == nullptr) {
        AcceptAll();
      } else if (tag == &wake_fd_) {
        uint64_t count;
        ssize_t ignored = read(wake_fd_, &count, sizeof count);
        (void)ignored;
      } else {
        OnEvent(static_cast<Connection*>(tag), events[i].events);
        lost = Lost();
      }
    }
    if (lost) break;  // the events not handled are still ready for the next thread
    TakeBackReturned();
    if (Lost()) break;
    if (draining_ && !drained_) Drain();
    if (Clock::now() >= next_tick) {
      ExpireDeadlines();
      next_tick = Clock::now() + std::chrono::milliseconds(kTickMs);
    }
  }
  running_loop = nullptr;
  runners_.fetch_sub(1);
}

void EventLoop::AcceptAll() {
  for (int i = 0; i < kAcceptsPerWake && listening_; ++i) {
    sockaddr_in address;
    socklen_t length = sizeof address;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&address),
                     &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        // Out of descriptors: pause accepting briefly instead of spinning.
        WarnRarely(&last_accept_warning,
                   std::string("zuvd: cannot accept connections: ") +
                       strerror(errno));
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
        listening_ = false;
        accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
      }
      return;
    }
    if (shared_->open_connections.fetch_add(1) >= settings_.max_connections) {
      shared_->open_connections.fetch_sub(1);
      close(fd);
      WarnRarely(&last_limit_warning,
                 "zuvd: " + std::to_string(settings_.max_connections) +
                     " connections are open (--max-connections); new "
                     "connections are closed at once");
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    connection->remote_address = text;
    connection->remote_port = ntohs(address.sin_port);
    connection->server_port = settings_.server_port;
    // The kernel wakes the same few loops for new connections; dealt out
    // in turn, every loop gets its share of them.
    EventLoop* owner = this;
    if (!shared_->loops.empty()) {
      unsigned next = shared_->next_loop.fetch_add(1, std::memory_order_relaxed);
      owner = shared_->loops[next % shared_->loops.size()];
    }
    connection->loop = owner;
    if (owner != this) {
      owner->Adopt(std::move(connection));
      continue;
    }
    Connection* raw = connection.get();
    connections_.emplace(raw, std::move(connection));
    StartIdle(raw);
  }
}

void EventLoop::TakeQueued(std::vector<Connection*>* returned,
                           std::vector<std::unique_ptr<Connection>>* adopted) {
  std::lock_guard<std::mutex> lock(returned_mutex_);
  returned->swap(returned_);
  adopted->swap(adopted_);
}

void EventLoop::TakeBackReturned() {
  std::vector<Connection*> returned;
  std::vector<std::unique_ptr<Connection>> adopted;
  TakeQueued(&returned, &adopted);
  for (auto& connection : adopted) {
    Connection* raw = connection.get();
    connections_.emplace(raw, std::move(connection));
    StartIdle(raw);
  }
  for (size_t i = 0; i < returned.size(); ++i) {
    TakeBack(returned[i]);
    if (Lost() && i + 1 < returned.size()) {
      // Taken over while serving: the rest is for the next thread.
      {
        std::lock_guard<std::mutex> lock(returned_mutex_);
        returned_.insert(returned_.end(), returned.begin() + i + 1,
                         returned.end());
      }
      Wake();
      return;
    }
  }
}

void EventLoop::TakeBack(Connection* connection) {
  // The worker may have chosen keep-alive before the drain began.
  if (draining_ && connection->next == Connection::Next::kKeepAlive) {
    connection->next = Connection::Next::kClose;
  }
  if (connection->next == Connection::Next::kAbort) {
    Close(connection);
    return;
  }
  if (connection->HasOutput()) {
    SetPhase(connection, Phase::kWriting);
    Watch(connection, EPOLLOUT);
    // Tries at once, as the socket often has room; EPOLLOUT brings the loop back for the rest.
    WriteOutput(connection);
    return;
  }
  FinishedWriting(connection);
}

void EventLoop::OnEvent(Connection* connection, uint32_t events) {
  switch (connection->phase) {
    case Phase::kIdle:
    case Phase::kHead:
      if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadHead(connection);
      return;
    case Phase::kWriting:
      if (events & (EPOLLERR | EPOLLHUP)) {
        Close(connection);
        return;
      }
      if (events & EPOLLOUT) WriteOutput(connection);
      return;
    case Phase::kLingering:
      ReadLingering(connection);
      return;
    case Phase::kBusy:
      // Served by the thread the loop was taken from: not watched until it
      // comes back.
      Watch(connection, 0);
      return;
  }
}

void EventLoop::ReadHead(Connection* connection) {
  char buffer[kReadChunk];
  for (;;) {
    ssize_t got = recv(connection->fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      // Set at the first byte only, so a client that sends its head in small pieces cannot extend
      // the header deadline.
      if (connection->phase == Phase::kIdle) SetPhase(connection, Phase::kHead);
      connection->input.append(buffer, static_cast<size_t>(got));
      // Reading stops once a blank line is in or the limit is passed, which keeps a fast sender
      // from filling memory. LookForHead then decides what the bytes are.
      if (connection->input.find("\r\n\r\n") != std::string::npos ||
          connection->input.size() > settings_.max_head_bytes + 4) {
        break;
      }
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK &&
                     errno != EINTR)) {
      Close(connection);  // ended or failed before a whole head
      return;
    }
    if (errno == EINTR) continue;
    break;
  }
  LookForHead(connection);
}

void EventLoop::LookForHead(Connection* connection) {
  std::string& input = connection->input;
  // Empty lines before a request line are ignored (RFC 9112, 2.2).
  size_t skip = 0;
  while (input.compare(skip, 2, "\r\n") == 0) skip += 2;
  if (skip > 0) input.erase(0, skip);
  if (input.empty()) {
    if (connection->phase == Phase::kHead) StartIdle(connection);
    return;
  }
  if (connection->phase == Phase::kIdle) SetPhase(connection, Phase::kHead);
  size_t end = FindRequestHeadEnd(
      std::string_view(input).substr(0, settings_.max_head_bytes + 4));
  if (end == std::string::npos) {
    if (input.size() > settings_.max_head_bytes) {
      AnswerAndClose(connection, 431,
                     "The request's header fields are too large.");
    }
    return;
  }
  if (end > settings_.max_head_bytes) {
    AnswerAndClose(connection, 431,
                   "The request's header fields are too large.");
    return;
  }
  // The connection stays watched while it is served here, which saves two
  // epoll calls a request; only a thread that takes the loop over meanwhile
  // can see its events, and it stops watching it (OnEvent).
  SetPhase(connection, Phase::kBusy);
  ServeHere(connection);
}

// Sends the buffered bytes first and starts on the file once they are all out. Whatever the socket
// does not take stays for the next EPOLLOUT.
void EventLoop::WriteOutput(Connection* connection) {
  bool progress = false;
  while (connection->output_sent < connection->output.size()) {
    ssize_t sent = send(connection->fd,
                        connection->output.data() + connection->output_sent,
                        connection->output.size() - connection->output_sent,
                        MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      Close(connection);
      return;
    }
    connection->output_sent += static_cast<size_t>(sent);
    progress = true;
  }
  if (connection->output_sent == connection->output.size()) {
    connection->output.clear();
    connection->output_sent = 0;
    while (connection->file_fd >= 0 &&
           connection->file_offset < connection->file_end) {
      // sendfile moves file_offset forward itself, so a partial send resumes at the right place.
      ssize_t sent = sendfile(
          connection->fd, connection->file_fd, &connection->file_offset,
          static_cast<size_t>(connection->file_end - connection->file_offset));
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        Close(connection);
        return;
      }
      if (sent == 0) {  // the file shrank: the body is short
        Close(connection);
        return;
      }
      progress = true;
    }
    if (connection->file_fd >= 0 &&
        connection->file_offset >= connection->file_end) {
      // HasOutput counts an open file as output, so the response is finished only once the file is
      // dropped.
      connection->DropFile();
    }
  }
  if (!connection->HasOutput()) {
    FinishedWriting(connection);
    return;
  }
  // The deadline moves only when bytes went out: it limits a stall, not the length of the whole
  // transfer.
  if (progress) {
    connection->deadline =
        Clock::now() + std::chrono::milliseconds(settings_.send_timeout_ms);
  }
}

void EventLoop::FinishedWriting(Connection* connection) {
  if (connection->next == Connection::Next::kKeepAlive && !draining_) {
    StartIdle(connection);
    // Pipelined bytes have already left the socket, so epoll would not report them; they must be
    // looked at now.
    if (!connection->input.empty()) LookForHead(connection);
  } else {
    Linger(connection);
  }
}

void EventLoop::StartIdle(Connection* connection) {
  SetPhase(connection, Phase::kIdle);
  connection->next = Connection::Next::kKeepAlive;
  Watch(connection, EPOLLIN | EPOLLRDHUP);
}

void EventLoop::AnswerAndClose(Connection* connection, int status,
                               const std::string& text) {
  connection->input.clear();
  connection->output = PlainResponse(status, 1, text, false, false);
  connection->output_sent = 0;
  // Set before writing, because WriteOutput may finish at once and FinishedWriting then reads it
  // to choose lingering over idle.
  connection->next = Connection::Next::kClose;
  SetPhase(connection, Phase::kWriting);
  Watch(connection, EPOLLOUT);
  WriteOutput(connection);
}

// After the last response the client may still be sending (a body that was
// refused, pipelined requests): closing at once would make the kernel reset
// the connection, and the client could lose the response. So the loop ends
// its side, reads and drops what comes for a moment, then closes.
void EventLoop::Linger(Connection* connection) {
  connection->input.clear();
  // Sends the end of the stream after the response, while the reading side stays open.
  shutdown(connection->fd, SHUT_WR);
  SetPhase(connection, Phase::kLingering);
  connection->lingered = 0;
  Watch(connection, EPOLLIN | EPOLLRDHUP);
  ReadLingering(connection);
}

void EventLoop::ReadLingering(Connection* connection) {
  char buffer[kReadChunk];
  for (;;) {
    ssize_t got = recv(connection->fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      connection->lingered += static_cast<uint64_t>(got);
      // The deadline set in Linger is not renewed by arriving data, so lingering is bounded in
      // time as well as in bytes.
      if (connection->lingered > kMaxLingerBytes) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    break;
  }
  Close(connection);
}

// Keeps writing_ in step with the phase and starts the deadline of the new one. Setting the same
// phase again restarts its deadline but leaves the count alone. The deadline given to a busy
// connection has no effect, since ExpireDeadlines skips that phase.
void EventLoop::SetPhase(Connection* connection, Phase phase) {
  if (connection->phase == Phase::kWriting && phase != Phase::kWriting) {
    --writing_;
  } else if (connection->phase != Phase::kWriting &&
             phase == Phase::kWriting) {
    ++writing_;
  }
  connection->phase = phase;
  int ms = 0;
  switch (phase) {
    case Phase::kIdle: ms = settings_.idle_timeout_ms; break;
    case Phase::kHead: ms = settings_.header_timeout_ms; break;
    case Phase::kWriting: ms = settings_.send_timeout_ms; break;
    case Phase::kLingering: ms = settings_.linger_ms; break;
    case Phase::kBusy: break;
  }
  connection->deadline = Clock::now() + std::chrono::milliseconds(ms);
}

// connection->events mirrors what epoll knows, with 0 for not registered, and so selects between
// add, modify and delete. Zero has to delete: epoll reports errors and hangups even for an empty
// event mask.
void EventLoop::Watch(Connection* connection, uint32_t events) {
  if (events == connection->events) return;
  epoll_event event = {};
  event.events = events;
  event.data.ptr = connection;
  if (events == 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection->fd, nullptr);
  } else if (connection->events == 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, connection->fd, &event);
  } else {
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, connection->fd, &event);
  }
  connection->events = events;
}

void EventLoop::Close(Connection* connection) {
  if (connection->phase == Phase::kWriting) --writing_;
  connection->phase = Phase::kIdle;
  if (connection->events != 0) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, connection->fd, nullptr);
  }
  connections_.erase(connection);  // closes the socket
  shared_->open_connections.fetch_sub(1);
}

void EventLoop::ExpireDeadlines() {
  auto now = Clock::now();
  if (!listening_ && !draining_ && now >= accept_paused_until_) {
    epoll_event listen = {};
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.ptr = nullptr;
    listening_ = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &listen) == 0;
  }
  // Collected first, since closing erases from the map and would break the iteration. Handling one
  // connection does not remove another, so the remaining pointers stay valid.
  std::vector<Connection*> expired;
  for (auto& [raw, owned] : connections_) {
    if (raw->phase != Phase::kBusy && now >= raw->deadline) {
      expired.push_back(raw);
    }
  }
  for (Connection* connection : expired) {
    // Only a client that began a head gets an answer; in the other phases the socket is just
    // closed.
    if (connection->phase == Phase::kHead) {
      AnswerAndClose(connection, 408,
                     "The request head did not arrive in time.");
    } else {
      Close(connection);
    }
  }
}

// Runs once, on the loop thread, after BeginDrain set the flag. Busy and writing connections go
// on; TakeBack and FinishedWriting see draining_ and end them after their response.
void EventLoop::Drain() {
  drained_ = true;
  if (listening_) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  listening_ = false;
  std::vector<Connection*> waiting;
  for (auto& [raw, owned] : connections_) {
    if (raw->phase == Phase::kIdle || raw->phase == Phase::kHead) {
      waiting.push_back(raw);
    }
  }
  for (Connection* connection : waiting) Close(connection);
}

}  // namespace zuv
