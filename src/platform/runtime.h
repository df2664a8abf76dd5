// The asynchronous runtime (standalone Asio): worker threads for command tasks and background
// loops, a blocking pool for database, file and dialog work, and timers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/error.h"

namespace quorvel {

template <typename T>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  struct Options {
    size_t workers = 4;
    size_t blocking_threads = 16;
  };
  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  // Stops the workers and the pool and joins their threads; unfinished tasks are dropped.
  ~Runtime();
  // What the destructor does, once: the jobs in flight finish, the waiting ones are dropped.
  void stop();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return pool_.get_executor(); }

  // Starts a task on the workers; nothing waits for it. An escaping exception ends only the task.
  void spawn(Task<void> task);

  uint64_t next_task_id() { return ++task_ids_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool pool_;
  std::vector<std::thread> workers_;
  std::atomic<uint64_t> task_ids_{0};
  std::once_flag stopped_;
};

// Runs `f` (returning Result<T> or Status) on the blocking pool and awaits it without holding
// the worker thread. A closure that throws becomes `io` ("task N panicked ..."). Not itself a
// coroutine: the closure goes straight to the heap.
template <typename F>
Task<std::invoke_result_t<F&>> run_blocking(Runtime& rt, F f) {
  using R = std::invoke_result_t<F&>;
  auto fn = std::make_shared<F>(std::move(f));
  const uint64_t id = rt.next_task_id();
  auto pool = rt.blocking_executor();
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [fn, id, pool](auto handler) mutable {
        asio::post(pool, [fn, id, handler = std::move(handler)]() mutable {
          std::optional<R> out;
          try {
            out.emplace((*fn)());
          } catch (const std::exception& e) {
            out.emplace(AppError::task_failed(id, std::string(e.what())));
          } catch (...) {
            out.emplace(AppError::task_failed(id, std::nullopt));
          }
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), r = std::move(*out)]() mutable { std::move(handler)(std::move(r)); });
        });
      },
      asio::use_awaitable);
}

// Waits `d` on the runtime's monotonic timer without occupying a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace quorvel
