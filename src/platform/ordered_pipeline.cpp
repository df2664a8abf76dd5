#include "platform/ordered_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <type_traits>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {
namespace {

std::mutex g_pool_mutex;
PiecePoster g_poster;
const void* g_owner = nullptr;

size_t pool_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }

// Posts under the registry lock, so that an owner that clears its pool before stopping it never
// sees a post arrive afterwards.
void post_piece(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (g_poster) {
    g_poster(std::move(job));
    return;
  }
  // Never destroyed: its threads may still be waiting when the process exits.
  static asio::thread_pool* const own = new asio::thread_pool(pool_threads());
  asio::post(*own, std::move(job));
}

// Posts `job`; one the pool does not take is left out (false), and its pieces are run by the
// threads that wait for them.
bool post_or_leave(std::function<void()> job) {
  try {
    post_piece(std::move(job));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Runs one step (none set: nothing to do); an exception it throws becomes `io`.
template <typename... Args>
Status run_step(const std::function<Status(Args...)>& step, std::type_identity_t<Args>... args) {
  try {
    return step ? step(args...) : ok_status();
  } catch (const std::exception& e) {
    return AppError::io(e.what());
  }
}

enum class SlotState : uint8_t { free, posted, running, worked };

// How long a runner (of pieces or of an in-order stage) waits, awake, for its next piece before it
// lets its thread go: posting a new runner and waking its thread took up to a millisecond here,
// longer than the pieces of a file being sealed take to come one after the other.
constexpr std::chrono::microseconds kLinger{200};

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// What the caller and the pool threads share. A pool job may run after the call has returned (when
// the caller did its share itself); it then finds no steps and touches nothing else.
struct Shared : std::enable_shared_from_this<Shared> {
  std::mutex mu;
  std::condition_variable changed;
  const PipelineSteps* steps = nullptr;  // used only by a thread that took a piece, while the call runs
  std::vector<SlotState> state;
  std::vector<uint64_t> index;
  uint64_t count = 0;
  uint64_t produced = 0;
  size_t posted = 0;           // pieces produced and not yet taken
  size_t runners = 0;          // piece runners posted or running
  size_t waiting_runners = 0;  // runners waiting, awake, for a piece to be posted
  size_t max_runners = 1;
  // Counts the changes that may make a piece ready, for a lingering runner to watch without the lock.
  std::atomic<uint64_t> events{0};
  size_t active = 0;  // pool threads running pieces or an in-order stage
  bool failed = false;
  Status error = ok_status();

  // The in-order stages, consume (0) and finish (1): one thread at a time runs each; `posted` while
  // a runner for it is on its way.
  struct Stage {
    uint64_t next = 0;
    bool busy = false, posted = false;
  };
  Stage stages[2];

  // With the lock held: wakes the waiters and the lingering runner after a change.
  void signal() {
    events.fetch_add(1, std::memory_order_release);
    changed.notify_all();
  }

  void fail(Status st) {
    if (!failed) {
      failed = true;
      error = std::move(st);
    }
  }

  size_t slot_of(uint64_t i) const { return static_cast<size_t>(i % state.size()); }
  size_t stage_count() const { return steps->finish ? 2 : 1; }
  // Pieces whose slot is free again.
  uint64_t completed() const { return stages[stage_count() - 1].next; }
  bool worked(uint64_t i) const { return index[slot_of(i)] == i && state[slot_of(i)] == SlotState::worked; }
  // Whether stage k may run piece i: consume once the piece is worked (or, when asked, once it is
  // produced), finish once it is consumed and worked.
  bool ready(size_t k, uint64_t i) const {
    if (k == 0) return i < produced && ((steps->consume_before_work && stage_count() == 2) || worked(i));
    return i < stages[0].next && worked(i);
  }
  const std::function<Status(uint64_t, size_t)>& step(size_t k) const { return k == 0 ? steps->consume : steps->finish; }

  // Waits up to kLinger, spinning without the lock, until `came()` holds (looked at with the lock
  // after each change), and answers whether it did; `gone()` ends the wait early. The lock is held
  // again on return, and from the last look on, so that what comes after it is seen by others.
  template <typename Came, typename Gone>
  bool linger_until(std::unique_lock<std::mutex>& l, Came came, Gone gone) {
    const auto until = std::chrono::steady_clock::now() + kLinger;
    uint64_t seen = events.load(std::memory_order_acquire);
    l.unlock();
    for (;;) {
      pause_briefly();
      const bool late = std::chrono::steady_clock::now() >= until;
      const uint64_t now = events.load(std::memory_order_acquire);
      if (now == seen && !late) continue;
      seen = now;
      l.lock();
      if (came()) return true;
      if (late || gone()) return false;
      l.unlock();
    }
  }

  // A runner of stage k that has run out of ready pieces: waits for the next one, and answers
  // whether it is ready; a piece made ready after the last look gets a runner posted.
  bool linger(std::unique_lock<std::mutex>& l, size_t k) {
    if (failed || stages[k].next >= count) return false;
    return linger_until(l, [&] { return ready(k, stages[k].next); }, [&] { return failed; });
  }

  // Runs stage k on the pieces ready for it, in order, until none is (or, when `lingering`, none
  // came in time) or `enough()` holds; nothing when another thread runs it. After each piece the
  // next stage is woken.
  template <typename Enough>
  bool stage(std::unique_lock<std::mutex>& l, size_t k, Enough enough, bool lingering = false) {
    Stage& st = stages[k];
    if (st.busy) return false;
    st.busy = true;
    bool progressed = false;
    while ((ready(k, st.next) || (lingering && linger(l, k))) && !enough()) {
      const uint64_t i = st.next;
      const bool skip = failed;
      l.unlock();
      Status r = skip ? ok_status() : run_step(step(k), i, slot_of(i));
      l.lock();
      if (!r.ok()) fail(std::move(r));
      ++st.next;
      if (k + 1 == stage_count()) state[slot_of(i)] = SlotState::free;
      progressed = true;
      signal();
      if (k + 1 < stage_count()) wake(l, k + 1);
    }
    st.busy = false;
    return progressed;
  }

  // Runs the in-order stages on every piece that is ready, until `enough()` holds.
  template <typename Enough>
  void drain(std::unique_lock<std::mutex>& l, Enough enough) {
    for (;;) {
      bool progressed = false;
      for (size_t k = 0; k < stage_count(); ++k) progressed = stage(l, k, enough) || progressed;
      if (!progressed) return;
    }
  }

  // Posts a runner for stage k when it has a piece ready and no thread runs it, so that the thread
  // that made the piece ready goes on with its own step instead. The lock is let go while posting.
  void wake(std::unique_lock<std::mutex>& l, size_t k) {
    Stage& st = stages[k];
    if (st.busy || st.posted || !ready(k, st.next)) return;
    st.posted = true;
    l.unlock();
    const bool ok = post_or_leave([sh = shared_from_this(), k] { sh->run_stage(k); });
    l.lock();
    if (!ok) st.posted = false;
  }

  void run_stage(size_t k) {
    std::unique_lock<std::mutex> l(mu);
    stages[k].posted = false;
    if (steps == nullptr) return;
    ++active;
    stage(l, k, [] { return false; }, true);
    --active;
    signal();
  }

  // With the lock held: runs the piece posted in slot s, then the stages it made ready until
  // `enough()` holds.
  template <typename Enough>
  void run(std::unique_lock<std::mutex>& l, size_t s, Enough enough) {
    const uint64_t i = index[s];
    state[s] = SlotState::running;
    --posted;
    const bool skip = failed;
    l.unlock();
    Status st = skip ? ok_status() : run_step(steps->work, i, s);
    l.lock();
    if (!st.ok()) fail(std::move(st));
    state[s] = SlotState::worked;
    signal();
    drain(l, enough);
  }

  // With the lock held: posts a piece runner when more pieces are posted than runners wait for,
  // and fewer than `max_runners` are out. The lock is let go while posting.
  void add_runner(std::unique_lock<std::mutex>& l) {
    if (posted <= waiting_runners || runners >= max_runners) return;
    ++runners;
    l.unlock();
    const bool ok = post_or_leave([sh = shared_from_this()] { sh->run_pieces(); });
    l.lock();
    if (!ok) --runners;
  }

  // A runner with no piece posted: waits for one while more may come, and answers whether one came.
  bool linger_for_piece(std::unique_lock<std::mutex>& l) {
    if (failed || produced >= count) return false;
    ++waiting_runners;
    const bool got = linger_until(l, [&] { return posted > 0; }, [&] { return failed || produced >= count; });
    --waiting_runners;
    return got;
  }

  // A pool thread's loop: it runs the posted pieces, oldest first, with the stages they make
  // ready, until none comes in time. Posting a job per piece cost the producer a thread's wake-up
  // for each (tens of microseconds here, more than reading the piece); a runner that stays takes
  // the next piece without one.
  void run_pieces() {
    std::unique_lock<std::mutex> l(mu);
    if (steps != nullptr) {
      ++active;
      for (;;) {
        const size_t s = oldest_posted();
        if (s != state.size()) {
          run(l, s, [] { return false; });
        } else if (!linger_for_piece(l)) {
          break;
        }
      }
      --active;
    }
    --runners;
    signal();
  }

  // With the lock held: the posted piece of the lowest index, if any (slots.size() if none).
  size_t oldest_posted() const {
    size_t best = state.size();
    for (size_t s = 0; s < state.size(); ++s)
      if (state[s] == SlotState::posted && (best == state.size() || index[s] < index[best])) best = s;
    return best;
  }

  // The caller's wait until `ready()` holds: it runs the stages and the waiting pieces itself
  // rather than idling, but only until `ready()` holds, so that it goes back to producing.
  template <typename Ready>
  void wait_helping(std::unique_lock<std::mutex>& l, Ready ready) {
    for (;;) {
      drain(l, ready);
      if (ready()) {
        // What it left ready goes to runners.
        for (size_t k = 0; k < stage_count(); ++k) wake(l, k);
        return;
      }
      const size_t s = oldest_posted();
      if (s != state.size()) {
        run(l, s, ready);
        continue;
      }
      changed.wait(l);
    }
  }
};

// What the caller of run_independent_pieces and its helpers share; a helper that starts after the
// call returned finds no work and touches nothing else.
struct IndependentPieces {
  std::mutex mu;
  std::condition_variable idle;
  const std::function<Status(uint64_t)>* work = nullptr;
  uint64_t count = 0;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
  size_t running = 0;  // helpers inside the loop
  Status error = ok_status();

  void take_pieces() {
    for (uint64_t i = next++; i < count && !stop.load(); i = next++) {
      Status st = run_step(*work, i);
      if (!st.ok()) {
        std::lock_guard<std::mutex> l(mu);
        if (!stop.exchange(true)) error = std::move(st);
      }
    }
  }
};

// The most helpers beside the caller: the size of the pool made here.
constexpr size_t kMaxHelpers = 8;

// A helper that is to start `more` further ones posts two, which share the rest, so that they all
// come up in a few rounds of wake-ups.
template <typename Post>
void fan_out(size_t more, Post post) {
  const size_t children = std::min<size_t>(2, more);
  const size_t rest = more - children;
  if (children > 0) post(rest / 2);
  if (children > 1) post(rest - rest / 2);
}

void run_helper(const std::shared_ptr<IndependentPieces>& sh, size_t more) {
  {
    std::lock_guard<std::mutex> l(sh->mu);
    if (sh->work == nullptr || sh->stop.load() || sh->next.load() >= sh->count) return;
    ++sh->running;
  }
  fan_out(more, [&](size_t below) { post_or_leave([sh, below] { run_helper(sh, below); }); });
  sh->take_pieces();
  std::lock_guard<std::mutex> l(sh->mu);
  --sh->running;
  sh->idle.notify_all();
}

}  // namespace

Status run_independent_pieces(uint64_t count, const std::function<Status(uint64_t)>& work) {
  if (count == 0) return ok_status();
  if (count == 1) return run_step(work, 0);
  auto sh = std::make_shared<IndependentPieces>();
  sh->work = &work;
  sh->count = count;
  const size_t below = static_cast<size_t>(std::min<uint64_t>(count - 1, kMaxHelpers)) - 1;
  post_or_leave([sh, below] { run_helper(sh, below); });
  sh->take_pieces();
  std::unique_lock<std::mutex> l(sh->mu);
  sh->idle.wait(l, [&] { return sh->running == 0; });
  sh->work = nullptr;
  return std::move(sh->error);
}

enum class PieceState : uint8_t { waiting, running, done };

struct PiecesAhead::State {
  std::mutex mu;
  std::condition_variable done;
  std::function<Status(uint64_t)> work;
  std::vector<PieceState> state;
  std::vector<Status> outcome;
  uint64_t next = 0;  // no piece before it is waiting
  bool cancelled = false;

  // Takes the first waiting piece, if any; with the lock held.
  bool take(uint64_t& index) {
    while (next < state.size() && state[next] != PieceState::waiting) ++next;
    if (cancelled || next >= state.size()) return false;
    index = next++;
    state[index] = PieceState::running;
    return true;
  }

  void run(std::unique_lock<std::mutex>& l, uint64_t index) {
    l.unlock();
    Status st = run_step(work, index);
    l.lock();
    outcome[index] = std::move(st);
    state[index] = PieceState::done;
    done.notify_all();
  }

  // Runs the waiting pieces in order until none is left; with the lock held.
  void run_waiting(std::unique_lock<std::mutex>& l) {
    uint64_t index = 0;
    while (take(index)) run(l, index);
  }
};

namespace {

void run_ahead_helper(const std::shared_ptr<PiecesAhead::State>& sh, size_t more) {
  std::unique_lock<std::mutex> l(sh->mu);
  uint64_t index = 0;
  if (!sh->take(index)) return;
  if (more > 0) {
    l.unlock();
    fan_out(more, [&](size_t below) { post_or_leave([sh, below] { run_ahead_helper(sh, below); }); });
    l.lock();
  }
  sh->run(l, index);
  sh->run_waiting(l);
}

}  // namespace

std::shared_ptr<PiecesAhead> PiecesAhead::start(uint64_t count, std::function<Status(uint64_t)> work, size_t helpers) {
  auto sh = std::make_shared<State>();
  sh->work = std::move(work);
  sh->state.assign(count, PieceState::waiting);
  sh->outcome.assign(count, ok_status());
  if (count > 0 && helpers > 0) post_or_leave([sh, helpers] { run_ahead_helper(sh, helpers - 1); });
  return std::make_shared<PiecesAhead>(std::move(sh));
}

Status PiecesAhead::wait(uint64_t index) {
  State& sh = *state_;
  std::unique_lock<std::mutex> l(sh.mu);
  if (index >= sh.state.size()) return AppError::validation("no such piece");
  if (sh.state[index] == PieceState::waiting) {
    sh.state[index] = PieceState::running;
    sh.run(l, index);
  } else {
    sh.done.wait(l, [&] { return sh.state[index] == PieceState::done; });
  }
  return sh.outcome[index];
}

void PiecesAhead::help() {
  std::unique_lock<std::mutex> l(state_->mu);
  state_->run_waiting(l);
}

void PiecesAhead::cancel() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->cancelled = true;
}

size_t pipeline_slots() { return 32; }

void set_piece_pool(const void* owner, PiecePoster poster) {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  g_poster = std::move(poster);
  g_owner = owner;
}

void clear_piece_pool(const void* owner) {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (g_owner != owner) return;
  g_poster = nullptr;
  g_owner = nullptr;
}

Status run_ordered_pipeline(uint64_t count, size_t slots, const PipelineSteps& steps) {
  if (count == 0) return ok_status();
  if (count == 1) {  // nothing to overlap
    QV_TRY(run_step(steps.produce, 0, 0));
    QV_TRY(run_step(steps.work, 0, 0));
    QV_TRY(run_step(steps.consume, 0, 0));
    return run_step(steps.finish, 0, 0);
  }
  slots = std::max<size_t>(1, slots);
  auto sh = std::make_shared<Shared>();
  sh->steps = &steps;
  sh->state.assign(slots, SlotState::free);
  sh->index.assign(slots, 0);
  sh->count = count;
  sh->max_runners = std::min(slots, pool_threads());

  std::unique_lock<std::mutex> l(sh->mu);
  for (uint64_t i = 0; i < count && !sh->failed; ++i) {
    const size_t s = static_cast<size_t>(i % slots);
    sh->wait_helping(l, [&] { return sh->failed || sh->state[s] == SlotState::free; });
    if (sh->failed) break;
    l.unlock();
    Status st = run_step(steps.produce, i, s);
    l.lock();
    if (!st.ok()) {
      sh->fail(std::move(st));
      break;
    }
    sh->state[s] = SlotState::posted;
    sh->index[s] = i;
    ++sh->produced;
    ++sh->posted;
    sh->signal();
    sh->add_runner(l);  // a piece no runner takes is run by the caller
    sh->wake(l, 0);
  }
  sh->wait_helping(l, [&] { return sh->completed() == sh->produced; });
  sh->changed.wait(l, [&] { return sh->active == 0; });
  sh->steps = nullptr;
  return sh->failed ? std::move(sh->error) : ok_status();
}

}  // namespace quorvel
