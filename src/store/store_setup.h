// Set-up: a data folder without a store becomes an unlocked store with a profile, a key file, a
// database at the latest schema with change tracking, the install record and config.json.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/secret.h"
#include "store/app_state.h"
#include "store/config_file.h"
#include "store/database.h"
#include "store/profile.h"

namespace quorvel {

// With the AppState lock held. Answers the recovery key (39 characters), which is kept only in
// the new database until the user confirms having saved it (store/recovery_key_hold.h).
// Either it succeeds, or it fails and leaves the folder not set up (keys.json is written last),
// so that a retry runs normally. A leftover quorvel.db or keys.json of an unfinished set-up is
// moved aside as quorvel.orphan-<UTC %Y%m%d%H%M%S> / keys.orphan-<...>.
Result<SecretString> create_vault(AppInner& state, const ProfileInput& profile, std::string_view password,
                                  Locale locale);

// The profile row; created_at and updated_at both `time`.
Status insert_profile(const Database& db, std::string_view id, const ProfileInput& profile, std::string_view time);

}  // namespace quorvel
