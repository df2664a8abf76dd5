/*
 * Runs the ordered pipeline, the independent-piece runner and the read-ahead pieces through
 * success, failure, cancellation and fork, and checks order, overlap and how often a piece runs.
 * Pipeline tests pass in step callbacks that log what happened, then compare the logs once the run
 * has returned. Scenarios are repeated with jobs held back, so that progress must come from the
 * calling thread or an explicit helper. A replacement pool is registered under the address of an
 * owner variable and must be cleared with that same address before its state goes away.
 */
#include "platform/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel {
namespace {

// The callbacks keep a reference to this, so it must outlive the run. `mu` guards the lists and
// the flags; the two counters are atomic because work steps overlap and take no lock.
struct Record {
  std::mutex mu;
  std::vector<uint64_t> produced, consumed, finished;
  bool finished_before_consumed = false;
  std::atomic<int> working{0}, most_working{0};
  bool produce_off_caller = false, slot_wrong = false;
};

// `slots` must equal the slot count given to the run, or `slot_wrong` is set. `fail_step` is 0
// produce, 1 work, 2 consume, 3 finish; the default -1 matches none. A step logs its piece before
// it fails, so a consume failing at piece 37 still leaves 38 entries.
PipelineSteps recording_steps(Record& r, size_t slots, std::thread::id caller, int fail_step = -1,
                              uint64_t fail_at = UINT64_MAX) {
  // Captured by value, here and in the steps below, because the steps are called after this
  // function has returned.
  auto failing = [=](int step, uint64_t i) -> Status {
    if (step == fail_step && i == fail_at) return AppError::io("piece " + std::to_string(i));
    return ok_status();
  };
  PipelineSteps steps;
  steps.produce = [&r, slots, caller, failing](uint64_t i, size_t s) -> Status {
    std::lock_guard<std::mutex> l(r.mu);
    if (std::this_thread::get_id() != caller) r.produce_off_caller = true;
    // Slots are reused in rotation: with 4 slots, piece 5 belongs in slot 1.
    if (s != i % slots) r.slot_wrong = true;
    r.produced.push_back(i);
    return failing(0, i);
  };
  steps.work = [&r, failing](uint64_t i, size_t) -> Status {
    const int now = ++r.working;
    int seen = r.most_working.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
    // this thread's count is stored or another thread has stored one at least as high.
    while (now > seen && !r.most_working.compare_exchange_weak(seen, now)) {}
    // Keeps the piece in progress long enough for others to overlap with it and show up in
    // `most_working`.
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

// A pool that keeps what it is given until the test runs it (or never does).
struct HeldPool {
  // Only the address matters: it is the key that registers this pool and later clears it.
  int owner = 0;
  std::mutex mu;
  std::vector<std::function<void()>> jobs;
  HeldPool() {
    set_piece_pool(&owner, [this](std::function<void()> job) {
      std::lock_guard<std::mutex> l(mu);
      jobs.push_back(std::move(job));
    });
  }
  ~HeldPool() { clear_piece_pool(&owner); }
  // Takes the jobs out under the lock and runs them with it released, so a job that posts again
  // does not deadlock on `mu`. Jobs posted meanwhile stay for the next call.
  void run_all() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> l(mu);
      now.swap(jobs);
    }
    for (auto& job : now) job();
  }
};

TEST(OrderedPipeline, ProducesAndConsumesInOrderWhileWorkOverlaps) {
  for (bool early : {false, true}) {
    // Covers no pieces, fewer pieces than the 4 slots, and enough to reuse each slot many times.
    for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{100}}) {
      Record r;
      PipelineSteps steps = recording_steps(r, 4, std::this_thread::get_id());
      steps.consume_before_work = early;
      ASSERT_TRUE(run_ordered_pipeline(count, 4, steps).ok()) << count;
      EXPECT_EQ(r.produced, upto(count)) << count;
      EXPECT_EQ(r.consumed, upto(count)) << count;
      EXPECT_EQ(r.finished, upto(count)) << count;
      EXPECT_FALSE(r.finished_before_consumed);
      EXPECT_FALSE(r.produce_off_caller);
      EXPECT_FALSE(r.slot_wrong);
      EXPECT_LE(r.most_working.load(), 4) << "never more pieces than slots";
    }
  }
}

// Each piece's work here waits for that piece's consume: it would give up (after seconds) if consume
// waited for the work. Finish still comes after both, in order; with or without a pool.
TEST(OrderedPipeline, ConsumeBeforeWorkRunsBesideTheWork) {
  for (bool pool_runs : {true, false}) {
    std::optional<HeldPool> held;
    if (!pool_runs) held.emplace();
    constexpr uint64_t kCount = 100;
    std::mutex mu;
    std::condition_variable cv;
    // `std::vector<bool>` packs neighbouring elements into shared storage, so even different
    // pieces must touch these under `mu`.
    std::vector<bool> consumed(kCount), worked(kCount);
    uint64_t next_consume = 0, next_finish = 0;
    bool out_of_order = false, gave_up = false;
    PipelineSteps steps;
    steps.work = [&](uint64_t i, size_t) -> Status {
      std::unique_lock<std::mutex> l(mu);
      // Waiting releases `mu`, which lets consume get in and set the flag. The result is false
      // only if the flag is still unset after 5 seconds.
      if (!cv.wait_for(l, std::chrono::seconds(5), [&] { return consumed[i]; })) gave_up = true;
      worked[i] = true;
      return ok_status();
    };
    steps.consume = [&](uint64_t i, size_t) -> Status {
      std::lock_guard<std::mutex> l(mu);
      if (i != next_consume++) out_of_order = true;
      consumed[i] = true;
      cv.notify_all();
      return ok_status();
    };
    steps.finish = [&](uint64_t i, size_t) -> Status {
      std::lock_guard<std::mutex> l(mu);
      if (i != next_finish++ || !consumed[i] || !worked[i]) out_of_order = true;
      return ok_status();
    };
    steps.consume_before_work = true;
    ASSERT_TRUE(run_ordered_pipeline(kCount, 4, steps).ok()) << pool_runs;
    EXPECT_FALSE(gave_up) << pool_runs;
    EXPECT_FALSE(out_of_order) << pool_runs;
    EXPECT_EQ(next_finish, kCount) << pool_runs;
    // Runs while the variables the steps refer to are still alive. A late finish would push
    // `next_finish` past 100 and fail the check that follows.
    if (held) held->run_all();  // pieces and stage runners that come too late do nothing
    EXPECT_EQ(next_finish, kCount) << pool_runs;
  }
}

// A pool that never runs what it is given (busy or stopping): the caller does all the work itself.
TEST(OrderedPipeline, FinishesWhenThePoolNeverRunsAPiece) {
  int owner = 0;
  std::atomic<int> posted{0};
  set_piece_pool(&owner, [&](std::function<void()>) { ++posted; });
  Record r;
  Status st = run_ordered_pipeline(50, 3, recording_steps(r, 3, std::this_thread::get_id()));
  // Cleared before the assertion, which returns on failure and would leave a registered callback
  // referring to dead locals.
  clear_piece_pool(&owner);
  ASSERT_TRUE(st.ok());
  // The pool was offered runners, and not one job per piece: at most one runner per slot.
  EXPECT_GE(posted.load(), 1);
  // Here that allows 5 posts, against 50 if each piece were posted.
  EXPECT_LE(posted.load(), 3 + 2);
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
    // The index 37 is far enough in for all 4 slots to have been reused before the failure.
    Status st = run_ordered_pipeline(100, 4, recording_steps(r, 4, std::this_thread::get_id(), c.step, 37));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code(), ErrorCode::io) << c.name;
    EXPECT_EQ(describe(st.error()).find("piece 37") != std::string::npos, true) << describe(st.error());
    // Nothing is produced more than a window past the failure, and nothing after it is consumed
    // (a failed finish: nothing more than a window past it) or finished.
    EXPECT_LE(r.produced.back(), 37u + 4u) << c.name;
    // Pieces 0 to 37 make 38 entries, the failing one included. A finish comes after its consume,
    // so when finish fails up to 4 later pieces may already be consumed, giving 42.
    EXPECT_LE(r.consumed.size(), c.step == 3 ? 38u + 4u : 38u) << c.name;
    // Entry equal to index means an unbroken run from piece 0, with no gap or repeat.
    for (size_t i = 0; i < r.consumed.size(); ++i) EXPECT_EQ(r.consumed[i], i) << c.name;
    EXPECT_LE(r.finished.size(), 38u) << c.name;
    for (size_t i = 0; i < r.finished.size(); ++i) EXPECT_EQ(r.finished[i], i) << c.name;
  }
}

TEST(IndependentPieces, EachPieceRunsOnceWhateverThePoolDoes) {
  for (bool pool_runs : {true, false}) {
    for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{9}, uint64_t{200}}) {
      std::optional<HeldPool> held;
      if (!pool_runs) held.emplace();
      // Sized once and never grown, since atomics cannot be moved.
      std::vector<std::atomic<int>> runs(count);
      Status st = run_independent_pieces(count, [&](uint64_t i) -> Status {
        ++runs[i];
        return ok_status();
      });
      ASSERT_TRUE(st.ok()) << count;
      for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " piece " << i;
      if (held) held->run_all();  // helpers that come too late do nothing
      for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " piece " << i;
    }
  }
}

TEST(IndependentPieces, TheFirstFailureStopsItAndIsReturned) {
  std::vector<std::atomic<int>> runs(500);
  Status st = run_independent_pieces(500, [&](uint64_t i) -> Status {
    ++runs[i];
    // Slows the pieces so that the failure at 37 is seen before all 500 have been started.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return i == 37 ? AppError::io("piece 37") : ok_status();
  });
  ASSERT_FALSE(st.ok());
  EXPECT_NE(describe(st.error()).find("piece 37"), std::string::npos);
  int ran = 0;
  for (auto& r : runs) {
    // Pieces skipped after the failure stay at 0, so the check is for at most one run.
    EXPECT_LE(r.load(), 1);
    ran += r.load();
  }
  EXPECT_LT(ran, 500) << "no piece starts after the failure";
}

TEST(PiecesAhead, TheReaderGetsEachPieceDoneWhoeverRunsIt) {
  enum class Others { pool, none, helping_thread };
  for (Others others : {Others::pool, Others::none, Others::helping_thread}) {
    std::optional<HeldPool> held;
    // With the jobs held, pieces are run by the reader's own `wait`, or also by the thread that
    // calls `help`.
    if (others != Others::pool) held.emplace();
    // Shared with the callback, so jobs run late still have valid storage. Each run adds i + 1, so
    // even piece 0 leaves a mark and a repeat shows: piece 5 would read 12 instead of 6.
    auto values = std::make_shared<std::vector<std::atomic<int>>>(40);
    auto ahead = PiecesAhead::start(
        40,
        [values](uint64_t i) -> Status {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          (*values)[i] += static_cast<int>(i) + 1;
          return i == 13 ? AppError::io("piece 13") : ok_status();
        },
        4);
    std::thread helper;
    if (others == Others::helping_thread) helper = std::thread([ahead] { ahead->help(); });
    for (uint64_t i = 0; i < 40; ++i) {
      Status st = ahead->wait(i);
      // Piece 13 fails alone: the pieces after it still run and succeed, unlike in the two runners
      // above.
      EXPECT_EQ(st.ok(), i != 13) << i;
      EXPECT_EQ((*values)[i].load(), static_cast<int>(i) + 1) << "done once, before its wait answers: " << i;
      EXPECT_EQ(ahead->wait(i).ok(), i != 13) << "asked again: " << i;
    }
    // Valid indexes are 0 to 39, so 40 is the first one refused.
    EXPECT_EQ(ahead->wait(40).error().code(), ErrorCode::validation);
    if (helper.joinable()) helper.join();
    if (held) held->run_all();
    for (uint64_t i = 0; i < 40; ++i) EXPECT_EQ((*values)[i].load(), static_cast<int>(i) + 1) << i;
  }
}

TEST(PiecesAhead, CancelledPiecesAreLeftToTheReader) {
  HeldPool held;
  std::vector<std::atomic<int>> runs(10);
  auto ahead = PiecesAhead::start(
      10,
      [&](uint64_t i) -> Status {
        ++runs[i];
        return ok_status();
      },
      3);
  ahead->cancel();
  held.run_all();  // the helpers start after the cancel: they take nothing
  ahead->help();
  for (auto& r : runs) EXPECT_EQ(r.load(), 0);
  // Nothing else is left to run the piece, so `wait` has to run it on this thread.
  EXPECT_TRUE(ahead->wait(6).ok());
  EXPECT_EQ(runs[6].load(), 1);
}

// A child made by fork while the pool's threads come and go (the export and restore tests kill such
// children on purpose) runs all three kinds of work on its own thread and ends; a post there once
// waited for ever on a condition variable of the parent's pool.
TEST(PiecePool, AForkedChildRunsItsPiecesItself) {
  std::atomic<bool> stop{false};
  // Keeps the pool in use so that the forks catch it in varying states. The child gets only the
  // forking thread, so pool threads and whatever they held are not there to help.
  std::thread busy([&] {
    while (!stop) (void)run_independent_pieces(64, [](uint64_t) { return ok_status(); });
  });
  for (int n = 0; n < 20; ++n) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The alarm ends a hung child by signal, which the parent sees as a failure. `_exit` keeps the
    // child from going on into the remaining tests or running the parent's exit handlers.
    if (pid == 0) {
      ::alarm(30);
      Record r;
      bool good = run_ordered_pipeline(100, 4, recording_steps(r, 4, std::this_thread::get_id())).ok() &&
                  r.consumed == upto(100);
      std::atomic<int> runs{0};
      good = good && run_independent_pieces(50, [&](uint64_t) {
                       ++runs;
                       return ok_status();
                     }).ok();
      auto ahead = PiecesAhead::start(
          8, [](uint64_t) { return ok_status(); }, 3);
      for (uint64_t i = 0; i < 8; ++i) good = good && ahead->wait(i).ok();
      ::_exit(good && runs == 50 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << n << ": " << status;
  }
  // Must come before the join, since the thread loops until it sees the flag.
  stop = true;
  busy.join();
}

}  // namespace
}  // namespace quorvel
