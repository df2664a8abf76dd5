// Stopping the runtime: the job in flight finishes, the waiting ones are dropped, and a second stop
// (the destructor's) does nothing.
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

}  // namespace
}  // namespace quorvel
