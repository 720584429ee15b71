// LogFlusher: the server's one background thread. It calls a flush function
// at a fixed interval so that queued log lines reach their files soon after
// they were written, without any disk work on the request threads.
// Start and Stop are called by the owner on one thread; the flush function
// runs on the flusher's own thread and must be safe to call from there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zuv {

class LogFlusher {
 public:
  // The interval the server uses: a line waits at most about this long.
  static constexpr std::chrono::milliseconds kDefaultInterval{500};

  LogFlusher(std::function<void()> flush, std::chrono::milliseconds interval = kDefaultInterval);
  LogFlusher(const LogFlusher&) = delete;
  LogFlusher& operator=(const LogFlusher&) = delete;
  // Stops the thread if it still runs.
  ~LogFlusher();

  // Starts the thread. Does nothing when it runs already.
  // Throws std::system_error when the system refuses a new thread.
  void Start();
  // Wakes the thread, waits for a flush in progress to end and joins it.
  // No flush runs after Stop returns. Does nothing when it is not running.
  void Stop();
  bool IsRunning() const { return thread_.joinable(); }

 private:
  void Run();

  std::function<void()> flush_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace zuv
