// The lock policy at work: the data key in the keychain entry, the lock-policy change and the
// automatic unlock at start. Every operation here runs with the AppState lock held by the caller.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"
#include "platform/secret.h"
#include "store/app_state.h"
#include "store/config_file.h"

namespace quorvel {

// The minutes that "after" admits.
inline constexpr uint32_t kLockMinutes[] = {5, 15, 60, 480};

// 64 lowercase hex digits.
SecretString data_key_hex(std::span<const uint8_t> key);
// Trimmed text of exactly 64 hex digits (either case) into 32 bytes; nothing otherwise.
std::optional<SecretBytes> parse_key_hex(std::string_view text);

// While unlocked: "always" deletes the keychain entry, "after" and "never" store the data key in
// it and record the activity time. Never fails.
void remember_data_key(AppInner& state);

// Checks the minutes (`validation` "unsupported lock-out time") and the password
// (`invalid_password`), refuses while locked (`locked`), writes or deletes the keychain entry
// (`keychain` when that fails), saves config.json and records the activity time.
Result<LockPolicy> apply_lock_policy(AppInner& state, const LockPolicy& policy, std::string_view password);

// true when the store is unlocked at the end. Opens the store with the keychain's key when the
// policy allows it ("never"; "after" while the last activity is at most that many minutes old and
// not in the future); otherwise deletes the entry and answers false. Only a database newer than
// the program or a failed migration is answered as an error (the entry then stays).
Result<bool> try_keychain_unlock(AppInner& state);

}  // namespace quorvel
