// The application area's commands: life cycle of the store, profile, local backups and
// restore, event log. Each register_* adds its commands to the registry.
#pragma once

#include <filesystem>
#include <string>

#include "commands/frame.h"
#include "commands/managed_states.h"
#include "store/backup_archive.h"
#include "store/config_file.h"
#include "store/profile.h"
#include "store/record_fields.h"

namespace quorvel {

// app_status, setup, pending_recovery_key, confirm_recovery_key, unlock, recover,
// change_password, lock, try_auto_unlock, set_locale, set_lock_policy.
void register_vault_commands(CommandRegistry& registry);
// get_profile, update_profile.
void register_profile_commands(CommandRegistry& registry);
// backup_now, create_backup, choose_backup, restore_backup.
void register_backup_commands(CommandRegistry& registry);
// verify_log, archive_activity.
void register_event_log_commands(CommandRegistry& registry);
// All four above.
void register_application_commands(CommandRegistry& registry);

// The unlocked store's connection, or null while locked.
inline const Database* store_db(const AppInner& s) { return s.unlocked ? &s.unlocked->db : nullptr; }

// The answer of set-up: the recovery key to show once.
struct SetupAnswer {
  std::string recovery_key;
};

inline constexpr Field<SetupAnswer> kSetupAnswerFields[] = {
    field::text<&SetupAnswer::recovery_key>("recovery_key"),
};

// The `ProfileInput` record: four required texts (snake_case members), others ignored.
ArgRead<ProfileInput> read_profile_input(const Json& object);
// {mode: "always" | "after" | "never", minutes (after only): 0 to 2^32 - 1}
ArgRead<LockPolicy> read_lock_policy(const Json& object);

// The pending restore's choice as the page receives it.
struct RestoreChoice {
  uint64_t token = 0;
  BackupSummary summary;
};

inline constexpr Field<RestoreChoice> kRestoreChoiceFields[] = {
    field::natural<&RestoreChoice::token>("token"),
    field::record<&RestoreChoice::summary, kBackupSummaryFields>("summary"),
};

// A backup archive written to the chosen file.
struct BackupCreated {
  std::string path;
  BackupSummary summary;
};

inline constexpr Field<BackupCreated> kBackupCreatedFields[] = {
    field::text<&BackupCreated::path>("path"),
    field::record<&BackupCreated::summary, kBackupSummaryFields>("summary"),
};

// Makes the verified backup file the pending restore under a fresh token (below 2^53),
// replacing any earlier one; `kind` is how `restore_backup` will take it. `crypto` when no token
// can be drawn (nothing changes then).
Result<RestoreChoice> set_pending_restore(PendingRestore& pending, std::filesystem::path path, const Manifest& manifest,
                                          RestoreKind kind = RestoreKind::plain);
// Clears the pending restore when it is still the choice of `token`, the one a restore consumed;
// a newer choice made meanwhile stays.
void clear_pending_restore(PendingRestore& pending, uint64_t token);

}  // namespace quorvel
