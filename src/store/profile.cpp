/*
 * Validates, stores and reads the practice profile. save_profile answers what load_profile reads
 * after the update, so the caller gets the stored row with its new `updated_at`.
 */
#include "store/profile.h"

#include "platform/text.h"

namespace quorvel {

namespace {

bool email_shape_ok(std::string_view email) {
  size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = email.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  if (email.back() == '.') return false;
  return !contains_unicode_space(email);
}

}  // namespace

Result<ProfileInput> validate_profile_input(const ProfileInput& input) {
  ProfileInput t;
  QV_ASSIGN(t.full_name, require_text("full_name", input.full_name, kProfileFieldMaxChars));
  QV_ASSIGN(t.email, require_text("email", input.email, kProfileFieldMaxChars));
  QV_ASSIGN(t.firm_name, require_text("firm_name", input.firm_name, kProfileFieldMaxChars));
  QV_ASSIGN(t.bar_number, require_text("bar_number", input.bar_number, kProfileFieldMaxChars));
  // Tests the trimmed address, so white space around it is forgiven and only inner white space is
  // refused.
  if (!email_shape_ok(t.email)) return AppError::validation("email is invalid");
  return t;
}

Result<Profile> load_profile(const Database* store) {
  if (!store) return AppError::locked();
  QV_ASSIGN(Statement st, store->prepare("SELECT " + table_columns<kProfileFields>() + " FROM profile LIMIT 1"));
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::database("Query returned no rows");
  return read_record(st, kProfileFields);
}

Result<Profile> save_profile(const Database* store, const Clock& clock, const ProfileInput& input) {
  QV_ASSIGN(ProfileInput t, validate_profile_input(input));
  if (!store) return AppError::locked();
  // An UPDATE that matches no row is not an SQL error; an empty table shows only when load_profile
  // finds nothing.
  QV_TRY(
      store->execute("UPDATE profile SET full_name = ?1, email = ?2, firm_name = ?3, bar_number = ?4, updated_at = ?5",
                     t.full_name, t.email, t.firm_name, t.bar_number, format_rfc3339(clock.now())));
  return load_profile(store);
}

}  // namespace quorvel
