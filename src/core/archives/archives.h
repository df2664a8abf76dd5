// Archive records (a person or an entity) with their details: lookup, creation and change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

enum class ArchiveKind { person, entity };
inline constexpr std::string_view kArchiveKinds[] = {"person", "entity"};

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

inline constexpr Field<Archive> kArchiveFields[] = {
    field::text<&Archive::id>("id", "id"),
    field::one_of<&Archive::kind, kArchiveKinds>("kind", "kind"),
    field::text<&Archive::display_name>("display_name", "display_name"),
    field::opt_text<&Archive::reference>("reference", "reference"),
    field::text<&Archive::status>("status", "status"),
    field::text<&Archive::created_at>("created_at", "created_at"),
    field::text<&Archive::updated_at>("updated_at", "updated_at"),
};

// The details of each kind: every member an optional text, each its own column of the details
// table; the tables give the order they are read, written, compared and named in.
struct PersonDetails {
  std::optional<std::string> first_name, last_name, id_number, date_of_birth, phone, email, address, occupation, notes;
  bool operator==(const PersonDetails&) const = default;
};

inline constexpr Field<PersonDetails> kPersonDetailsFields[] = {
    field::opt_text<&PersonDetails::first_name>("first_name", "first_name"),
    field::opt_text<&PersonDetails::last_name>("last_name", "last_name"),
    field::opt_text<&PersonDetails::id_number>("id_number", "id_number"),
    field::opt_text<&PersonDetails::date_of_birth>("date_of_birth", "date_of_birth"),
    field::opt_text<&PersonDetails::phone>("phone", "phone"),
    field::opt_text<&PersonDetails::email>("email", "email"),
    field::opt_text<&PersonDetails::address>("address", "address"),
    field::opt_text<&PersonDetails::occupation>("occupation", "occupation"),
    field::opt_text<&PersonDetails::notes>("notes", "notes"),
};

struct EntityDetails {
  std::optional<std::string> legal_name, entity_type, registration_number, tax_id, representative_name,
      representative_title, phone, email, address, notes;
  bool operator==(const EntityDetails&) const = default;
};

inline constexpr Field<EntityDetails> kEntityDetailsFields[] = {
    field::opt_text<&EntityDetails::legal_name>("legal_name", "legal_name"),
    field::opt_text<&EntityDetails::entity_type>("entity_type", "entity_type"),
    field::opt_text<&EntityDetails::registration_number>("registration_number", "registration_number"),
    field::opt_text<&EntityDetails::tax_id>("tax_id", "tax_id"),
    field::opt_text<&EntityDetails::representative_name>("representative_name", "representative_name"),
    field::opt_text<&EntityDetails::representative_title>("representative_title", "representative_title"),
    field::opt_text<&EntityDetails::phone>("phone", "phone"),
    field::opt_text<&EntityDetails::email>("email", "email"),
    field::opt_text<&EntityDetails::address>("address", "address"),
    field::opt_text<&EntityDetails::notes>("notes", "notes"),
};

// At most the member of the archive's own kind is set.
struct ArchiveWithDetails {
  Archive archive;
  std::optional<PersonDetails> person;
  std::optional<EntityDetails> entity;
  bool operator==(const ArchiveWithDetails&) const = default;
};

inline constexpr Field<ArchiveWithDetails> kArchiveWithDetailsFields[] = {
    field::record<&ArchiveWithDetails::archive, kArchiveFields>("archive"),
    field::opt_record<&ArchiveWithDetails::person, kPersonDetailsFields>("person"),
    field::opt_record<&ArchiveWithDetails::entity, kEntityDetailsFields>("entity"),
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

}  // namespace quorvel
