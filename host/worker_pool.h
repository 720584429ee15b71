// WorkerPool: the threads that serve requests, each with a large stack of
// its own (reserved at start, committed by the kernel only as it is
// touched), so that module code may keep big buffers on the stack.
// Submit may be called from any thread; Start and Stop from one.

#ifndef ZUV_HOST_WORKER_POOL_H_
#define ZUV_HOST_WORKER_POOL_H_

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zuv {

struct Connection;

class WorkerPool {
 public:
  static constexpr size_t kStackBytes = 8 * 1024 * 1024;

  using Serve = std::function<void(Connection*)>;

  explicit WorkerPool(Serve serve) : serve_(std::move(serve)) {}
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts threads workers. False (and *error) when a thread cannot start.
  bool Start(int threads, std::string* error);

  // Queues a connection whose request is ready; a free worker serves it.
  void Submit(Connection* connection);

  // Connections queued or being served.
  int Busy() const;

  // True when no connection waits for a worker.
  bool QueueEmpty() const;

  // Lets the workers finish what they serve and waits for them, at most
  // wait_ms in all. False when a worker was still busy then (it is left
  // running).
  bool Stop(int wait_ms);

 private:
  static void* Main(void* pool);
  void Run();

  Serve serve_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Connection*> queue_;
  int serving_ = 0;
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace zuv

#endif  // ZUV_HOST_WORKER_POOL_H_
