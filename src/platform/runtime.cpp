/*
 * Runs queued tasks on threads that grow with demand, and ends them in a fixed order. A spawned
 * task goes into a queue guarded by one mutex, where a waiting thread takes it. The same mutex
 * guards the stop flag's change, so no waiter can miss it between its check and its sleep.
 * Stopping joins the task threads before the pool.
 */
#include "platform/runtime.h"

#include "platform/ordered_pipeline.h"

namespace quorvel {

Runtime::Runtime(Options options) : pool_(options.blocking_threads) {
  const size_t n = options.workers == 0 ? 1 : options.workers;
  {
    std::lock_guard<std::mutex> l(mu_);
    threads_.reserve(n);
    for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { task_thread(); });
  }
  // The chunks of sealed files are worked on this pool.
  set_piece_pool(this, [ex = pool_.get_executor()](std::function<void()> job) { asio::post(ex, std::move(job)); });
}

Runtime::~Runtime() { stop(); }

void Runtime::task_thread() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    ++idle_;
    work_cv_.wait(l, [this] { return stopping_.load() || !queue_.empty(); });
    --idle_;
    if (stopping_.load()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    try {
      task();
    } catch (...) {
      // The task ends; its thread takes the next.
    }
    // The closure is destroyed while the mutex is free, since its captures' destructors may call
    // back into the runtime.
    task = nullptr;
    l.lock();
  }
}

bool Runtime::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mu_);
  if (stopping_.load()) return false;
  queue_.push_back(std::move(task));
  // A woken thread counts as idle until it runs again: with one idle thread and two quick spawns,
  // 1 < 2 starts another thread.
  if (idle_ >= queue_.size()) work_cv_.notify_one();
  else threads_.emplace_back([this] { task_thread(); });
  return true;
}

bool Runtime::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mu_);
  wait_cv_.wait_until(l, deadline, [this] { return stopping_.load(); });
  return !stopping_.load();
}

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    std::vector<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
      dropped.swap(queue_);
      threads.swap(threads_);
    }
    dropped.clear();
    work_cv_.notify_all();
    wait_cv_.notify_all();
    // The tasks in flight may still wait for pieces on the pool, so they end first.
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
    clear_piece_pool(this);
    pool_.stop();
    pool_.join();
  });
}

}  // namespace quorvel
