/*
 * Keeps the data key as hex text in the keychain while the lock policy allows it, and uses that
 * entry to open the store without a password. remember_data_key and apply_lock_policy write or
 * delete the entry; try_keychain_unlock reads it back and hands the parsed key to
 * open_unlocked_store. The policy comes from config.json, and under "after" the activity record
 * decides whether the entry still counts.
 */
#include "store/lock_policy.h"

#include <algorithm>
#include <chrono>

#include "platform/encoding.h"
#include "platform/text.h"
#include "store/data_dir.h"
#include "store/key_file.h"
#include "store/last_active.h"
#include "store/unlock.h"

namespace quorvel {

namespace {

// The keychain entry is gone (or could not be removed): the store stays locked.
Result<bool> forget_entry(const AppInner& s) {
  (void)s.keychain.remove();
  return false;
}

bool within_window(const AppInner& s, uint32_t minutes) {
  std::optional<TimePoint> last = read_last_activity(s.data_dir);
  if (!last) return false;
  auto elapsed = s.clock->now() - *last;
  // Both ends count: with 15 minutes, an age of zero or exactly 15:00 passes and 15:01 fails. A
  // negative age, as after the clock was set back, fails too.
  return elapsed >= TimePoint::duration::zero() && elapsed <= std::chrono::minutes(minutes);
}

}  // namespace

SecretString data_key_hex(std::span<const uint8_t> key) {
  SecretString out;
  hex_encode_to(key, out.mut());
  return out;
}

std::optional<SecretBytes> parse_key_hex(std::string_view text) {
  // The key text is checked in place: a lossy copy would leave the key in an unzeroed buffer.
  std::string_view t = is_valid_utf8(text) ? trim_unicode(text) : std::string_view();
  SecretBytes key(kDataKeyBytes);
  // The 32-byte target admits exactly 64 digits, so the empty text that stands in for invalid
  // UTF-8 is refused here as well.
  if (!hex_decode_to(t, key.span())) return std::nullopt;
  return key;
}

void remember_data_key(AppInner& s) {
  if (!s.unlocked) return;
  const LockMode mode = load_config(s.data_dir).lock.mode;
  if (mode == LockMode::always) {
    (void)s.keychain.remove();
    return;
  }
  {
    SecretString hex = data_key_hex(s.unlocked->key.span());
    (void)s.keychain.set(hex.str());
  }
  // Only "after" measures time; "never" leaves the activity record as it is.
  if (mode == LockMode::after && s.clock) (void)record_last_activity(s.data_dir, *s.clock);
}

Result<LockPolicy> apply_lock_policy(AppInner& s, const LockPolicy& policy, std::string_view password) {
  if (policy.mode == LockMode::after &&
      std::find(std::begin(kLockMinutes), std::end(kLockMinutes), policy.minutes) == std::end(kLockMinutes)) {
    return AppError::validation("unsupported lock-out time");
  }
  QV_ASSIGN(KeyFile key_file, read_key_file(s.data_dir / data_names::kKeyFile));
  // Proves the password and yields the key for the entry in one step, before anything is changed.
  QV_ASSIGN(SecretBytes key, unwrap_with_password(key_file, password));
  if (!s.unlocked) return AppError::locked();
  if (policy.mode == LockMode::always) {
    // A failure returns before config.json is touched, so the saved policy stays.
    QV_TRY(s.keychain.remove());
  } else {
    SecretString hex = data_key_hex(key.span());
    QV_TRY(s.keychain.set(hex.str()));
  }
  Config config = load_config(s.data_dir);
  config.lock = policy;
  QV_TRY(save_config(s.data_dir, config));
  // Must follow save_config: it loads config.json again and records only if the mode found there
  // is "after".
  record_last_active(s);
  return policy;
}

Result<bool> try_keychain_unlock(AppInner& s) {
  if (s.unlocked) return true;
  if (!is_set_up(s.data_dir)) return false;
  const LockPolicy policy = load_config(s.data_dir).lock;
  if (policy.mode == LockMode::always) return forget_entry(s);
  if (policy.mode == LockMode::after && !within_window(s, policy.minutes)) return forget_entry(s);

  Result<std::optional<std::string>> entry = s.keychain.get();
  if (!entry.ok() || !entry->has_value()) return forget_entry(s);
  std::optional<SecretBytes> key = [&] {
    SecretString value(std::move(**entry));
    return parse_key_hex(value.str());
  }();
  if (!key) return forget_entry(s);

  Result<UnlockResult> opened = open_unlocked_store(s, key->span());
  if (opened.ok()) return true;
  ErrorCode code = opened.error().code();
  // These two errors do not speak against the key, so the entry is kept for a later start.
  if (code == ErrorCode::database_newer_than_app || code == ErrorCode::migration_failed) {
    return std::move(opened).error();
  }
  return forget_entry(s);
}

}  // namespace quorvel
