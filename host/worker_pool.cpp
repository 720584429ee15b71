#include "host/worker_pool.h"

#include <cstring>
#include <ctime>

namespace zuv {

WorkerPool::~WorkerPool() {
  if (!threads_.empty()) Stop(0);
}

bool WorkerPool::Start(int threads, std::string* error) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  for (int i = 0; i < threads; ++i) {
    pthread_t thread;
    int failure = pthread_create(&thread, &attributes, &Main, this);
    if (failure != 0) {
      *error = std::string("cannot start a worker thread: ") +
               strerror(failure);
      pthread_attr_destroy(&attributes);
      return false;
    }
    // Threads started before a later failure stay listed here, so Stop can still end them.
    threads_.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  return true;
}

bool WorkerPool::Submit(Task task) {
  bool free;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    free = idle_ >= static_cast<int>(queue_.size());
  }
  ready_.notify_one();
  return free;
}

void* WorkerPool::Main(void* pool) {
  static_cast<WorkerPool*>(pool)->Run();
  return nullptr;
}

void WorkerPool::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

bool WorkerPool::Stop(int wait_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The joins share one absolute deadline. At 0.7 s past a second, 1500 ms gives 1 s and
  // 1200000000 ns, carried to 2 s and 200000000 ns.
  deadline.tv_sec += wait_ms / 1000;
  deadline.tv_nsec += (wait_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  bool all = true;
  for (pthread_t thread : threads_) {
    if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) {
      pthread_detach(thread);
      all = false;
    }
  }
  threads_.clear();
  return all;
}

}  // namespace zuv
