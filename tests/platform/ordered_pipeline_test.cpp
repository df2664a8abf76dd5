#include "platform/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

struct Record {
  std::mutex mu;
  std::vector<uint64_t> produced, consumed, finished;
  bool finished_before_consumed = false;
  std::atomic<int> working{0}, most_working{0};
  bool produce_off_caller = false, slot_wrong = false;
};

PipelineSteps recording_steps(Record& r, size_t slots, std::thread::id caller, int fail_step = -1,
                              uint64_t fail_at = UINT64_MAX) {
  auto failing = [=](int step, uint64_t i) -> Status {
    if (step == fail_step && i == fail_at) return AppError::io("piece " + std::to_string(i));
    return ok_status();
  };
  PipelineSteps steps;
  steps.produce = [&r, slots, caller, failing](uint64_t i, size_t s) -> Status {
    std::lock_guard<std::mutex> l(r.mu);
    if (std::this_thread::get_id() != caller) r.produce_off_caller = true;
    if (s != i % slots) r.slot_wrong = true;
    r.produced.push_back(i);
    return failing(0, i);
  };
  steps.work = [&r, failing](uint64_t i, size_t) -> Status {
    const int now = ++r.working;
    int seen = r.most_working.load();
    while (now > seen && !r.most_working.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --r.working;
    return failing(1, i);
  };
  steps.consume = [&r, failing](uint64_t i, size_t) -> Status {
    std::lock_guard<std::mutex> l(r.mu);
    r.consumed.push_back(i);
    return failing(2, i);
  };
  steps.finish = [&r, failing](uint64_t i, size_t) -> Status {
    std::lock_guard<std::mutex> l(r.mu);
    if (std::find(r.consumed.begin(), r.consumed.end(), i) == r.consumed.end()) r.finished_before_consumed = true;
    r.finished.push_back(i);
    return failing(3, i);
  };
  return steps;
}

std::vector<uint64_t> upto(uint64_t n) {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < n; ++i) v.push_back(i);
  return v;
}

TEST(OrderedPipeline, ProducesAndConsumesInOrderWhileWorkOverlaps) {
  for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{100}}) {
    Record r;
    ASSERT_TRUE(run_ordered_pipeline(count, 4, recording_steps(r, 4, std::this_thread::get_id())).ok()) << count;
    EXPECT_EQ(r.produced, upto(count)) << count;
    EXPECT_EQ(r.consumed, upto(count)) << count;
    EXPECT_EQ(r.finished, upto(count)) << count;
    EXPECT_FALSE(r.finished_before_consumed);
    EXPECT_FALSE(r.produce_off_caller);
    EXPECT_FALSE(r.slot_wrong);
    EXPECT_LE(r.most_working.load(), 4) << "never more pieces than slots";
  }
}

// A pool that never runs what it is given (busy or stopping): the caller does all the work itself.
TEST(OrderedPipeline, FinishesWhenThePoolNeverRunsAPiece) {
  int owner = 0;
  std::atomic<int> posted{0};
  set_piece_pool(&owner, [&](std::function<void()>) { ++posted; });
  Record r;
  Status st = run_ordered_pipeline(50, 3, recording_steps(r, 3, std::this_thread::get_id()));
  clear_piece_pool(&owner);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(posted.load(), 50);
  EXPECT_EQ(r.consumed, upto(50));
}

TEST(OrderedPipeline, TheFirstFailureStopsItAndIsReturned) {
  struct Case {
    const char* name;
    int step;
  };
  const Case cases[] = {{"produce", 0}, {"work", 1}, {"consume", 2}, {"finish", 3}};
  for (const Case& c : cases) {
    Record r;
    Status st = run_ordered_pipeline(100, 4, recording_steps(r, 4, std::this_thread::get_id(), c.step, 37));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code(), ErrorCode::io) << c.name;
    EXPECT_EQ(describe(st.error()).find("piece 37") != std::string::npos, true) << describe(st.error());
    // Nothing is produced more than a window past the failure, and nothing after it is consumed
    // (a failed finish: nothing more than a window past it) or finished.
    EXPECT_LE(r.produced.back(), 37u + 4u) << c.name;
    EXPECT_LE(r.consumed.size(), c.step == 3 ? 38u + 4u : 38u) << c.name;
    for (size_t i = 0; i < r.consumed.size(); ++i) EXPECT_EQ(r.consumed[i], i) << c.name;
    EXPECT_LE(r.finished.size(), 38u) << c.name;
    for (size_t i = 0; i < r.finished.size(); ++i) EXPECT_EQ(r.finished[i], i) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
