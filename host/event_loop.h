// EventLoop: one epoll thread that owns connections while nothing needs a
// worker: it accepts them, waits while they are idle between requests,
// gathers each head until it is complete, writes what a response left
// over, and closes them gently. A connection whose head is complete goes to
// the dispatch function (a worker pool) and comes back through GiveBack.
// Several loops may share one listening socket. GiveBack and BeginDrain may
// be called from any thread; Start and Stop from one.

#ifndef ZUV_HOST_EVENT_LOOP_H_
#define ZUV_HOST_EVENT_LOOP_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/connection.h"

namespace zuv {

class EventLoop {
 public:
  struct Settings {
    size_t max_head_bytes = 16 * 1024;  // else 431
    int header_timeout_ms = 10000;  // first byte to the end of the head
    int idle_timeout_ms = 5000;     // between requests
    int send_timeout_ms = 30000;    // a write that makes no progress
    int linger_ms = 2000;           // reading after the last response
    int max_connections = 10000;    // open at once, over all loops
    int server_port = 0;
  };
  using Dispatch = std::function<void(Connection*)>;

  // open_connections is shared by every loop on the same listener.
  EventLoop(int listen_fd, const Settings& settings,
            std::atomic<int>* open_connections, Dispatch dispatch);
  ~EventLoop();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  bool Start(std::string* error);

  // A worker is done with the connection; its next field says how to go on.
  void GiveBack(Connection* connection);

  // Stops accepting, closes idle connections, and closes every other one
  // after its response.
  void BeginDrain();

  // Connections whose response the loop is still writing.
  int Writing() const { return writing_; }

  // Stops the thread and closes every connection the loop holds.
  void Stop();

 private:
  void Run();
  void Wake();
  void AcceptAll();
  void TakeBackReturned();
  void TakeBack(Connection* connection);
  void OnEvent(Connection* connection, uint32_t events);
  void ReadHead(Connection* connection);
  void LookForHead(Connection* connection);
  void WriteOutput(Connection* connection);
  void FinishedWriting(Connection* connection);
  void StartIdle(Connection* connection);
  void AnswerAndClose(Connection* connection, int status,
                      const std::string& text);
  void Linger(Connection* connection);
  void ReadLingering(Connection* connection);
  void SetPhase(Connection* connection, Connection::Phase phase);
  void Watch(Connection* connection, uint32_t events);
  void Close(Connection* connection);
  void ExpireDeadlines();
  void Drain();

  const int listen_fd_;
  const Settings settings_;
  std::atomic<int>* open_connections_;
  Dispatch dispatch_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> draining_{false};
  bool drained_ = false;
  bool listening_ = false;
  Connection::Clock::time_point accept_paused_until_;
  std::atomic<int> writing_{0};

  std::mutex returned_mutex_;
  std::vector<Connection*> returned_;

  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace zuv

#endif  // ZUV_HOST_EVENT_LOOP_H_
