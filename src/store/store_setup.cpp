#include "store/store_setup.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/uuid.h"
#include "store/data_dir.h"
#include "store/key_file.h"
#include "store/lock_policy.h"
#include "store/migrations.h"
#include "store/recovery_key_hold.h"
#include "store/sync_triggers.h"
#include "store/unlock.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// A leftover of an unfinished set-up moves to "<stem>.orphan-<UTC stamp>" in the same folder.
Status set_aside(const fs::path& path, const Clock& clock) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return ok_status();  // nothing there
  fs::path target = path;
  target.replace_extension("orphan-" + utc_stamp(clock.now()));
  fs::rename(path, target, ec);
  if (ec) return AppError::io(fmt::format("move {} aside: {}", path.string(), ec.message()));
  return ok_status();
}

}  // namespace

Status insert_profile(const Database& db, std::string_view id, const ProfileInput& p, std::string_view time) {
  return db.execute(
      "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
      id, p.full_name, p.email, p.firm_name, p.bar_number, time);
}

Result<SecretString> create_vault(AppInner& s, const ProfileInput& input, std::string_view password, Locale locale) {
  if (is_set_up(s.data_dir)) return AppError::already_set_up();
  QV_ASSIGN(ProfileInput profile, validate_profile_input(input));
  QV_TRY(check_password_length(password));

  QV_TRY(create_private_dir(s.data_dir));
  (void)::chmod(s.data_dir.c_str(), 0700);  // a folder made earlier with wider bits is narrowed
  const fs::path db_path = s.data_dir / data_names::kDatabase;
  const fs::path key_path = s.data_dir / data_names::kKeyFile;
  QV_TRY(set_aside(db_path, *s.clock));
  QV_TRY(set_aside(key_path, *s.clock));

  SecretBytes key(kDataKeyBytes);
  if (!fill_random(key.span()).ok()) return AppError::crypto();
  QV_ASSIGN(NewKeyFile made, create_key_file(key.span(), password, s.kdf));

  QV_ASSIGN(Database db, open_database(db_path.string(), key.span()));
  QV_TRY(migrate_database(db, key.span(), s.data_dir / data_names::kBackups, s.app_version));
  QV_TRY(install_sync_triggers(db));
  QV_ASSIGN(std::string id, new_uuid_v7());
  const std::string now = format_rfc3339(s.clock->now());
  QV_TRY(insert_profile(db, id, profile, now));
  QV_TRY(record_install(db, s.app_version, *s.clock));
  QV_TRY(hold_recovery_key(db, made.recovery_key.str(), now));
  // config.json before keys.json: once keys.json is written nothing can fail any more, so a
  // failed set-up never leaves a set-up folder whose recovery key nobody has seen.
  QV_TRY(ensure_config(s.data_dir, locale));
  QV_TRY(write_key_file(made.key_file, key_path));

  s.unlocked.reset();
  s.unlocked.emplace(UnlockedStore{std::move(key), std::move(db)});
  remember_data_key(s);
  return std::move(made.recovery_key);
}

}  // namespace quorvel
