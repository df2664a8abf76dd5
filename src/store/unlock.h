// The store's lifecycle after set-up: opening it with the data key, unlocking with the password,
// recovery with the recovery key, changing the password, locking, and the install record.
// Every operation here runs with the AppState lock held by the caller.
#pragma once

#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/app_state.h"
#include "store/database.h"
#include "store/migrations.h"

namespace quorvel {

struct UnlockResult {
  MigrationReport migration;
};

// {"migration": {"from", "to", "backup" (path text or null)}}
OrderedJson unlock_result_json(const UnlockResult& r);

// Drops the held store and forgets this run's work session, then opens quorvel.db with `key`,
// refuses a database without a schema (`database`; only set-up creates one), migrates, installs
// change tracking, records the install and holds the store; last, the lock policy is applied to
// the keychain. On a failure the store stays locked. The caller's key is only read.
Result<UnlockResult> open_unlocked_store(AppInner& state, std::span<const uint8_t> key);

// `not_set_up`, key-file errors, `invalid_password` (state unchanged), or the opening's errors.
Result<UnlockResult> unlock_with_password(AppInner& state, std::string_view password);

// Opens the recovery slot (lower case, spaces and missing hyphens tolerated), opens the store,
// then writes a fresh password slot for `new_password`. A key that does not open the slot is
// `invalid_recovery_key`. When the new slot cannot be written the store stays unlocked and the
// old password still works.
Result<UnlockResult> recover_with_key(AppInner& state, std::string_view recovery_key, std::string_view new_password);

// Rewraps the password slot; works locked or unlocked and touches nothing else.
Status change_vault_password(AppInner& state, std::string_view current_password, std::string_view new_password);

// `session_already_open` while this run has a work session open; otherwise drops the store (if
// any) and deletes the keychain entry (its failure ignored).
Status lock_vault(AppInner& state);
// `lock_vault` once the work holding off locks (an archive export) has ended; other holders of the
// lock are not kept waiting meanwhile.
Status lock_vault_after_holds(AppState& state);

// Adds the install_history row of `app_version` unless it exists (schema version as read now,
// first_seen_at from the clock). Failures are `database`.
Status record_install(const Database& db, std::string_view app_version, const Clock& clock);

}  // namespace quorvel
