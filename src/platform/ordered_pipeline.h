// The independent pieces of one job (the 64 KiB chunks of a sealed file) worked on the blocking
// pool a bounded number ahead, with the steps that need order kept in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace quorvel {

// The steps of piece i, held in slot s = i % slots; a slot is reused only after its piece was
// consumed (and finished, when there is a finish step). `produce` runs on the caller's thread in
// order of i; `work` on any thread, several at once; `consume` on one thread at a time, in order of
// i; `finish` (optional) likewise after `consume`, so that piece i may be finished while piece i + 1
// is consumed. With `consume_before_work` (and a finish step), `consume` may run as soon as the
// piece is produced, beside its work (both then only read what `produce` made); `finish` waits for
// both.
struct PipelineSteps {
  std::function<Status(uint64_t index, size_t slot)> produce;
  std::function<Status(uint64_t index, size_t slot)> work;
  std::function<Status(uint64_t index, size_t slot)> consume;
  std::function<Status(uint64_t index, size_t slot)> finish;
  bool consume_before_work = false;
};

// Runs the pieces 0 .. count - 1. Their work is taken by runners posted to the piece pool, up to
// one per pool thread; a runner runs the in-order stages its pieces make ready, and leaves when no
// piece is waiting for it. A piece or a stage that no pool thread has taken when the caller must
// wait for it is run by the caller, so a busy or stopping pool only slows the pipeline down. The
// first failure stops it: no later piece is produced, and once every piece that started has
// finished, that failure is returned.
Status run_ordered_pipeline(uint64_t count, size_t slots, const PipelineSteps& steps);

// Runs work(i) for i = 0 .. count - 1 in no particular order, several at once: on the piece pool
// and on the caller's thread, which takes pieces too, so a busy or stopping pool only slows it
// down. Each helper that starts wakes up to two more, so that the caller pays for one wake-up and
// the helpers come up in a few rounds. After the first failure no further piece starts; once the
// running ones have ended, that failure is returned.
Status run_independent_pieces(uint64_t count, const std::function<Status(uint64_t index)>& work);

// Pieces worked on the pool ahead of one reader that needs them in order of index: `start` sets a
// few helpers (brought up as above) taking the pieces from the first on, and `wait(i)` answers
// once piece i is done, running it on the caller's thread when no helper has taken it yet, so a
// busy or stopping pool only slows the reader down. The work is kept here and may run until the
// last helper is done, after its owner let go; `cancel` skips the pieces no helper has started.
class PiecesAhead {
 public:
  static std::shared_ptr<PiecesAhead> start(uint64_t count, std::function<Status(uint64_t index)> work, size_t helpers);
  // Piece i's outcome, i < count.
  Status wait(uint64_t index);
  // Runs on the caller's thread, in order, the pieces no helper has taken, until none is left or
  // the work was cancelled.
  void help();
  void cancel();

  struct State;
  explicit PiecesAhead(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The number of slots for a pipeline of pieces of up to 256 KiB: 8 MiB ahead, enough that a thread
// woken late (up to about a millisecond) finds its stage's pieces waiting while the others go on.
size_t pipeline_slots();

// Where pieces are posted: the blocking pool of the running program (set by its Runtime). While
// none is set (tools, tests), a small pool of this process made on first use.
// `owner` marks who set it; clearing takes effect only while the poster is still that owner's.
using PiecePoster = std::function<void(std::function<void()>)>;
void set_piece_pool(const void* owner, PiecePoster poster);
void clear_piece_pool(const void* owner);

}  // namespace quorvel
