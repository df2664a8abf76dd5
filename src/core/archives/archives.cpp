/*
 * Reads, creates and changes archive rows together with one details row, whose table is picked by
 * the archive's kind. The templates turn a details type's field table into the select list, the
 * upsert and the list of changed names, so all three follow one column order. Creation runs its
 * own transaction and appends its event inside it, while a change does its writes in the callback
 * handed to change_archive. Input text is cleaned before it is compared or stored, and a
 * successful write is answered with a fresh read.
 */
#include "core/archives/archives.h"

#include <utility>
#include <vector>

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// Declared without a body, so using a details type that has no specialization fails to compile.
template <typename D>
struct DetailsTable;
template <>
struct DetailsTable<PersonDetails> {
  static constexpr std::string_view name = "person_details";
  static constexpr Fields<PersonDetails> fields{kPersonDetailsFields};
};
template <>
struct DetailsTable<EntityDetails> {
  static constexpr std::string_view name = "entity_details";
  static constexpr Fields<EntityDetails> fields{kEntityDetailsFields};
};

// A details field's value (each is an optional text).
template <typename D>
std::optional<std::string> value_of(const Field<D>& f, const D& d) {
  const OrderedJson v = f.json(d);
  return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

// The given details' values in table order, trimmed, empty ones absent; none given: all absent.
template <typename D>
std::vector<std::optional<std::string>> given_values(const std::optional<D>& given) {
  std::vector<std::optional<std::string>> out;
  for (const Field<D>& f : DetailsTable<D>::fields)
    out.push_back(given ? optional_text(value_of(f, *given)) : std::nullopt);
  return out;
}

// Numbers the parameters from 2 because ?1 is the archive id. For columns a and b the text ends
// "(archive_id, a, b) VALUES (?1, ?2, ?3) ON CONFLICT (archive_id) DO UPDATE SET a = excluded.a, b
// = excluded.b". Only names from the field tables enter the text; values are bound later. The
// conflict clause relies on archive_id being unique in the details table.
template <typename D>
std::string upsert_sql() {
  std::string cols, params, sets;
  int n = 2;
  for (const Field<D>& f : DetailsTable<D>::fields) {
    std::string c(f.column);
    // Still 2 only on the first pass, so separators go before every column except the first.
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
  QV_ASSIGN(Statement st, db.prepare("SELECT " + select_list(DetailsTable<D>::fields) + " FROM " +
                                     std::string(DetailsTable<D>::name) + " WHERE archive_id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  // A missing details row is a normal answer, kept apart from a database error.
  if (!row) return std::optional<D>();
  QV_ASSIGN(D d, read_record(st, DetailsTable<D>::fields));
  return std::optional<D>(std::move(d));
}

// Binds in the same table order in which upsert_sql numbered the parameters, so the two must loop
// over the same fields. When no details are given the row is still written with every field
// absent, which clears what was stored before.
template <typename D>
Status write_details(const Database& db, std::string_view id, const std::optional<D>& given) {
  QV_ASSIGN(Statement st, db.prepare(upsert_sql<D>()));
  st.bind(1, id);
  int i = 2;
  for (const std::optional<std::string>& v : given_values(given)) st.bind(i++, v);
  return st.run();
}

// Compares stored values with the input as it would be stored, so " Ana " against a stored "Ana"
// is no change. A missing details row counts as all fields absent and therefore equals empty
// input.
template <typename D>
void add_changed(std::vector<std::string>& changed, const std::optional<D>& stored, const std::optional<D>& given) {
  const std::vector<std::optional<std::string>> values = given_values(given);
  size_t i = 0;
  for (const Field<D>& f : DetailsTable<D>::fields) {
    const std::optional<std::string> old = stored ? value_of(f, *stored) : std::nullopt;
    // The index moves on for every field, equal or not; otherwise later fields would be compared
    // with the wrong value.
    if (old != values[i++]) changed.emplace_back(f.name);
  }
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
  return select_record<kArchiveFields>(*db, "archive", "FROM archive WHERE id = ?1 AND deleted_at IS NULL", id);
}

Result<ArchiveWithDetails> load_archive_with_details(const StoreContext& ctx, std::string_view id) {
  ArchiveWithDetails out;
  // Runs before the details are read: it passes require_store before ctx.db is dereferenced below,
  // and its row decides which table to read.
  QV_ASSIGN(out.archive, get_archive_row(ctx, id));
  if (out.archive.kind == ArchiveKind::person) {
    QV_ASSIGN(out.person, read_details<PersonDetails>(*ctx.db, id));
  } else {
    QV_ASSIGN(out.entity, read_details<EntityDetails>(*ctx.db, id));
  }
  return out;
}

// Opens no transaction, so callers run it beside the write of the archive row. The kind in the
// input picks the table, and details of the other kind are ignored.
Status upsert_details_sql(const Database& db, std::string_view archive_id, const ArchiveInput& input) {
  if (input.kind == ArchiveKind::person) return write_details(db, archive_id, input.person);
  return write_details(db, archive_id, input.entity);
}

Result<ArchiveWithDetails> insert_archive(const StoreContext& ctx, const ArchiveInput& input) {
  QV_ASSIGN(std::string display_name, require_text("display_name", input.display_name, kDisplayNameMaxChars));
  std::optional<std::string> reference = optional_text(input.reference);
  // One time serves created_at, updated_at (both ?5) and the event, so a new archive starts with
  // equal times.
  std::string at = now_text(ctx);
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The archive row, its details row and the event become visible together; any failure below
  // returns before the commit.
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(
      db->execute("INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) "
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

// Matches on the id alone and does not look at deleted_at, so the caller must first make sure the
// archive is live, as modify_archive does by loading it.
Status update_archive_row(const Database& db, std::string_view id, std::string_view display_name,
                          const std::optional<std::string>& reference, std::string_view at) {
  return db.execute("UPDATE archive SET display_name = ?2, reference = ?3, updated_at = ?4 WHERE id = ?1", id,
                    display_name, reference, at);
}

Result<ArchiveWithDetails> modify_archive(const StoreContext& ctx, std::string_view id, const ArchiveInput& input) {
  // Checked ahead of the comparison, so even a call that would change nothing needs the session.
  QV_TRY(require_open_session(ctx, id));
  QV_ASSIGN(ArchiveWithDetails old, load_archive_with_details(ctx, id));
  QV_ASSIGN(std::string display_name, require_text("display_name", input.display_name, kDisplayNameMaxChars));
  std::optional<std::string> reference = optional_text(input.reference);

  // The stored kind wins over the one sent, so an archive never changes kind here. If an entity
  // archive receives kind person with person details, those are ignored and input.entity is used;
  // when that is absent, all entity details are cleared.
  ArchiveInput effective = input;
  effective.kind = old.archive.kind;
  std::vector<std::string> changed;
  if (display_name != old.archive.display_name) changed.emplace_back("display_name");
  if (reference != old.archive.reference) changed.emplace_back("reference");
  if (effective.kind == ArchiveKind::person) {
    add_changed(changed, old.person, input.person);
  } else {
    add_changed(changed, old.entity, input.entity);
  }
  // Leaves updated_at and the event log untouched when the cleaned input equals what is stored.
  if (changed.empty()) return old;

  QV_TRY(change_archive(ctx, id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_TRY(update_archive_row(c.db, id, display_name, reference, c.at));
    QV_TRY(upsert_details_sql(c.db, id, effective));
    return ChangeEvent{event_kind::kArchiveUpdated, std::nullopt, Json{{"fields", changed}}};
  }));
  return load_archive_with_details(ctx, id);
}

}  // namespace quorvel
