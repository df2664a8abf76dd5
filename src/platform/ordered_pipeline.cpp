#include "platform/ordered_pipeline.h"

// How the pieces of one call move, and what holds throughout.
//
// run_ordered_pipeline: each slot holds one piece at a time.
//   slot state  entered when                                        by
//   free        the call starts; the piece's last stage has run      the thread that ran that stage
//   posted      the caller has produced the piece into the slot      the caller (produce, in order of i)
//   running     a thread has taken the piece, oldest posted first    a piece runner or the caller
//   worked      its work step has returned                           that same thread
//   stage k (consume, finish): `next` (every piece before it has passed k), `busy` (a thread runs
//   it), `posted` (a runner for it is on its way).
// - Piece i is produced into slot i % slots, and only once that slot is free: no more than `slots`
//   pieces are between produce and their last stage.
// - Work runs once per piece, on whichever thread took it; several pieces are worked at once.
// - A stage runs on one thread at a time, in order of i: consume once the piece is worked (or, with
//   consume_before_work and a finish step, once it is produced); finish once it is consumed and
//   worked. It is run by whoever comes to it with a piece ready and finds it free: a piece runner
//   after each work step, or the caller while it waits for a slot or for the end.
// - At most min(slots, pool threads) piece runners are posted or running, none per stage. A runner
//   leaves as soon as no piece is posted; the caller posts another with the next piece. Runners
//   that stayed awake for the next piece, and runners posted for the stages, were tried: the vault
//   benchmark showed no gain from either (tests/bench/README.md).
// - The caller runs pieces and stages itself whenever it would wait, so a pool that is busy,
//   stopping or refusing posts only slows the call down.
// - After the first failure nothing more is produced; the pieces already produced pass every stage
//   without their steps running, so that the slots come free and the call can end with that failure.
// - The call returns once every produced piece has passed the last stage and no pool thread is
//   inside (`active`); the shared state outlives it, and a runner that starts later finds no steps.
// - The lock is never held while a step runs or a job is posted.
//
// run_independent_pieces: a shared counter hands out the pieces; helpers (each starting up to two
// more) and the caller take them until none is left or one failed; the call waits for the helpers.
//
// PiecesAhead: each piece is waiting, running or done. A helper or the reader takes a waiting
// piece; `wait(i)` runs piece i itself when it is still waiting. The state is shared with the
// helpers, so the work may end after its owner let go; `cancel` leaves the waiting pieces undone.
//
// Pool jobs go to the pool set by the running program (set_piece_pool), or to a small pool of this
// process made on first use; posting holds the registry's lock, so an owner that has cleared its
// pool never gets a job afterwards.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvel {
namespace {

std::mutex g_pool_mutex;
PiecePoster g_poster;
const void* g_owner = nullptr;

size_t pool_threads() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }

// A child made by fork has none of the pool's threads, and the pool's condition variables still
// count the parent's waiters, so that a post there could wait for ever: a child posts nothing and
// its pieces are run by the threads that wait for them. The registry lock is held across the fork,
// so that no post is half done in the child.
bool g_forked = false;
[[maybe_unused]] const bool g_fork_handlers_set = [] {
  ::pthread_atfork([] { g_pool_mutex.lock(); }, [] { g_pool_mutex.unlock(); },
                   [] {
                     g_forked = true;
                     g_pool_mutex.unlock();
                   });
  return true;
}();

// Posts under the registry lock, so that an owner that clears its pool before stopping it never
// sees a post arrive afterwards.
bool post_piece(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (g_forked) return false;
  if (g_poster) {
    g_poster(std::move(job));
    return true;
  }
  // Never destroyed: its threads may still be waiting when the process exits.
  static asio::thread_pool* const own = new asio::thread_pool(pool_threads());
  asio::post(*own, std::move(job));
  return true;
}

// Posts `job`; one the pool does not take is left out (false), and its pieces are run by the
// threads that wait for them.
bool post_or_leave(std::function<void()> job) {
  try {
    return post_piece(std::move(job));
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
  size_t posted = 0;   // pieces produced and not yet taken
  size_t runners = 0;  // piece runners posted or running
  size_t max_runners = 1;
  size_t active = 0;  // pool threads inside: running pieces and the stages after them
  bool failed = false;
  Status error = ok_status();

  // The in-order stages, consume (0) and finish (1): one thread at a time runs each.
  struct Stage {
    uint64_t next = 0;
    bool busy = false;
  };
  Stage stages[2];

  // With the lock held: wakes the waiters after a change.
  void signal() { changed.notify_all(); }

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
  const std::function<Status(uint64_t, size_t)>& step(size_t k) const {
    return k == 0 ? steps->consume : steps->finish;
  }

  // Runs stage k on the pieces ready for it, in order, until none is or `enough()` holds; nothing
  // when another thread runs it.
  template <typename Enough>
  bool stage(std::unique_lock<std::mutex>& l, size_t k, Enough enough) {
    Stage& st = stages[k];
    if (st.busy) return false;
    st.busy = true;
    bool progressed = false;
    while (ready(k, st.next) && !enough()) {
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

  // With the lock held: posts a piece runner when pieces are posted and fewer than `max_runners`
  // are out. The lock is let go while posting.
  void add_runner(std::unique_lock<std::mutex>& l) {
    if (posted == 0 || runners >= max_runners) return;
    ++runners;
    l.unlock();
    const bool ok = post_or_leave([sh = shared_from_this()] { sh->run_pieces(); });
    l.lock();
    if (!ok) --runners;
  }

  // A pool thread's loop: it runs the posted pieces, oldest first, with the stages they make
  // ready, until none is left.
  void run_pieces() {
    std::unique_lock<std::mutex> l(mu);
    if (steps != nullptr) {
      ++active;
      for (size_t s = oldest_posted(); s != state.size(); s = oldest_posted()) run(l, s, [] { return false; });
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
      if (ready()) return;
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
  }
  sh->wait_helping(l, [&] { return sh->completed() == sh->produced; });
  sh->changed.wait(l, [&] { return sh->active == 0; });
  sh->steps = nullptr;
  return sh->failed ? std::move(sh->error) : ok_status();
}

}  // namespace quorvel
