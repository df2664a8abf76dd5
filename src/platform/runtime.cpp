#include "platform/runtime.h"

#include "platform/ordered_pipeline.h"

namespace quorvel {

Runtime::Runtime(Options options) : guard_(asio::make_work_guard(io_)), pool_(options.blocking_threads) {
  const size_t n = options.workers == 0 ? 1 : options.workers;
  workers_.reserve(n);
  for (size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
  // The chunks of sealed files are worked on this pool.
  set_piece_pool(this, [ex = pool_.get_executor()](std::function<void()> job) { asio::post(ex, std::move(job)); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    clear_piece_pool(this);
    guard_.reset();
    io_.stop();
    pool_.stop();
    for (auto& t : workers_) t.join();
    pool_.join();
  });
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace quorvel
