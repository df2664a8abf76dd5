/*
 * Gets the data key out of the key file, by password or recovery key, and uses it to open, migrate
 * and hold the database in `AppInner::unlocked`. Both ways in meet in `open_unlocked_store`, which
 * publishes the store only after every preparation step has succeeded. Changing the password
 * rewraps the same data key, so the database itself is untouched.
 */
#include "store/unlock.h"

#include "store/data_dir.h"
#include "store/key_file.h"
#include "store/lock_policy.h"
#include "store/sync_triggers.h"

namespace quorvel {

namespace {

std::string db_path(const AppInner& s) { return (s.data_dir / data_names::kDatabase).string(); }

// Steps of the opening that may fail; the connection is closed when the answer is an error.
Result<MigrationReport> prepare_store(const AppInner& s, const Database& db, std::span<const uint8_t> key) {
  QV_ASSIGN(uint32_t version, read_schema_version(db));
  // Checked before migrating, since the migration would build a full schema in an empty file, as
  // set-up relies on.
  if (version == 0) return AppError::database("the database has no schema");
  QV_ASSIGN(MigrationReport report, migrate_database(db, key, s.data_dir / data_names::kBackups, s.app_version));
  // Follows the migration because the triggers are generated from the current columns; the install
  // record likewise reads the migrated version.
  QV_TRY(install_sync_triggers(db));
  QV_TRY(record_install(db, s.app_version, *s.clock));
  return report;
}

}  // namespace

OrderedJson unlock_result_json(const UnlockResult& r) {
  OrderedJson m = OrderedJson::object();
  m["from"] = r.migration.from;
  m["to"] = r.migration.to;
  if (r.migration.backup) {
    m["backup"] = r.migration.backup->string();
  } else {
    m["backup"] = nullptr;
  }
  OrderedJson j = OrderedJson::object();
  j["migration"] = std::move(m);
  return j;
}

// `key` must not point into `s.unlocked`: the first line destroys that store before the key is
// used.
Result<UnlockResult> open_unlocked_store(AppInner& s, std::span<const uint8_t> key) {
  s.unlocked.reset();
  s.open_session.reset();
  QV_ASSIGN(Database db, open_database(db_path(s), key));
  QV_ASSIGN(MigrationReport report, prepare_store(s, db, key));
  s.unlocked.emplace(UnlockedStore{SecretBytes(key), std::move(db)});
  remember_data_key(s);
  return UnlockResult{std::move(report)};
}

Result<UnlockResult> unlock_with_password(AppInner& s, std::string_view password) {
  if (!is_set_up(s.data_dir)) return AppError::not_set_up();
  QV_ASSIGN(KeyFile key_file, read_key_file(s.data_dir / data_names::kKeyFile));
  // A wrong password returns here, before anything held in `s` is reset.
  QV_ASSIGN(SecretBytes key, unwrap_with_password(key_file, password));
  return open_unlocked_store(s, key.span());
}

Result<UnlockResult> recover_with_key(AppInner& s, std::string_view recovery_key, std::string_view new_password) {
  if (!is_set_up(s.data_dir)) return AppError::not_set_up();
  QV_TRY(check_password_length(new_password));
  const auto key_path = s.data_dir / data_names::kKeyFile;
  QV_ASSIGN(KeyFile key_file, read_key_file(key_path));
  // The lambda limits the decoded recovery key's lifetime to the unwrapping.
  QV_ASSIGN(SecretBytes key, [&]() -> Result<SecretBytes> {
    QV_ASSIGN(SecretBytes recovery, decode_recovery_key(recovery_key));
    return unwrap_with_recovery(key_file, recovery.span());
  }());
  // The store already open with this key stays open, with this run's work session.
  UnlockResult result;
  // Reopening would clear `open_session`, so a matching key only reports the current version, for
  // example from 7 to 7 with no backup.
  if (s.unlocked && key == s.unlocked->key) {
    QV_ASSIGN(uint32_t version, read_schema_version(s.unlocked->db));
    remember_data_key(s);
    result = UnlockResult{MigrationReport{version, version, std::nullopt}};
  } else {
    QV_ASSIGN(result, open_unlocked_store(s, key.span()));
  }
  // Runs after the opening, so the key file is rewritten only once the key has opened the
  // database.
  QV_TRY(rewrap_password_slot(key_file, key.span(), new_password));
  QV_TRY(write_key_file(key_file, key_path));
  return result;
}

Status change_vault_password(AppInner& s, std::string_view current_password, std::string_view new_password) {
  QV_TRY(check_password_length(new_password));
  const auto key_path = s.data_dir / data_names::kKeyFile;
  QV_ASSIGN(KeyFile key_file, read_key_file(key_path));
  QV_ASSIGN(SecretBytes key, unwrap_with_password(key_file, current_password));
  QV_TRY(rewrap_password_slot(key_file, key.span(), new_password));
  return write_key_file(key_file, key_path);
}

Status lock_vault(AppInner& s) {
  if (s.open_session) return AppError::session_already_open();
  s.unlocked.reset();
  (void)s.keychain.remove();
  return ok_status();
}

// Takes the AppState lock itself, so the caller must not already hold it. An open session is
// refused before waiting, and `lock_vault` checks again because one may have started while the
// lock was released.
Status lock_vault_after_holds(AppState& state) {
  auto guard = state.lock();
  if (guard->open_session) return AppError::session_already_open();
  state.wait_for_lock_holds(guard);
  return lock_vault(*guard);
}

// A version already seen keeps its first row, including the schema version recorded then.
Status record_install(const Database& db, std::string_view app_version, const Clock& clock) {
  QV_ASSIGN(Statement seen, db.prepare("SELECT 1 FROM install_history WHERE app_version = ?1"));
  seen.bind(1, app_version);
  QV_ASSIGN(bool exists, seen.step());
  if (exists) return ok_status();
  QV_ASSIGN(uint32_t version, read_schema_version(db));
  return db.execute("INSERT INTO install_history (app_version, schema_version, first_seen_at) VALUES (?1, ?2, ?3)",
                    app_version, version, format_rfc3339(clock.now()));
}

}  // namespace quorvel
