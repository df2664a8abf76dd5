// Restoring a backup archive over the data folder: extract into a staging folder, prove the
// password and the database, lock, set the current store aside in a "previous-" folder, move the
// restored entries in and align device.json's sync members.
//
// The moves are journalled: before the first rename, restore-journal.json records the staging
// and previous folders, the entries on each side and device.json's sync members as they were.
// The journal is removed only after everything is in place (the commit point). A failure during
// the moves, or a crash (found by `recover_interrupted_restore` at the next open), moves back
// what was moved, so the data folder always holds either the old store or the new one.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/error.h"
#include "store/app_state.h"

namespace quorvel {

inline constexpr const char* kRestoreJournalName = "restore-journal.json";

// What a restore takes the backup as: the store's own data, restored as it was, or the start of
// a computer joining another computer's data, which leaves out what stays on the computer that
// made the backup (its unconfirmed recovery key).
enum class RestoreKind { plain, join };

// Holds the AppState lock throughout. Answers the previous folder, or nothing when no entry
// existed to be set aside. The store is left locked once the checks have passed.
Result<std::optional<std::filesystem::path>> restore_from_backup(AppState& state, const std::filesystem::path& backup,
                                                                 std::string_view password,
                                                                 RestoreKind kind = RestoreKind::plain);

// Undoes a restore that stopped during its moves (a journal is present): the restored entries
// go back out, the set-aside ones back in, device.json's sync members back to what they were;
// then removes the journal and every leftover restore staging folder. Without a journal only
// the leftover staging folders are removed. Run with the AppState lock held, before anything
// reads the data folder (start-up, unlock). `io` when a move back fails; the journal then stays
// and the next call tries again.
Status recover_interrupted_restore(const std::filesystem::path& data_dir);

// Tests only: called with 1, 2, 3 ... at each step of a restore from the extraction's end to its
// commit; a hook that kills the process there simulates a crash at that step.
using RestoreStepHook = void (*)(int step);
void set_restore_step_hook(RestoreStepHook hook);

}  // namespace quorvel
