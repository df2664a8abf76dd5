// The store's life cycle as the page drives it: status, set-up, unlock, recovery, password
// change, lock, automatic unlock, locale and lock policy.
#include "commands/app_commands.h"

#include "platform/secret.h"
#include "store/app_status.h"
#include "store/data_dir.h"
#include "store/key_file.h"
#include "store/lock_policy.h"
#include "store/recovery_key_hold.h"
#include "store/store_setup.h"
#include "store/unlock.h"
#include "command_args/application.h"

namespace quorvel {

namespace {

Locale locale_of(const std::string& text) { return text == "en" ? Locale::en : Locale::es; }

}  // namespace

ArgRead<LockPolicy> read_lock_policy(const Json& object) {
  using R = ArgRead<LockPolicy>;
  auto mode = object.find("mode");
  if (mode == object.end()) return R::fail("missing field `mode`");
  auto m = EnumArg{"mode", {"always", "after", "never"}}.read(*mode);
  if (!m.value) return R::fail(m.reason);
  if (*m.value == "always") return R::ok(LockPolicy::always());
  if (*m.value == "never") return R::ok(LockPolicy::never());
  auto minutes = object.find("minutes");
  if (minutes == object.end()) return R::fail("missing field `minutes`");
  auto n = IntArg{"minutes", 0, UINT32_MAX}.read(*minutes);
  if (!n.value) return R::fail(n.reason);
  return R::ok(LockPolicy::after(static_cast<uint32_t>(*n.value)));
}

namespace {

Result<OrderedJson> app_status(AppInner& s) {
  QV_ASSIGN(AppStatus status, read_app_status(s.data_dir, s.app_version, store_db(s)));
  return app_status_json(status);
}

Result<OrderedJson> setup(AppInner& s, ProfileInput profile, SecretString password, std::string locale) {
  QV_ASSIGN(SecretString key, create_vault(s, profile, password.str(), locale_of(locale)));
  return record_json(SetupAnswer{key.str()}, kSetupAnswerFields);
}

// The recovery key of set-up while the user has not confirmed saving it, else null.
Result<OrderedJson> pending_recovery_key(AppInner& s) {
  const Database* db = store_db(s);
  if (!db) return AppError::locked();
  QV_ASSIGN(std::optional<SecretString> key, held_recovery_key(*db));
  return key ? OrderedJson(key->str()) : OrderedJson(nullptr);
}

Status confirm_recovery_key(AppInner& s) {
  const Database* db = store_db(s);
  if (!db) return AppError::locked();
  return release_recovery_key(*db);
}

// While unlocked, the right password keeps the open store and this run's work session
// (reopening would leave the session row open with no session to close it) and answers as an
// unlock of the store at its version; a key file that holds another key reopens the store.
Result<UnlockResult> unlock_keeping_session(AppInner& s, std::string_view password) {
  if (!s.unlocked) return unlock_with_password(s, password);
  if (!is_set_up(s.data_dir)) return AppError::not_set_up();
  QV_ASSIGN(KeyFile key_file, read_key_file(s.data_dir / data_names::kKeyFile));
  QV_ASSIGN(SecretBytes key, unwrap_with_password(key_file, password));
  if (!(key == s.unlocked->key)) return open_unlocked_store(s, key.span());
  QV_ASSIGN(uint32_t version, read_schema_version(s.unlocked->db));
  remember_data_key(s);
  return UnlockResult{MigrationReport{version, version, std::nullopt}};
}

Result<OrderedJson> unlock(AppInner& s, SecretString password) {
  QV_ASSIGN(UnlockResult r, unlock_keeping_session(s, password.str()));
  return unlock_result_json(r);
}

Result<OrderedJson> recover(AppInner& s, SecretString recovery_key, SecretString new_password) {
  QV_ASSIGN(UnlockResult r, recover_with_key(s, recovery_key.str(), new_password.str()));
  return unlock_result_json(r);
}

Status change_password(AppInner& s, SecretString current, SecretString new_password) {
  return change_vault_password(s, current.str(), new_password.str());
}

Status set_locale(AppInner& s, std::string locale) { return store_locale(s.data_dir, locale_of(locale)); }

Result<OrderedJson> set_lock_policy(AppInner& s, LockPolicy policy, SecretString password) {
  QV_ASSIGN(LockPolicy stored, apply_lock_policy(s, policy, password.str()));
  return lock_policy_json(stored);
}

// A step of its own, without the AppState lock while a running export holds locks off.
void lock(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  Status locked = run_blocking(call.runtime(), [&] { return lock_vault_after_holds(*state); });
  call.answer(locked);
}

}  // namespace

void register_vault_commands(CommandRegistry& registry) {
  registry.add(cmd::app_status, app_status);
  registry.add(cmd::setup, setup);
  registry.add(cmd::pending_recovery_key, pending_recovery_key);
  registry.add(cmd::confirm_recovery_key, confirm_recovery_key);
  registry.add(cmd::unlock, unlock);
  registry.add(cmd::recover, recover);
  registry.add(cmd::change_password, change_password);
  registry.add(cmd::lock, [](CommandCall& call) { return lock(call); });
  registry.add(cmd::try_auto_unlock, try_keychain_unlock);
  registry.add(cmd::set_locale, set_locale);
  registry.add(cmd::set_lock_policy, set_lock_policy);
}

void register_application_commands(CommandRegistry& registry) {
  register_vault_commands(registry);
  register_profile_commands(registry);
  register_backup_commands(registry);
  register_event_log_commands(registry);
}

}  // namespace quorvel
