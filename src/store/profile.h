// The practice profile: the single row of `profile` describing the lawyer using the installation.
// Changing it appends no event-log entry.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

struct Profile {
  std::string id;
  std::string full_name;
  std::string email;
  std::string firm_name;
  std::string bar_number;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Profile&) const = default;
};

inline constexpr Field<Profile> kProfileFields[] = {
    field::text<&Profile::id>("id", "id"),
    field::text<&Profile::full_name>("full_name", "full_name"),
    field::text<&Profile::email>("email", "email"),
    field::text<&Profile::firm_name>("firm_name", "firm_name"),
    field::text<&Profile::bar_number>("bar_number", "bar_number"),
    field::text<&Profile::created_at>("created_at", "created_at"),
    field::text<&Profile::updated_at>("updated_at", "updated_at"),
};

// The input of a save (the `profile` argument of update_profile).
struct ProfileInput {
  std::string full_name;
  std::string email;
  std::string firm_name;
  std::string bar_number;
  bool operator==(const ProfileInput&) const = default;
};

inline constexpr size_t kProfileFieldMaxChars = 200;

// Trims the four texts; each is required and at most 200 characters ("{name} is required",
// "{name} is too long", in the order full_name, email, firm_name, bar_number); the e-mail needs
// a non-leading "@", a "." after it not right after it, no final "." and no white space
// ("email is invalid"). Answers the trimmed input. Shared with set-up.
Result<ProfileInput> validate_profile_input(const ProfileInput& input);

// Reads the row through the unlocked store's connection (null while locked: `locked`);
// no row is `database`.
Result<Profile> load_profile(const Database* store);

// Validates first (so a faulty input is `validation` even while locked), then updates every row
// with the trimmed texts and updated_at = the clock's time, and reads the row back.
Result<Profile> save_profile(const Database* store, const Clock& clock, const ProfileInput& input);

}  // namespace quorvel
