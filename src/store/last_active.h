// The last-activity record: the file `last_active` in the data folder with the time of the last
// recorded activity as RFC 3339 UTC text, replaced atomically through last_active.tmp.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/error.h"
#include "platform/time.h"

namespace quorvel {

// Writes the clock's current time. Whether to record (store unlocked, lock policy "after") is
// the caller's decision.
Status record_last_activity(const std::filesystem::path& data_dir, const Clock& clock);

struct AppInner;
// With the AppState lock held: records the time only when the store is unlocked and the lock
// policy of config.json is "after"; ignores its own failures.
void record_last_active(const AppInner& state);

// The recorded time; nothing when the file is missing, unreadable or not an RFC 3339 time.
std::optional<TimePoint> read_last_activity(const std::filesystem::path& data_dir);

}  // namespace quorvel
