// The push half of sync: the export of the recorded local changes into a sealed change set, and the
// commit that clears what a change set carried once the cloud service has accepted it. Until the
// commit every recorded change stays recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "store/app_state.h"

namespace quorvel::sync {

struct ExportInput {
  std::filesystem::path cloud_dir;  // the cloud work folder; created (0700) when missing
  std::string device_name;          // becomes the header's `device`
  bool full = false;                // send every row and every tombstone
};

// A work session opened on this computer is open: nothing was read, written or cleared.
struct SessionOpen {};
// No record resulted: the entries up to the high-water mark were committed as sent, no file written.
struct NothingToSend {};
struct Sealed {
  std::filesystem::path file;      // "changes.out" in the cloud work folder
  std::vector<std::string> blobs;  // file names the records need, each once
  uint64_t records = 0;
  int64_t dirty_upto = 0;  // the largest sync_dirty id when the export began (0 when none)
  bool full = false;
  std::vector<std::pair<std::string, std::filesystem::path>> blob_files;  // name and sealed file
};
using ExportOutcome = std::variant<SessionOpen, NothingToSend, Sealed>;

// Whether any work session is open (closed_at NULL), not only this run's. `locked`, `database`.
Result<bool> any_session_open(const AppInner& inner);
// Whether a work session opened on this computer is open: this run's session, or an open row whose
// changes are recorded here and not yet sent. A row merged from another computer is not recorded
// here, so a session that computer left open does not count. `locked`, `database`.
Result<bool> local_session_open(const AppInner& inner);

// Takes the state's lock for the whole export. Failures: `locked`, `database`, `validation` ("a {}
// row without its key", "invalid file name"), `io`, `serialization`, `crypto`; an export that fails
// leaves the bookkeeping as it was.
Result<ExportOutcome> export_change_set(AppState& state, const ExportInput& input);
// The same under a lock the caller holds.
Result<ExportOutcome> export_change_set_locked(AppInner& inner, const ExportInput& input);

// In one transaction: deletes the sync_dirty entries up to `dirty_upto`; rows still dirty take
// their sent version as their base, the base of every row no longer dirty is dropped. The caller
// holds the state's lock. `locked`, `database`.
Status commit_sent_changes(AppInner& inner, int64_t dirty_upto);

}  // namespace quorvel::sync
