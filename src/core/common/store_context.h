// What every data-core operation runs with: the unlocked store's connection, the clock and the
// id of the work session this run opened. The command layer builds it from the application state
// while it holds the state's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/time.h"
#include "store/app_state.h"
#include "store/database.h"

namespace quorvel {

struct StoreContext {
  const Database* db = nullptr;             // null while the store is locked
  const Clock* clock = nullptr;             // the source of stored times
  std::optional<std::string> open_session;  // the work session this run opened, if any
};

// The context of the application state's inner state, built while its lock is held.
inline StoreContext store_context(const AppInner& inner) {
  return StoreContext{inner.unlocked ? &inner.unlocked->db : nullptr, inner.clock.get(), inner.open_session};
}

// The connection, or `locked` when no store is unlocked.
Result<const Database*> require_store(const StoreContext& ctx);

// The clock's current time as stored: RFC 3339 UTC, whole seconds, "Z".
std::string now_text(const StoreContext& ctx);

// The gate of every change to an archive's contents: the id of this run's work session when it
// belongs to `archive_id`. `no_open_session` when this run has none or it is on another archive;
// `locked`, `not_found` "session" or `database` from reading the session row.
Result<std::string> require_open_session(const StoreContext& ctx, std::string_view archive_id);

}  // namespace quorvel
