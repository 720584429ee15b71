// EventLoop: one epoll loop that owns a share of the connections. It
// accepts them (and deals them out over all loops in turn), waits while they
// are idle between requests, gathers each head until it is complete, serves
// the request on its own thread, writes what a response left over, and
// closes connections gently.
//
// A request is served where its head arrived, so a busy loop goes from one
// connection to the next without a thread switch; after serving it looks
// for more work for a moment (spin_us) before it sleeps. A request that
// takes long must not hold up the loop's other connections: a watcher calls
// TakeOverIfServingSince, which takes the loop from the thread that is
// serving, and the caller runs the loop on another thread with Run. The old
// thread finishes its request, gives the connection back and leaves the
// loop. Exactly one thread runs the loop at a time.
//
// GiveBack, BeginDrain, BeginStop and TakeOverIfServingSince may be called
// from any thread; Start and Stop from one.

#ifndef ZUV_HOST_EVENT_LOOP_H_
#define ZUV_HOST_EVENT_LOOP_H_

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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
    int spin_us = 50;  // looking for work after serving, before sleeping
  };
  // Serves the requests of a connection whose head is complete, on the
  // calling thread, and ends by handing it to GiveBack.
  using Serve = std::function<void(Connection*)>;

  // What the loops on one listener share.
  struct Shared {
    std::atomic<int> open_connections{0};
    std::atomic<unsigned> next_loop{0};
    std::vector<EventLoop*> loops;  // new connections are dealt out to these
  };

  EventLoop(int listen_fd, const Settings& settings, Shared* shared,
            Serve serve);
  ~EventLoop();

  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sets the loop up; then ExpectRunner, and a thread must call Run(0).
  bool Start(std::string* error);

  // Counts a thread that is about to call Run, for AwaitStopped.
  void ExpectRunner() { runners_.fetch_add(1); }

  // Runs the loop until BeginStop, or until the loop is taken over (then
  // returns once the request being served has ended). epoch is 0 for the
  // first thread, and what TakeOverIfServingSince gave for a later one.
  void Run(uint64_t epoch);

  // When the loop's thread has been serving one request since before limit,
  // takes the loop from it and returns true with the epoch for Run: the
  // caller must then have another thread run the loop.
  bool TakeOverIfServingSince(Connection::Clock::time_point limit,
                              uint64_t* epoch);

  // Requests being served by this loop's threads (the running one and those
  // it was taken from).
  int Serving() const { return serving_.load(std::memory_order_relaxed); }

  // Serving is done with the connection; its next field says how to go on.
  void GiveBack(Connection* connection);

  // Stops accepting, closes idle connections, and closes every other one
  // after its response.
  void BeginDrain();

  // Connections whose response the loop is still writing.
  int Writing() const { return writing_; }

  // Has the loop's threads leave Run (after the request each may serve).
  void BeginStop();

  // Waits until no thread runs the loop, at most until deadline. False when
  // one still does (it serves a request that has not ended).
  bool AwaitStopped(Connection::Clock::time_point deadline);

  // Closes every connection the loop holds. Only after AwaitStopped.
  void Stop();

 private:
  void Wake();
  void Adopt(std::unique_ptr<Connection> connection);
  bool Lost() const;
  void ServeHere(Connection* connection);
  int Wait(std::vector<epoll_event>* events);
  void AcceptAll();
  // What other threads handed to the loop: connections given back, and new
  // ones dealt to it.
  void TakeQueued(std::vector<Connection*>* returned,
                  std::vector<std::unique_ptr<Connection>>* adopted);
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
  Shared* shared_;
  Serve serve_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};

  // The epoch of the thread that runs the loop, shifted left by one; the low
  // bit is set while that thread serves a request (since serving_since_).
  std::atomic<uint64_t> state_{0};
  std::atomic<int64_t> serving_since_{0};
  std::atomic<int> serving_{0};
  std::atomic<int> runners_{0};  // threads in Run, or about to be
  bool served_ = false;  // a request was served since the last wait
  std::atomic<bool> draining_{false};
  bool drained_ = false;
  bool listening_ = false;
  Connection::Clock::time_point accept_paused_until_;
  std::atomic<int> writing_{0};

  std::mutex returned_mutex_;
  std::vector<Connection*> returned_;
  std::vector<std::unique_ptr<Connection>> adopted_;

  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace zuv

#endif  // ZUV_HOST_EVENT_LOOP_H_
