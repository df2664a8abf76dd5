#include "commands/archive_records.h"

#include "platform/encoding.h"
#include "platform/text.h"

namespace quorvel {

namespace {

// Reads named members of one JSON object; the first refusal is kept and later reads do nothing.
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : o_(object) {}

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

  // A required member read by an argument reader of the frame.
  template <typename Spec>
  void required(const char* name, const Spec& spec, typename Spec::value_type& out) {
    if (!ok()) return;
    const Json* v = find(name);
    if (!v) return fail(fmt::format("missing field `{}`", name));
    auto r = spec.read(*v);
    if (!r.value) return fail(r.reason);
    out = std::move(*r.value);
  }
  // An optional member: absent and null both leave `out` empty.
  template <typename Spec>
  void optional(const char* name, const Spec& spec, std::optional<typename Spec::value_type>& out) {
    if (!ok()) return;
    const Json* v = find(name);
    if (!v || v->is_null()) return;
    auto r = spec.read(*v);
    if (!r.value) return fail(r.reason);
    out = std::move(*r.value);
  }
  void optional_text(const char* name, std::optional<std::string>& out) { optional(name, TextArg{name}, out); }

 private:
  const Json* find(const char* name) const {
    auto it = o_.find(name);
    return it == o_.end() ? nullptr : &*it;
  }
  void fail(std::string reason) { reason_ = std::move(reason); }

  const Json& o_;
  std::string reason_;
};

template <typename T>
ArgRead<T> finish(const MemberReader& r, T value) {
  if (!r.ok()) return ArgRead<T>::fail(r.reason());
  return ArgRead<T>::ok(std::move(value));
}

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
