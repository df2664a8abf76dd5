/*
 * Checks how RequestPool accepts, refuses and runs jobs. The tests hold workers and count finished
 * jobs through a shared gate rather than sleeping, so the outcome does not hang on timing.
 */
#include "shell/request_pool.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int done = 0;
  void wait_open() {
    std::unique_lock l(mu);
    cv.wait(l, [this] { return open; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  void finish() {
    std::lock_guard l(mu);
    ++done;
    // Waiters for open and for done share one condition variable, so all are woken and each checks
    // its own condition again.
    cv.notify_all();
  }
  void wait_done(int n) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return done >= n; });
  }
};

TEST(RequestPool, AFullQueueRefusesAtOnceAndFreesUpWhenTheJobsEnd) {
  RequestPool pool(1, 1);
  ASSERT_EQ(pool.threads(), 1u);
  Gate gate;
  // Set from inside the job, so the test goes on only once the worker has taken it off the queue.
  std::promise<void> running;
  ASSERT_TRUE(pool.try_submit([&] {
    running.set_value();
    gate.wait_open();
    gate.finish();
  }));
  running.get_future().wait();  // the worker is busy; the queue is empty
  EXPECT_TRUE(pool.try_submit([&] { gate.finish(); }));
  EXPECT_FALSE(pool.try_submit([&] { gate.finish(); }));  // one waiting is the limit
  gate.release();
  gate.wait_done(2);
  // Two finished jobs mean the waiting one has left the queue, so its place is free again.
  EXPECT_TRUE(pool.try_submit([&] { gate.finish(); }));
  gate.wait_done(3);
  EXPECT_EQ(gate.done, 3);
}

TEST(RequestPool, AThrowingJobEndsOnlyItselfAndWithoutWorkersEverythingIsRefused) {
  RequestPool pool(2, 8);
  Gate gate;
  EXPECT_TRUE(pool.try_submit([] { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(pool.try_submit([&] { gate.finish(); }));
  EXPECT_TRUE(pool.try_submit([&] { gate.finish(); }));
  gate.wait_done(2);

  // The queue has room for 8, but no worker would ever empty it, so the job must be refused.
  RequestPool none(0, 8);
  EXPECT_EQ(none.threads(), 0u);
  bool ran = false;
  EXPECT_FALSE(none.try_submit([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace quorvel
