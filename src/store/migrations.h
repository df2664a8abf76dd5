// Schema migrations: the compiled-in migration table and the runner that brings a database to the
// latest schema version in one transaction, after a pre-migration copy, and prunes older copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/database.h"

namespace quorvel {

inline constexpr uint32_t kLatestSchemaVersion = 12;
// How many pre-migration copies pruning keeps.
inline constexpr size_t kKeptPreMigrationCopies = 3;

// One entry of the migration table: its script brings a database from version - 1 to version.
struct Migration {
  std::string_view script;
  uint32_t version = 0;
};

// The 12 entries, versions 1 to 12 in order of application (from resources/schema/vNN.sql).
std::span<const Migration> migration_table();

struct MigrationReport {
  uint32_t from = 0;
  uint32_t to = 0;
  std::optional<std::filesystem::path> backup;  // the pre-migration copy, none from version 0
};

// "pre-migration-v{from}-to-v{to}-app{app_version}".
std::string pre_migration_prefix(uint32_t from, uint32_t to, std::string_view app_version);

// Brings `db` (keyed, foreign keys on) to version 12: copy first when it holds data, then all
// missing scripts in one transaction, foreign-key check, version stamp, prune. On any failure the
// database keeps its version and data and foreign keys are on again. When foreign keys cannot be
// switched back on the answer is `database` (a committed migration stays; the connection must not
// be used). A failure to prune does not fail a committed migration: the report is answered.
Result<MigrationReport> migrate_database(const Database& db, std::span<const uint8_t> key,
                                         const std::filesystem::path& backups_dir, std::string_view app_version);

// The same run over another table (tests: injected scripts); its target is the last entry's
// version, and versions above that are refused.
Result<MigrationReport> migrate_database(const Database& db, std::span<const uint8_t> key,
                                         const std::filesystem::path& backups_dir, std::string_view app_version,
                                         std::span<const Migration> table);

// The step of the run that changes the schema, without copy or pruning: foreign keys off, the
// entries above `current` in one transaction, foreign-key check, stamp of the last entry's
// version, COMMIT (or ROLLBACK on failure), foreign keys on again.
// Nothing happens when `current` is already at or above that version.
// `migration_failed` (script or foreign-key check) or `database`.
Status apply_migrations(const Database& db, uint32_t current, std::span<const Migration> table);

// Keeps the three newest "*pre-migration*.db" files of the folder (by name); touches nothing else.
// No folder: nothing to do. Listing or deleting fails: `io`.
Status prune_pre_migration_copies(const std::filesystem::path& backups_dir);

}  // namespace quorvel
