// Database copies: a complete, encrypted, verified copy of the open database in a folder, named
// "{local stamp}-{prefix}.db" (then "-1", "-2" ... when the name is taken).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <functional>

#include "platform/error.h"
#include "store/app_state.h"
#include "store/database.h"

namespace quorvel {

// Prefixes of the three kinds of copy (pre-migration: see pre_migration_prefix in migrations.h).
inline constexpr const char* kManualCopyPrefix = "manual";
inline constexpr const char* kSnapshotCopyPrefix = "snapshot";

// The first free name in `folder` for `stamp` and `prefix`: "{stamp}-{prefix}.db", else
// "{stamp}-{prefix}-{n}.db" for n = 1, 2, 3 ... An entry whose metadata cannot be read is free.
std::filesystem::path copy_path_candidate(const std::filesystem::path& folder, std::string_view stamp,
                                          std::string_view prefix);

// What a copy is called until it is complete: its final name with this appended.
inline constexpr const char* kCopyPartSuffix = ".part";

// Copies the open, keyed `db` into a new file in `folder` (created when missing) encrypted with
// the 32-byte `key`, page by page through the engine's backup API (the schema version travels in
// the header); then opens the copy with the key and requires quick_check "ok". The copy is
// written under its final name with ".part" appended and renamed only once it passed its check, so
// no incomplete copy ever carries a final name. Answers the path.
// Errors: `io` (folder, rename), `validation` (non UTF-8 path; quick_check not "ok"), `database`,
// `invalid_password` (the copy does not open with the key). A failed copy leaves nothing.
Result<std::filesystem::path> copy_database(const Database& db, std::span<const uint8_t> key,
                                            const std::filesystem::path& folder, std::string_view prefix);

// Pages copied per hold of the lock by `copy_store_database`: 16 MiB, some tens of milliseconds.
inline constexpr int kCopySlicePages = 4096;

struct StoreCopyOptions {
  int slice_pages = kCopySlicePages;
  // Runs under the lock right after the last page, on the state the copy is a snapshot of, with
  // the path the copy will have once checked.
  std::function<Status(AppInner&, const std::filesystem::path&)> at_snapshot;
  // Runs between two slices, the lock not held (a seam for tests).
  std::function<void()> between_slices;
};

// The copy of `copy_database` made from the unlocked store of `state` without holding its lock
// throughout: the lock is taken for each slice of pages and released between them, so commands
// go on meanwhile. The engine carries their writes on the same connection into the pages already
// copied, so the copy is the store as it stands at its last slice. The check of the copy runs
// without the lock. A store locked or replaced during the copy: `locked`, nothing left.
Result<std::filesystem::path> copy_store_database(AppState& state, const std::filesystem::path& folder,
                                                  std::string_view prefix, const StoreCopyOptions& options = {});

// The manual copy of the data folder's database into its `backups` folder.
Result<std::filesystem::path> copy_database_manual(const Database& db, std::span<const uint8_t> key,
                                                   const std::filesystem::path& data_dir);
// The same of the state's unlocked store, made by `copy_store_database`. `locked` without one.
Result<std::filesystem::path> backup_database_now(AppState& state);

}  // namespace quorvel
