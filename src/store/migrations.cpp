#include "store/migrations.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "store/db_copies.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

uint32_t target_of(std::span<const Migration> table) { return table.empty() ? 0 : table.back().version; }

// Steps inside the open transaction: the scripts above `current`, then the foreign-key check.
Status run_scripts_and_check(const Database& db, uint32_t current, std::span<const Migration> table) {
  for (const Migration& m : table) {
    if (m.version <= current) continue;
    auto r = db.exec(m.script);
    if (!r.ok()) return AppError::migration_failed(m.version, r.error().text());
  }
  QV_ASSIGN(int64_t dangling, db.query_int("SELECT count(*) FROM pragma_foreign_key_check"));
  if (dangling > 0) return AppError::migration_failed(target_of(table), "foreign key check failed");
  return ok_status();
}

}  // namespace

std::string pre_migration_prefix(uint32_t from, uint32_t to, std::string_view app_version) {
  return fmt::format("pre-migration-v{}-to-v{}-app{}", from, to, app_version);
}

Status apply_migrations(const Database& db, uint32_t current, std::span<const Migration> table) {
  if (target_of(table) <= current) return ok_status();  // never lowers the version
  QV_TRY(set_foreign_keys(db, false));
  Status result = [&]() -> Status {
    QV_TRY(db.exec("BEGIN DEFERRED"));
    Status run = run_scripts_and_check(db, current, table);
    if (run.ok()) run = set_schema_version(db, target_of(table));
    if (run.ok()) run = db.exec("COMMIT");
    if (!run.ok() && db.in_transaction()) (void)db.exec("ROLLBACK");
    return run;
  }();
  // Always on again; its failure replaces any earlier answer (the connection must not be used
  // without enforcement), although a committed migration stays.
  QV_TRY(set_foreign_keys(db, true));
  return result;
}

Result<MigrationReport> migrate_database(const Database& db, std::span<const uint8_t> key, const fs::path& backups_dir,
                                         std::string_view app_version) {
  return migrate_database(db, key, backups_dir, app_version, migration_table());
}

Result<MigrationReport> migrate_database(const Database& db, std::span<const uint8_t> key, const fs::path& backups_dir,
                                         std::string_view app_version, std::span<const Migration> table) {
  const uint32_t latest = target_of(table);
  QV_ASSIGN(uint32_t current, read_schema_version(db));
  if (current > latest) return AppError::database_newer_than_app(current, latest);
  if (current == latest) return MigrationReport{current, latest, std::nullopt};

  MigrationReport report{current, latest, std::nullopt};
  if (current > 0) {
    QV_ASSIGN(report.backup, copy_database(db, key, backups_dir, pre_migration_prefix(current, latest, app_version)));
  }
  QV_TRY(apply_migrations(db, current, table));
  // The migration is committed: old copies that cannot be pruned now are pruned at a later run.
  (void)prune_pre_migration_copies(backups_dir);
  return report;
}

Status prune_pre_migration_copies(const fs::path& backups_dir) {
  std::error_code ec;
  auto st = fs::status(backups_dir, ec);
  if (ec || !fs::exists(st)) return ok_status();

  std::vector<fs::path> candidates;
  fs::directory_iterator it(backups_dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".db" && p.filename().string().find("pre-migration") != std::string::npos) {
      candidates.push_back(p);
    }
  }
  if (ec) return AppError::io(fmt::format("list {}: {}", backups_dir.string(), ec.message()));
  if (candidates.size() <= kKeptPreMigrationCopies) return ok_status();

  // The names begin with the local stamp: byte order is the order in which they were made.
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  for (size_t i = 0; i + kKeptPreMigrationCopies < candidates.size(); ++i) {
    fs::remove(candidates[i], ec);
    if (ec) return AppError::io(fmt::format("remove {}: {}", candidates[i].string(), ec.message()));
  }
  return ok_status();
}

}  // namespace quorvel
