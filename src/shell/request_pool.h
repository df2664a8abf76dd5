// A small fixed set of worker threads with a bounded queue, for requests that must not block the
// event loop (the `vault` scheme). A full queue refuses at once instead of growing, and a thread
// that cannot be started leaves the pool smaller instead of ending the program.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {

class RequestPool {
 public:
  // Starts up to `threads` workers; `queue_limit` is how many jobs may wait beyond the running ones.
  RequestPool(size_t threads, size_t queue_limit);
  // Stops the workers after their current job; jobs still waiting are dropped unrun.
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Queues `job`; false (and `job` left unrun) when the queue is full or no worker could start.
  bool try_submit(std::function<void()> job);
  // How many workers started.
  size_t threads() const { return workers_.size(); }

 private:
  void work();
  const size_t queue_limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel
