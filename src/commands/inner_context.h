// The data core's context of one command, built from the inner state while the lock is held.
#pragma once

#include "core/common/store_context.h"
#include "store/app_state.h"

namespace quorvel {

inline StoreContext store_context(const AppInner& inner) {
  return StoreContext{inner.unlocked ? &inner.unlocked->db : nullptr, inner.clock.get(), inner.open_session};
}

}  // namespace quorvel
