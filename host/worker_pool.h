// WorkerPool: the threads that run the event loops and stand by to take
// over a loop whose thread is held by a long request. Each has a large stack
// of its own (reserved at start, committed by the kernel only as it is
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

class WorkerPool {
 public:
  static constexpr size_t kStackBytes = 8 * 1024 * 1024;

  using Task = std::function<void()>;

  WorkerPool() = default;
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts threads workers. False (and *error) when a thread cannot start.
  bool Start(int threads, std::string* error);

  // Queues a task; a free worker runs it. False when no worker was free
  // (the task waits for one).
  bool Submit(Task task);

  // Lets the workers finish their tasks and the queued ones and waits for
  // them, at most wait_ms in all. False when a worker was still busy then
  // (it is left running).
  bool Stop(int wait_ms);

 private:
  static void* Main(void* pool);
  void Run();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  int idle_ = 0;  // workers waiting for a task
  bool stopping_ = false;
  std::vector<pthread_t> threads_;
};

}  // namespace zuv

#endif  // ZUV_HOST_WORKER_POOL_H_
