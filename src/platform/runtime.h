// The runtime: threads for command tasks and background loops, a blocking pool for the window's
// operations and the pieces of sealed files, and waits that a stop ends. A task is a plain
// function whose steps run in sequence on its own thread, so a task that waits (for a lock, a
// request, a timer) never holds up another.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/error.h"

namespace quorvel {

class Runtime {
 public:
  struct Options {
    // Task threads started at once; another starts whenever a task finds every one busy.
    size_t workers = 4;
    size_t blocking_threads = 16;
  };
  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Stops the tasks and the pool and joins their threads.
  ~Runtime();
  // What the destructor does, once: every wait ends, the tasks and the pool's jobs in flight
  // finish (a task's later steps are not started), the waiting jobs are dropped.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::thread_pool::executor_type blocking_executor() { return pool_.get_executor(); }

  // Starts `task` on a task thread; nothing waits for it. An escaping exception ends only the
  // task. Nothing starts once the runtime is stopping: false then.
  bool spawn(std::function<void()> task);

  bool stopping() const { return stopping_.load(); }
  // Waits until `deadline` or a stop, whichever comes first; false when the runtime is stopping.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  bool sleep_for(std::chrono::steady_clock::duration d) { return wait_until(std::chrono::steady_clock::now() + d); }

  uint64_t next_task_id() { return ++task_ids_; }

 private:
  void task_thread();

  asio::thread_pool pool_;
  std::atomic<uint64_t> task_ids_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable wait_cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
};

// One step of a task: runs `f` (returning Result<T> or Status) on the calling task thread. A
// closure that throws becomes `io` ("task N panicked ..."); once the runtime is stopping the step
// is not run and gives "task N was cancelled".
template <typename F>
std::invoke_result_t<F&> run_blocking(Runtime& rt, F&& f) {
  const uint64_t id = rt.next_task_id();
  if (rt.stopping()) return AppError::task_cancelled(id);
  try {
    return f();
  } catch (const std::exception& e) {
    return AppError::task_failed(id, std::string(e.what()));
  } catch (...) {
    return AppError::task_failed(id, std::nullopt);
  }
}

}  // namespace quorvel
