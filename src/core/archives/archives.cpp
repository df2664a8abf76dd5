#include "core/archives/archives.h"

#include <array>
#include <utility>
#include <vector>

#include "core/common/text_rules.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

template <typename D>
using Field = std::pair<std::string_view, std::optional<std::string> D::*>;

// The details columns in table order: the order they are read, written, compared and named in.
constexpr std::array<Field<PersonDetails>, 9> kPersonFields{{
    {"first_name", &PersonDetails::first_name},
    {"last_name", &PersonDetails::last_name},
    {"id_number", &PersonDetails::id_number},
    {"date_of_birth", &PersonDetails::date_of_birth},
    {"phone", &PersonDetails::phone},
    {"email", &PersonDetails::email},
    {"address", &PersonDetails::address},
    {"occupation", &PersonDetails::occupation},
    {"notes", &PersonDetails::notes},
}};

constexpr std::array<Field<EntityDetails>, 10> kEntityFields{{
    {"legal_name", &EntityDetails::legal_name},
    {"entity_type", &EntityDetails::entity_type},
    {"registration_number", &EntityDetails::registration_number},
    {"tax_id", &EntityDetails::tax_id},
    {"representative_name", &EntityDetails::representative_name},
    {"representative_title", &EntityDetails::representative_title},
    {"phone", &EntityDetails::phone},
    {"email", &EntityDetails::email},
    {"address", &EntityDetails::address},
    {"notes", &EntityDetails::notes},
}};

template <typename D>
struct DetailsTable;
template <>
struct DetailsTable<PersonDetails> {
  static constexpr std::string_view name = "person_details";
  static constexpr const auto& fields = kPersonFields;
};
template <>
struct DetailsTable<EntityDetails> {
  static constexpr std::string_view name = "entity_details";
  static constexpr const auto& fields = kEntityFields;
};

template <typename D>
std::string select_details_sql() {
  std::string sql = "SELECT ";
  bool first = true;
  for (const auto& [col, member] : DetailsTable<D>::fields) {
    sql += (first ? "" : ", ") + std::string(col);
    first = false;
  }
  return sql + " FROM " + std::string(DetailsTable<D>::name) + " WHERE archive_id = ?1";
}

template <typename D>
std::string upsert_sql() {
  std::string cols, params, sets;
  int n = 2;
  for (const auto& [col, member] : DetailsTable<D>::fields) {
    std::string c(col);
    if (n > 2) {
      cols += ", ";
      params += ", ";
      sets += ", ";
    }
    cols += c;
    params += "?" + std::to_string(n++);
    sets.append(c).append(" = excluded.").append(c);
  }
  return "INSERT INTO " + std::string(DetailsTable<D>::name) + " (archive_id, " + cols + ") VALUES (?1, " + params +
         ") ON CONFLICT (archive_id) DO UPDATE SET " + sets;
}

template <typename D>
Result<std::optional<D>> read_details(const Database& db, std::string_view id) {
  QV_ASSIGN(Statement st, db.prepare(select_details_sql<D>()));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<D>();
  D d;
  int col = 0;
  for (const auto& [name, member] : DetailsTable<D>::fields) {
    QV_ASSIGN(d.*member, st.nullable_text(col++));
  }
  return std::optional<D>(std::move(d));
}

template <typename D>
D trimmed(const std::optional<D>& given) {
  D d;
  if (!given) return d;
  for (const auto& [name, member] : DetailsTable<D>::fields) d.*member = optional_text((*given).*member);
  return d;
}

template <typename D>
Status write_details(const Database& db, std::string_view id, const std::optional<D>& given) {
  D d = trimmed(given);
  QV_ASSIGN(Statement st, db.prepare(upsert_sql<D>()));
  st.bind(1, id);
  int i = 2;
  for (const auto& [name, member] : DetailsTable<D>::fields) st.bind(i++, d.*member);
  return st.run();
}

template <typename D>
void add_changed(std::vector<std::string>& changed, const D& old_d, const D& new_d) {
  for (const auto& [name, member] : DetailsTable<D>::fields) {
    if (old_d.*member != new_d.*member) changed.emplace_back(name);
  }
}

template <typename D>
OrderedJson details_json(const D& d) {
  OrderedJson j = OrderedJson::object();
  for (const auto& [name, member] : DetailsTable<D>::fields) {
    const auto& v = d.*member;
    j[std::string(name)] = json_or_null(v);
  }
  return j;
}

}  // namespace

std::string_view archive_kind_text(ArchiveKind k) { return k == ArchiveKind::entity ? "entity" : "person"; }

ArchiveKind read_archive_kind(std::string_view text) {
  return text == "entity" ? ArchiveKind::entity : ArchiveKind::person;
}

std::optional<ArchiveKind> parse_archive_kind(std::string_view text) {
  if (text == "person") return ArchiveKind::person;
  if (text == "entity") return ArchiveKind::entity;
  return std::nullopt;
}

Result<Archive> get_archive_row(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT id, kind, display_name, reference, status, created_at, updated_at "
                                      "FROM archive WHERE id = ?1 AND deleted_at IS NULL"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("archive");
  Archive a;
  QV_ASSIGN(a.id, st.required_text(0));
  QV_ASSIGN(std::string kind, st.required_text(1));
  a.kind = read_archive_kind(kind);
  QV_ASSIGN(a.display_name, st.required_text(2));
  QV_ASSIGN(a.reference, st.nullable_text(3));
  QV_ASSIGN(a.status, st.required_text(4));
  QV_ASSIGN(a.created_at, st.required_text(5));
  QV_ASSIGN(a.updated_at, st.required_text(6));
  return a;
}

Result<ArchiveWithDetails> load_archive_with_details(const StoreContext& ctx, std::string_view id) {
  ArchiveWithDetails out;
  QV_ASSIGN(out.archive, get_archive_row(ctx, id));
  if (out.archive.kind == ArchiveKind::person) {
    QV_ASSIGN(out.person, read_details<PersonDetails>(*ctx.db, id));
  } else {
    QV_ASSIGN(out.entity, read_details<EntityDetails>(*ctx.db, id));
  }
  return out;
}

Status upsert_details_sql(const Database& db, std::string_view archive_id, const ArchiveInput& input) {
  if (input.kind == ArchiveKind::person) return write_details(db, archive_id, input.person);
  return write_details(db, archive_id, input.entity);
}

Result<ArchiveWithDetails> insert_archive(const StoreContext& ctx, const ArchiveInput& input) {
  QV_ASSIGN(std::string display_name, require_text("display_name", input.display_name, kDisplayNameMaxChars));
  std::optional<std::string> reference = optional_text(input.reference);
  std::string at = now_text(ctx);
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(db->execute("INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                     id, archive_kind_text(input.kind), display_name, reference, at));
  QV_TRY(upsert_details_sql(*db, id, input));
  Event ev;
  ev.kind = std::string(event_kind::kArchiveCreated);
  ev.archive_id = id;
  ev.payload = Json{{"kind", archive_kind_text(input.kind)}};
  QV_TRY(append_event(*db, at, ev));
  QV_TRY(tx.commit());
  return load_archive_with_details(ctx, id);
}

Status update_archive_row(const Database& db, std::string_view id, std::string_view display_name,
                          const std::optional<std::string>& reference, std::string_view at) {
  return db.execute("UPDATE archive SET display_name = ?2, reference = ?3, updated_at = ?4 WHERE id = ?1", id,
                    display_name, reference, at);
}

Result<ArchiveWithDetails> modify_archive(const StoreContext& ctx, std::string_view id, const ArchiveInput& input) {
  QV_ASSIGN(std::string session_id, require_open_session(ctx, id));
  QV_ASSIGN(ArchiveWithDetails old, load_archive_with_details(ctx, id));
  QV_ASSIGN(std::string display_name, require_text("display_name", input.display_name, kDisplayNameMaxChars));
  std::optional<std::string> reference = optional_text(input.reference);

  ArchiveInput effective = input;
  effective.kind = old.archive.kind;
  std::vector<std::string> changed;
  if (display_name != old.archive.display_name) changed.emplace_back("display_name");
  if (reference != old.archive.reference) changed.emplace_back("reference");
  if (effective.kind == ArchiveKind::person) {
    add_changed(changed, old.person.value_or(PersonDetails{}), trimmed(input.person));
  } else {
    add_changed(changed, old.entity.value_or(EntityDetails{}), trimmed(input.entity));
  }
  if (changed.empty()) return old;

  std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(update_archive_row(*db, id, display_name, reference, at));
  QV_TRY(upsert_details_sql(*db, id, effective));
  Event ev;
  ev.kind = std::string(event_kind::kArchiveUpdated);
  ev.archive_id = std::string(id);
  ev.session_id = session_id;
  ev.payload = Json{{"fields", changed}};
  QV_TRY(append_event(*db, at, ev));
  QV_TRY(tx.commit());
  return load_archive_with_details(ctx, id);
}

OrderedJson archive_json(const Archive& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["kind"] = archive_kind_text(a.kind);
  j["display_name"] = a.display_name;
  j["reference"] = json_or_null(a.reference);
  j["status"] = a.status;
  j["created_at"] = a.created_at;
  j["updated_at"] = a.updated_at;
  return j;
}

OrderedJson person_details_json(const PersonDetails& p) { return details_json(p); }
OrderedJson entity_details_json(const EntityDetails& e) { return details_json(e); }

OrderedJson archive_with_details_json(const ArchiveWithDetails& a) {
  OrderedJson j = OrderedJson::object();
  j["archive"] = archive_json(a.archive);
  j["person"] = a.person ? details_json(*a.person) : OrderedJson(nullptr);
  j["entity"] = a.entity ? details_json(*a.entity) : OrderedJson(nullptr);
  return j;
}

}  // namespace quorvel
