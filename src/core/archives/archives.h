// Archive records (a person or an entity) with their details: lookup, creation and change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"

namespace quorvel {

enum class ArchiveKind { person, entity };

inline constexpr size_t kDisplayNameMaxChars = 200;

struct Archive {
  std::string id;
  ArchiveKind kind = ArchiveKind::person;
  std::string display_name;
  std::optional<std::string> reference;
  std::string status;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Archive&) const = default;
};

// Fields in table column order.
struct PersonDetails {
  std::optional<std::string> first_name, last_name, id_number, date_of_birth, phone, email, address,
      occupation, notes;
  bool operator==(const PersonDetails&) const = default;
};

struct EntityDetails {
  std::optional<std::string> legal_name, entity_type, registration_number, tax_id, representative_name,
      representative_title, phone, email, address, notes;
  bool operator==(const EntityDetails&) const = default;
};

// At most the member of the archive's own kind is set.
struct ArchiveWithDetails {
  Archive archive;
  std::optional<PersonDetails> person;
  std::optional<EntityDetails> entity;
  bool operator==(const ArchiveWithDetails&) const = default;
};

// What the page sends; only the details of the kind in force are used.
struct ArchiveInput {
  ArchiveKind kind = ArchiveKind::person;
  std::string display_name;
  std::optional<std::string> reference;
  std::optional<PersonDetails> person;
  std::optional<EntityDetails> entity;
};

// "person" / "entity"; a stored text other than "entity" reads as person.
std::string_view archive_kind_text(ArchiveKind k);
ArchiveKind read_archive_kind(std::string_view text);
// Exactly "person" or "entity", else nothing (for argument readers).
std::optional<ArchiveKind> parse_archive_kind(std::string_view text);

// The live archive row; `locked`, `not_found` "archive", `database`.
Result<Archive> get_archive_row(const StoreContext& ctx, std::string_view id);
// The live archive with the details row of its kind (null member when the row is missing).
Result<ArchiveWithDetails> load_archive_with_details(const StoreContext& ctx, std::string_view id);
// Creates the archive, its details row of the input's kind and "archive_created".
Result<ArchiveWithDetails> insert_archive(const StoreContext& ctx, const ArchiveInput& input);
// Writes (inserts or replaces) the details row of `input.kind`, every field through optional_text.
Status upsert_details_sql(const Database& db, std::string_view archive_id, const ArchiveInput& input);

// Needs this run's work session on the archive. Writes nothing when nothing differs; otherwise the
// row, the details of the stored kind in full and "archive_updated" {fields}.
Result<ArchiveWithDetails> modify_archive(const StoreContext& ctx, std::string_view id, const ArchiveInput& input);
Status update_archive_row(const Database& db, std::string_view id, std::string_view display_name,
                          const std::optional<std::string>& reference, std::string_view at);

// JSON forms with every member written, absent values as null.
OrderedJson archive_json(const Archive& a);
OrderedJson person_details_json(const PersonDetails& p);
OrderedJson entity_details_json(const EntityDetails& e);
OrderedJson archive_with_details_json(const ArchiveWithDetails& a);

}  // namespace quorvel
