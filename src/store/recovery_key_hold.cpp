#include "store/recovery_key_hold.h"

namespace quorvel {

namespace {

// Runs `sql` with its arguments in one transaction while the change-tracking triggers are
// paused, so that neither the row nor its removal is queued for synchronisation.
template <typename... Args>
Status untracked(const Database& db, std::string_view sql, const Args&... args) {
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  QV_ASSIGN(int64_t applying, db.query_int("SELECT applying FROM sync_meta"));
  QV_TRY(db.exec("UPDATE sync_meta SET applying = 1"));
  QV_TRY(db.execute(sql, args...));
  QV_TRY(db.execute("UPDATE sync_meta SET applying = ?1", applying));
  return tx.commit();
}

}  // namespace

Status hold_recovery_key(const Database& db, std::string_view key, std::string_view time) {
  return untracked(db,
                   "INSERT INTO app_setting (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
                   "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                   kHeldRecoveryKey, key, time);
}

Result<std::optional<SecretString>> held_recovery_key(const Database& db) {
  QV_ASSIGN(Statement st, db.prepare("SELECT value FROM app_setting WHERE key = ?1"));
  st.bind(1, kHeldRecoveryKey);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<SecretString>{};
  QV_ASSIGN(std::string value, st.required_text(0));
  return std::optional<SecretString>{SecretString(std::move(value))};
}

Status release_recovery_key(const Database& db) {
  return untracked(db, "DELETE FROM app_setting WHERE key = ?1", kHeldRecoveryKey);
}

}  // namespace quorvel
