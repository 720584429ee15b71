/*
 * Runs a thread that sleeps on a condition variable and calls the flush function whenever the
 * interval passes without a stop request.
 */
#include "server/log_flusher.h"

#include <utility>

namespace zuv {

LogFlusher::LogFlusher(std::function<void()> flush, std::chrono::milliseconds interval)
    : flush_(std::move(flush)), interval_(interval) {}

LogFlusher::~LogFlusher() { Stop(); }

void LogFlusher::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Run(); });
}

void LogFlusher::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the thread cannot miss the wake-up between testing the flag and
    // falling asleep.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void LogFlusher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (wake_.wait_for(lock, interval_, [this] { return stopping_; })) break;
    // Unlocked so that Stop can set its flag during a slow flush.
    lock.unlock();
    try {
      flush_();
    } catch (...) {
      // A failed flush keeps its lines queued; the next round tries again.
    }
    lock.lock();
  }
}

}  // namespace zuv
