// The pull half of sync: taking in a change set that a computer of the user sent. The file is
// checked and opened with the data key, and its records are applied in one transaction with change
// tracking silenced, so that nothing merged is sent back; the sync cursor in device.json then moves
// past the change set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/error.h"
#include "store/app_state.h"
#include "store/database.h"

namespace quorvel::sync {

struct ApplySummary {
  std::string device;      // the header's `device` (empty from `apply_change_set`)
  std::string created_at;  // the header's `created_at` (empty from `apply_change_set`)
  uint64_t inserted = 0;   // new merged rows and new history rows
  uint64_t updated = 0;    // merged rows whose columns or child rows changed
  uint64_t deleted = 0;    // rows deleted by tombstone records
  // Records left out because a row they refer to is missing here (their parent never arrived, or
  // a deletion here would orphan local rows); nothing of them was written.
  uint64_t left_out = 0;
  uint64_t changes() const { return inserted + updated + deleted; }
  bool operator==(const ApplySummary&) const = default;
};

struct ImportInput {
  std::filesystem::path path;  // the downloaded change-set file
  int64_t seq = 0;             // its sequence number on the cloud service
  bool own = false;            // this computer sent it (the listing's `this_device`)
};

// Takes the state's lock for the whole import. Refuses with `session_already_open` while the work
// session this run opened is open, `locked` without an unlocked store; the file's refusals are
// those of `open_change_set`; the apply's those of `apply_change_set`. After the commit the
// `sync_cursor` of device.json becomes the greater of itself and `seq` (a failed write is that
// error, the merged rows stay); without a device file there is no cursor to move.
Result<ApplySummary> import_change_set(AppState& state, const ImportInput& input);
// The same under a lock the caller holds.
Result<ApplySummary> import_change_set_locked(AppInner& inner, const ImportInput& input);

struct ApplyOptions {
  std::string now;              // RFC 3339 UTC, whole seconds, "Z": renumbered cases, entries without a time
  std::filesystem::path vault;  // the attachment store folder, for the files merged rows want
  bool own = false;             // the records came from this computer
};

// Applies the compressed record stream `plaintext` in one transaction with `applying` set:
// merged rows by the conflict rule, tombstones, history rows and event-log entries re-chained into
// the local log. When the commit would break a foreign key, the transaction is rolled back and the
// set applied again without the records whose rows refer to a missing row, until it commits with
// every foreign key sound; they are counted in `left_out`. Failures: `io` (stream), `serialization`
// (a line that is not a record), `validation` ("a {} row without its key"), `database`; nothing of
// the change set remains after a failure.
Result<ApplySummary> apply_change_set(const Database& db, std::span<const uint8_t> plaintext,
                                      const ApplyOptions& options);

}  // namespace quorvel::sync
