/*
 * Turns the JSON arguments of the archive, work-type and billing commands into typed records, and
 * pictures from Base64 text to bytes and back to data URLs. Each reader runs one MemberReader over
 * its object, fills a record member by member and hands both to finish, which gives the record or
 * the refusal. Person and entity details share one template, driven by a name table and a member
 * table walked in step. Texts with a fixed set of values are read into a local string first and
 * converted once the whole read has succeeded.
 */
#include "commands/archive_records.h"

#include "commands/member_reader.h"
#include "platform/encoding.h"
#include "platform/text.h"

namespace quorvel {

namespace {

// The members of each kind of details in the order of its field table, whose names they are read by.
constexpr std::optional<std::string> PersonDetails::*kPersonMembers[] = {
    &PersonDetails::first_name,    &PersonDetails::last_name,  &PersonDetails::id_number,
    &PersonDetails::date_of_birth, &PersonDetails::phone,      &PersonDetails::email,
    &PersonDetails::address,       &PersonDetails::occupation, &PersonDetails::notes};
// read_details pairs names with members by index alone, so a swap here would still compile but put
// a text in the wrong member.
constexpr std::optional<std::string> EntityDetails::*kEntityMembers[] = {&EntityDetails::legal_name,
                                                                         &EntityDetails::entity_type,
                                                                         &EntityDetails::registration_number,
                                                                         &EntityDetails::tax_id,
                                                                         &EntityDetails::representative_name,
                                                                         &EntityDetails::representative_title,
                                                                         &EntityDetails::phone,
                                                                         &EntityDetails::email,
                                                                         &EntityDetails::address,
                                                                         &EntityDetails::notes};
// These checks compare lengths only: a field added to one table without the other stops the build,
// while a changed order goes unnoticed.
static_assert(std::size(kPersonMembers) == std::size(kPersonDetailsFields));
static_assert(std::size(kEntityMembers) == std::size(kEntityDetailsFields));

// N is deduced from the member table and bounds the loop, so the field table must hold at least as
// many entries.
template <typename D, size_t N>
ArgRead<D> read_details(const Json& o, Fields<D> fields, std::optional<std::string> D::*const (&members)[N]) {
  MemberReader r(o);
  D d;
  // The std::string supplies the terminated text that c_str() needs and lives until the call ends.
  // With i = 1 for a person, the second table name fills last_name.
  for (size_t i = 0; i < N; ++i) r.optional_text(std::string(fields[i].name).c_str(), d.*members[i]);
  return finish(r, std::move(d));
}

ArgRead<PersonDetails> read_person(const Json& o) {
  return read_details<PersonDetails>(o, kPersonDetailsFields, kPersonMembers);
}
ArgRead<EntityDetails> read_entity(const Json& o) {
  return read_details<EntityDetails>(o, kEntityDetailsFields, kEntityMembers);
}

}  // namespace

ArgRead<ArchiveInput> read_archive_input(const Json& o) {
  MemberReader r(o);
  ArchiveInput in;
  std::string kind;
  r.required("kind", one_of("kind", {"person", "entity"}), kind);
  r.required("display_name", text("display_name"), in.display_name);
  r.optional_text("reference", in.reference);
  r.optional("person", record<PersonDetails>("person", read_person), in.person);
  r.optional("entity", record<EntityDetails>("entity", read_entity), in.entity);
  // The dereference relies on one_of having let through only "person" or "entity". After a refused
  // read the text may still be empty, so the conversion is skipped.
  if (r.ok()) in.kind = *parse_archive_kind(kind);
  return finish(r, std::move(in));
}

ArgRead<RevisionTypeInput> read_revision_type_input(const Json& o) {
  MemberReader r(o);
  RevisionTypeInput in;
  std::string pricing;
  r.optional_text("id", in.id);
  r.required("name_es", text("name_es"), in.name_es);
  r.required("name_en", text("name_en"), in.name_en);
  r.required("pricing", one_of("pricing", {"hourly", "flat"}), pricing);
  r.required("rate_cents", integer("rate_cents"), in.rate_cents);
  r.required("active", boolean("active"), in.active);
  // Same rule as for the archive kind: the optional is dereferenced only once the read has
  // accepted "hourly" or "flat".
  if (r.ok()) in.pricing = *parse_pricing(pricing);
  return finish(r, std::move(in));
}

ArgRead<BillingSettings> read_billing_settings_input(const Json& o) {
  MemberReader r(o);
  BillingSettings s;
  r.required("currency", text("currency"), s.currency);
  r.required("increment_minutes", integer("increment_minutes"), s.increment_minutes);
  return finish(r, std::move(s));
}

Result<std::optional<std::vector<uint8_t>>> decode_picture(const std::optional<std::string>& photo) {
  // An absent photo is a success holding an empty optional, which keeps it apart from the error
  // for undecodable text.
  if (!photo) return std::optional<std::vector<uint8_t>>();
  auto bytes = base64_decode(trim_unicode(*photo));
  if (!bytes) return AppError::validation("invalid picture");
  return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

std::string picture_data_url(std::span<const uint8_t> bytes) {
  // The size test comes first so that empty or one-byte input is never indexed; such input is
  // labelled JPEG. Bytes 89 50 4E give PNG, FF D8 FF give JPEG.
  bool png = bytes.size() >= 2 && bytes[0] == 0x89 && bytes[1] == 0x50;
  return fmt::format("data:{};base64,{}", png ? "image/png" : "image/jpeg", base64_encode(bytes));
}

}  // namespace quorvel
