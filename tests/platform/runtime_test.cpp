// The runtime: stopping it (the job in flight finishes, the waiting ones are dropped, a second stop
// does nothing, waits end), and task threads that grow with the tasks.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "platform/runtime.h"

namespace quorvel {
namespace {

TEST(Runtime, StopFinishesTheJobInFlightDropsTheWaitingOnesAndHappensOnce) {
  std::atomic<int> finished{0}, waiting_ran{0};
  std::promise<void> started, release;
  auto go = release.get_future().share();
  {
    Runtime runtime{Runtime::Options{1, 1}};
    asio::post(runtime.blocking_executor(), [&, go] {
      started.set_value();
      go.wait();
      ++finished;
    });
    asio::post(runtime.blocking_executor(), [&] { ++waiting_ran; });
    started.get_future().wait();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
    runtime.stop();
    releaser.join();
    EXPECT_EQ(finished.load(), 1);
    runtime.stop();
  }
  EXPECT_EQ(finished.load(), 1);
  EXPECT_EQ(waiting_ran.load(), 0);
}

// A stop ends a task's wait at once; nothing starts after it, and every later wait ends at once.
TEST(Runtime, AStopEndsTheWaitsAndStartsNothingMore) {
  Runtime runtime{Runtime::Options{1, 1}};
  std::promise<void> started;
  std::promise<bool> waited;
  runtime.spawn([&] {
    started.set_value();
    waited.set_value(runtime.sleep_for(std::chrono::hours(24)));
  });
  started.get_future().wait();
  runtime.stop();
  EXPECT_FALSE(waited.get_future().get());
  bool ran = false;
  runtime.spawn([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(runtime.sleep_for(std::chrono::hours(24)));
}

// Tasks beyond the threads started at once get threads of their own: two tasks that wait for
// each other both finish on a runtime started with one.
TEST(Runtime, ATaskFindingEveryThreadBusyGetsAnotherThread) {
  Runtime runtime{Runtime::Options{1, 1}};
  std::promise<void> first_started, second_done;
  auto second = second_done.get_future().share();
  std::promise<void> first_done;
  runtime.spawn([&] {
    first_started.set_value();
    second.wait();
    first_done.set_value();
  });
  first_started.get_future().wait();
  runtime.spawn([&] { second_done.set_value(); });
  first_done.get_future().wait();
}

}  // namespace
}  // namespace quorvel
