#include "commands/archive_records.h"

#include "commands/member_reader.h"
#include "platform/encoding.h"
#include "platform/text.h"

namespace quorvel {

namespace {

ArgRead<PersonDetails> read_person(const Json& o) {
  MemberReader r(o);
  PersonDetails p;
  r.optional_text("first_name", p.first_name);
  r.optional_text("last_name", p.last_name);
  r.optional_text("id_number", p.id_number);
  r.optional_text("date_of_birth", p.date_of_birth);
  r.optional_text("phone", p.phone);
  r.optional_text("email", p.email);
  r.optional_text("address", p.address);
  r.optional_text("occupation", p.occupation);
  r.optional_text("notes", p.notes);
  return finish(r, std::move(p));
}

ArgRead<EntityDetails> read_entity(const Json& o) {
  MemberReader r(o);
  EntityDetails e;
  r.optional_text("legal_name", e.legal_name);
  r.optional_text("entity_type", e.entity_type);
  r.optional_text("registration_number", e.registration_number);
  r.optional_text("tax_id", e.tax_id);
  r.optional_text("representative_name", e.representative_name);
  r.optional_text("representative_title", e.representative_title);
  r.optional_text("phone", e.phone);
  r.optional_text("email", e.email);
  r.optional_text("address", e.address);
  r.optional_text("notes", e.notes);
  return finish(r, std::move(e));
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
  if (!photo) return std::optional<std::vector<uint8_t>>();
  auto bytes = base64_decode(trim_unicode(*photo));
  if (!bytes) return AppError::validation("invalid picture");
  return std::optional<std::vector<uint8_t>>(std::move(*bytes));
}

std::string picture_data_url(std::span<const uint8_t> bytes) {
  bool png = bytes.size() >= 2 && bytes[0] == 0x89 && bytes[1] == 0x50;
  return fmt::format("data:{};base64,{}", png ? "image/png" : "image/jpeg", base64_encode(bytes));
}

}  // namespace quorvel
