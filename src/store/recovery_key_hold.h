// The recovery key of a new store, kept inside the encrypted database until the user confirms
// having saved it, so that a set-up ended before that confirmation shows the key again after the
// next unlock. The row is written and removed with change tracking paused: the key never leaves
// this computer through synchronisation, and a computer joining from this one's backup leaves it
// out (store/restore.h).
#pragma once

#include <optional>
#include <string_view>

#include "platform/error.h"
#include "platform/secret.h"
#include "store/database.h"

namespace quorvel {

// The `app_setting` key of the held recovery key.
inline constexpr std::string_view kHeldRecoveryKey = "recovery_key.unconfirmed";

// Keeps `key` (replacing one kept before); `time` is the RFC 3339 stamp of the row.
Status hold_recovery_key(const Database& db, std::string_view key, std::string_view time);
// The kept key, or none once confirmed (or for a store made before keys were kept).
Result<std::optional<SecretString>> held_recovery_key(const Database& db);
// Removes the kept key; removing an absent key succeeds.
Status release_recovery_key(const Database& db);

}  // namespace quorvel
