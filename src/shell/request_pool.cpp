/*
 * Runs submitted jobs on threads that share one queue under mu_, sleeping on cv_ until there is
 * work or the pool stops.
 */
#include "shell/request_pool.h"

#include <system_error>

namespace quorvel {

RequestPool::RequestPool(size_t threads, size_t queue_limit) : queue_limit_(queue_limit) {
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // An exception leaving the constructor would destroy threads still joinable, which ends the
      // program.
      break;  // fewer workers; with none every job is refused
    }
  }
}

RequestPool::~RequestPool() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

bool RequestPool::try_submit(std::function<void()> job) {
  {
    std::lock_guard l(mu_);
    // Running jobs have left the queue: with 2 busy workers and a limit of 3, the sixth job is
    // refused.
    if (stop_ || workers_.empty() || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void RequestPool::work() {
  for (;;) {
    // Declared inside the loop so that a finished job's captures are released before the next
    // wait.
    std::function<void()> job;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A failing job ends only itself.
    }
  }
}

}  // namespace quorvel
