/*
 * Gathers the filled fields of a document body and remembers the custom ones per archive, and
 * keeps a separate table of default values. Collecting walks the block tree and appends to one
 * shared list, which also serves to drop repeated keys; remembering then filters that list and
 * upserts it. Remembering relies on the caller's transaction, whereas storing a default opens its
 * own and logs an event in it.
 */
#include "core/documents/field_values.h"

#include <string_view>

#include "platform/text.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

constexpr std::string_view kCustomPrefix = "custom.";
constexpr size_t kFieldKeyMaxBytes = 100;
constexpr size_t kFieldValueMaxChars = 2000;
constexpr size_t kFieldLabelMaxChars = 100;

// An unfilled field is skipped without claiming its key: the same key unfilled, then "x", then "y"
// gives "x". The search covers all of `out`, so a key found in an earlier block counts too.
void collect_inlines(const std::vector<Inline>& inlines, std::vector<FieldValue>& out) {
  for (const Inline& in : inlines) {
    const auto* f = std::get_if<Inline::Field>(&in.node);
    if (!f || !f->value) continue;
    bool seen = false;
    for (const FieldValue& v : out) seen = seen || v.key == f->key;
    if (!seen) out.push_back(FieldValue{f->key, *f->value});
  }
}

// Goes depth first in document order, which is what makes the first filled occurrence win across
// lists and quotes. A Rule holds no inlines and matches no branch; a new block type with content
// needs a branch here.
void collect_blocks(const std::vector<Block>& blocks, std::vector<FieldValue>& out) {
  for (const Block& b : blocks) {
    if (const auto* p = std::get_if<Block::Paragraph>(&b.node)) collect_inlines(p->inlines, out);
    else if (const auto* h = std::get_if<Block::Heading>(&b.node)) collect_inlines(h->inlines, out);
    else if (const auto* bl = std::get_if<Block::BulletList>(&b.node))
      for (const auto& item : bl->items) collect_blocks(item, out);
    else if (const auto* ol = std::get_if<Block::OrderedList>(&b.node))
      for (const auto& item : ol->items) collect_blocks(item, out);
    else if (const auto* q = std::get_if<Block::Quote>(&b.node)) collect_blocks(q->blocks, out);
  }
}

// The limit is in bytes and includes the prefix, so 93 bytes may follow "custom.".
bool remembered_key(std::string_view key) {
  return key.size() >= kCustomPrefix.size() && key.size() <= kFieldKeyMaxBytes && key.starts_with(kCustomPrefix);
}

// Plain ASCII ranges keep the result independent of the locale: "court.name_2" passes,
// "court-name" and accented letters do not. Unlike remembered keys, no prefix is needed.
bool valid_default_key(std::string_view key) {
  if (key.empty() || key.size() > kFieldKeyMaxBytes) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::vector<FieldValue> collect_field_values(const std::vector<Block>& blocks) {
  std::vector<FieldValue> out;
  collect_blocks(blocks, out);
  return out;
}

Status remember_field_values(const Database& db, std::string_view archive_id, const std::vector<Block>& blocks,
                             std::string_view now) {
  // Prepared at the first field worth keeping, so a body without any costs no statement; later
  // fields reset and reuse it.
  std::optional<Statement> upsert;
  for (const FieldValue& f : collect_field_values(blocks)) {
    // The length is taken before trimming, so 1,999 characters followed by two spaces make 2,001
    // and are skipped.
    if (!remembered_key(f.key) || utf8_length(f.value) > kFieldValueMaxChars) continue;
    if (!upsert) {
      // One row per archive and key: a later save replaces the remembered value and its time.
      QV_ASSIGN(Statement st, db.prepare("INSERT INTO archive_field_value (archive_id, key, value, updated_at) "
                                         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(archive_id, key) DO UPDATE SET "
                                         "value = excluded.value, updated_at = excluded.updated_at"));
      upsert = std::move(st);
    } else {
      QV_TRY(upsert->reset());
    }
    upsert->bind_all(archive_id, f.key, trim_unicode(f.value), now);
    QV_TRY(upsert->run());
  }
  return ok_status();
}

// Columns are read by position, so the statement must select the key first and the value second.
Result<std::vector<FieldValue>> read_key_value_rows(Statement& st) {
  return collect_rows(st, [](const Statement& row) -> Result<FieldValue> {
    FieldValue v;
    QV_ASSIGN(v.key, row.required_text(0));
    QV_ASSIGN(v.value, row.required_text(1));
    return v;
  });
}

Result<std::map<std::string, std::string>> query_field_memory(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT key, value FROM archive_field_value WHERE archive_id = ?1"));
  st.bind(1, archive_id);
  QV_ASSIGN(std::vector<FieldValue> rows, read_key_value_rows(st));
  std::map<std::string, std::string> out;
  for (FieldValue& r : rows) out.emplace(std::move(r.key), std::move(r.value));
  return out;
}

Result<std::vector<FieldDefault>> query_field_defaults(const StoreContext& ctx) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_records<kFieldDefaultFields>(*db, "FROM field_default ORDER BY label");
}

Result<std::vector<FieldDefault>> store_field_default(const StoreContext& ctx, const FieldDefault& input) {
  // Everything is trimmed before it is checked, so outer spaces neither spoil a key nor count
  // towards the length limits.
  const std::string key(trim_unicode(input.key));
  if (!valid_default_key(key)) return AppError::validation("invalid field key");
  const std::string label(trim_unicode(input.label));
  const std::string value(trim_unicode(input.value));
  if (utf8_length(label) > kFieldLabelMaxChars || utf8_length(value) > kFieldValueMaxChars) {
    return AppError::validation("value is too long");
  }
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    // The block ends the transaction before the list is read again; the row change and its event
    // are committed together.
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    if (value.empty()) {
      // A key with no row deletes nothing and is still no error, so the event is logged in that
      // case too.
      QV_TRY(db->execute("DELETE FROM field_default WHERE key = ?1", key));
    } else {
      QV_TRY(db->execute(
          "INSERT INTO field_default (key, label, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT(key) DO UPDATE SET label = excluded.label, value = excluded.value, updated_at = excluded.updated_at",
          key, label.empty() ? key : label, value, at));
    }
    // The event names the key but carries an empty payload, so the label and value do not enter
    // the log.
    QV_TRY(append_event(*db, at,
                        Event{std::string(event_kind::kFieldDefaultSaved), std::nullopt, std::nullopt, key,
                              Json::object()}));
    QV_TRY(tx.commit());
  }
  return query_field_defaults(ctx);
}

OrderedJson field_memory_json(const std::map<std::string, std::string>& memory) {
  OrderedJson j = OrderedJson::object();
  // The map is walked in byte order of its keys, so the members are added in that order.
  for (const auto& [key, value] : memory) j[key] = value;
  return j;
}

}  // namespace quorvel
