// The independent pieces of one job (the 64 KiB chunks of a sealed file) worked on the blocking
// pool a bounded number ahead, with the steps that need order kept in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/error.h"

namespace quorvel {

// The steps of piece i, held in slot s = i % slots; a slot is reused only after its piece was
// consumed (and finished, when there is a finish step). `produce` runs on the caller's thread in
// order of i; `work` on any thread, several at once; `consume` on one thread at a time, in order of
// i; `finish` (optional) likewise after `consume`, so that piece i may be finished while piece i + 1
// is consumed.
struct PipelineSteps {
  std::function<Status(uint64_t index, size_t slot)> produce;
  std::function<Status(uint64_t index, size_t slot)> work;
  std::function<Status(uint64_t index, size_t slot)> consume;
  std::function<Status(uint64_t index, size_t slot)> finish;
};

// Runs the pieces 0 .. count - 1. Work is posted to the piece pool; a piece that no pool thread has
// taken when the caller must wait for it is run by the caller, so a busy or stopping pool only
// slows the pipeline down. The first failure stops it: no later piece is produced, and once every
// piece that started has finished, that failure is returned.
Status run_ordered_pipeline(uint64_t count, size_t slots, const PipelineSteps& steps);

// The number of slots for a pipeline of pieces of about 64 KiB: enough to keep the pool busy.
size_t pipeline_slots();

// Where pieces are posted: the blocking pool of the running program (set by its Runtime). While
// none is set (tools, tests), a small pool of this process made on first use.
// `owner` marks who set it; clearing takes effect only while the poster is still that owner's.
using PiecePoster = std::function<void(std::function<void()>)>;
void set_piece_pool(const void* owner, PiecePoster poster);
void clear_piece_pool(const void* owner);

}  // namespace quorvel
