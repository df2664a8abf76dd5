/*
 * Merges one incoming record into the local tables. The key text finds the local row: without one,
 * the base and the tombstone decide between skipping and inserting; with one, the columns to take
 * are gathered, the child rows are judged as one set, and then the writes follow. Cached
 * statements are shared by SQL text, so a result is copied out before the same text is asked for
 * again. A failing step returns at once and leaves earlier writes to the surrounding transaction.
 */
#include "core/sync/record_merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/blake3.h"
#include "store/vault.h"

namespace quorvel::sync {

namespace {

bool is_key_column(const TableRule& rule, std::string_view column) {
  return std::find(rule.keys.begin(), rule.keys.end(), column) != rule.keys.end();
}

// A proper prefix is smaller; bytes compare unsigned.
bool bytewise_greater(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

// Whether the remote value r of one column is taken over the local value l, given the sender's
// base value b (null when `from` lacks the column) and the stamp order of remote against local.
bool take_column(std::string_view column, const Json& r, const Json& l, const Json* b, std::strong_ordering order) {
  if (json_equal(r, l)) return false;
  if (b != nullptr) {
    // A base of the form {"$h": hash} stands for a long value, so the local value is hashed over
    // the same canonical text that hashed_when_long uses. A match means the local side has not
    // moved since the base, and stamps do not count: base 5, local 5 and remote 7 takes 7 even
    // from an older record.
    auto h = b->is_object() ? b->find("$h") : b->end();
    if (b->is_object() && h != b->end() && h->is_string()) {
      if (blake3_hex(canonical_json(l)) == h->get_ref<const std::string&>()) return true;
    } else if (json_equal(*b, l)) {
      return true;
    }
  }
  // Both sides changed the column: the later stamp wins, equal stamps the greater compact text.
  if (order == std::strong_ordering::greater) return true;
  if (order == std::strong_ordering::less) return false;
  // A deletion wins a tie, as a tombstone does: a deleted row never comes back on equal stamps.
  if (column == "deleted_at" && r.is_null() != l.is_null()) return l.is_null();
  // Two computers holding the same pair settle alike: a remote "abd" is taken over a local "abc",
  // and a remote "abc" is refused over a local "abd".
  return bytewise_greater(canonical_json(r), canonical_json(l));
}

Result<std::optional<std::string>> tombstone_of(ApplyContext& ctx, std::string_view table, std::string_view key) {
  QV_ASSIGN(Statement * st,
            ctx.cache.statements().get("SELECT deleted_at FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2"));
  st->bind_all(table, key);
  QV_ASSIGN(bool found, st->step());
  if (!found) return std::optional<std::string>();
  QV_ASSIGN(std::string at, st->required_text(0));
  QV_TRY(st->reset());
  return std::optional<std::string>(std::move(at));
}

// Parameters number the taken columns first and the key parts after them: members a and b with key
// column k give SET "a" = ?1, "b" = ?2 WHERE k = ?3. `taken` must not be empty, as SET needs a
// column.
Status update_columns(ApplyContext& ctx, const TableRule& rule, std::string_view key_text, const Row& taken) {
  std::vector<std::string> set;
  for (auto it = taken.begin(); it != taken.end(); ++it)
    set.push_back(fmt::format("\"{}\" = ?{}", it.key(), set.size() + 1));
  const int first_key = static_cast<int>(set.size()) + 1;
  QV_ASSIGN(Statement * st,
            ctx.cache.statements().get(fmt::format("UPDATE {} SET {} WHERE {}", rule.table, fmt::join(set, ", "),
                                                   key_predicate(rule.keys, first_key))));
  int i = 0;
  for (auto it = taken.begin(); it != taken.end(); ++it) {
    QV_ASSIGN(SqlValue v, column_value(ctx.cache, rule.table, it.key(), it.value()));
    bind_sql_value(*st, ++i, v);
  }
  bind_key_text(*st, key_text, first_key);
  return st->run();
}

// `row` is a copy because renumbering may change its number and updated_at, which must happen
// before the insert.
Status merge_absent(ApplyContext& ctx, const TableRule& rule, Row row, std::string_view key_text, const Row* from,
                    std::string_view remote_stamp, const Json* children) {
  // An update never creates a row.
  if (from != nullptr) return ok_status();
  QV_ASSIGN(std::optional<std::string> gone_at, tombstone_of(ctx, rule.table, key_text));
  // The deletion wins, also on equal stamps.
  if (gone_at && compare_stamps(remote_stamp, *gone_at) != std::strong_ordering::greater) return ok_status();
  if (rule.table == "legal_case") QV_TRY(renumber_clashing_case(ctx, row, key_text));
  QV_TRY(insert_row(ctx.cache, rule.table, row));
  // Only a record later than the tombstone gets here; the tombstone is removed so that the key is
  // not both live and deleted.
  if (gone_at) {
    QV_ASSIGN(Statement * st, ctx.cache.statements().get("DELETE FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2"));
    st->bind_all(rule.table, key_text);
    QV_TRY(st->run());
  }
  if (!rule.child_tables.empty()) QV_TRY(replace_children(ctx.cache, rule, key_text, children));
  if (rule.table == "attachment") QV_TRY(want_blob(ctx, row));
  ++ctx.inserted;
  return ok_status();
}

}  // namespace

// `row` must already be reduced to the local columns, because its member names go into SQL text. A
// record that changes nothing writes nothing and leaves the counters alone.
Status merge_record(ApplyContext& ctx, const TableRule& rule, const Row& row, const Row* from,
                    std::string_view remote_stamp, const Json* children) {
  QV_ASSIGN(std::string key_text, row_key(rule, row));
  QV_ASSIGN(std::optional<LocalRow> local, load_local_row(ctx.cache, rule, key_text));
  if (!local) return merge_absent(ctx, rule, row, key_text, from, remote_stamp, children);

  const std::strong_ordering order = compare_stamps(remote_stamp, local->stamp);
  // This computer's own record is what the local row once was: it wins only over an older row
  // (one restored from a backup), never over a local edit of the same or a later time.
  if (ctx.own && order != std::strong_ordering::greater) return ok_status();

  Row taken = Json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (is_key_column(rule, it.key())) continue;
    const Json* base = nullptr;
    if (from != nullptr) {
      auto b = from->find(it.key());
      if (b != from->end()) base = &*b;
    }
    if (take_column(it.key(), it.value(), row_member(local->row, it.key()), base, order)) taken[it.key()] = it.value();
  }

  bool replace = false;
  // Child rows have no base, so the whole set follows the stamps, and the greater text on a tie.
  // Absent or empty `children` keeps the local rows, but an empty array counts: {"t": []} gives an
  // empty text, which clears local rows on a later stamp and loses to them on an equal one.
  if (!rule.child_tables.empty() && order != std::strong_ordering::less && children != nullptr &&
      children->is_object() && !children->empty()) {
    QV_ASSIGN(Children here, load_local_children(ctx.db(), rule, key_text));
    const std::string theirs = children_text(*children);
    const std::string ours = children_text(children_json(here));
    if (theirs != ours) replace = order == std::strong_ordering::greater || bytewise_greater(theirs, ours);
  }
  if (taken.empty() && !replace) return ok_status();

  if (rule.table == "legal_case" && taken.contains("number")) {
    // The clash is checked on the row as it will stand, and what renumbering changes is carried
    // back into `taken`. If a taken 12 is held by a case with a smaller id and the archive reaches
    // 14, the number becomes 15.
    Row merged = overlay_row(local->row, taken);
    QV_TRY(renumber_clashing_case(ctx, merged, key_text));
    for (const char* column : {"number", "updated_at"}) {
      const Json& value = row_member(merged, column);
      if (!json_equal(value, row_member(local->row, column))) taken[column] = value;
    }
  }
  if (!taken.empty()) {
    QV_TRY(update_columns(ctx, rule, key_text, taken));
    QV_TRY(patch_sync_base(ctx, rule.table, key_text, taken));
  }
  if (replace) QV_TRY(replace_children(ctx.cache, rule, key_text, children));
  // The overlaid row is used because `deleted_at` may be the local or the taken value.
  if (rule.table == "attachment" && taken.contains("blob")) QV_TRY(want_blob(ctx, overlay_row(local->row, taken)));
  ++ctx.updated;
  return ok_status();
}

Status renumber_clashing_case(ApplyContext& ctx, Row& row, std::string_view key_text) {
  const Json& archive = row_member(row, "archive_id");
  const Json& number = row_member(row, "number");
  if (!archive.is_string() || !number.is_number_integer()) return ok_status();
  // A number above the signed 64-bit maximum would turn negative in the int64_t read below, so it
  // skips the clash check.
  if (number.is_number_unsigned() &&
      number.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return ok_status();
  const std::string& archive_id = archive.get_ref<const std::string&>();

  QV_ASSIGN(Statement * clash,
            ctx.cache.statements().get("SELECT id FROM legal_case WHERE archive_id = ?1 AND number = ?2 AND id <> ?3"));
  clash->bind_all(archive_id, number.get<int64_t>(), key_text);
  QV_ASSIGN(bool found, clash->step());
  if (!found) return ok_status();
  QV_ASSIGN(std::string other, clash->required_text(0));
  QV_TRY(clash->reset());
  // Gaps are not filled: 1, 2 and 5 give 6. The clashing number is itself stored, so the result
  // lies above it.
  QV_ASSIGN(int64_t next,
            ctx.db().query_int("SELECT coalesce(max(number), 0) + 1 FROM legal_case WHERE archive_id = ?1",
                               archive_id));

  // The ids alone decide, not which side is local: with "b" stored and "a" incoming the stored
  // case moves, and with the roles reversed the incoming one does.
  if (bytewise_greater(other, key_text)) {
    QV_TRY(ctx.db().execute("UPDATE legal_case SET number = ?2, updated_at = ?3 WHERE id = ?1", other, next, ctx.now));
    ctx.renumbered_cases.push_back(std::move(other));
  } else {
    row["number"] = next;
    row["updated_at"] = ctx.now;
    ctx.renumbered_cases.emplace_back(key_text);
  }
  return ok_status();
}

Status want_blob(ApplyContext& ctx, const Row& row) {
  const Json& blob = row_member(row, "blob");
  if (!blob.is_string()) return ok_status();
  if (!row_member(row, "deleted_at").is_null()) return ok_status();
  const std::string& name = blob.get_ref<const std::string&>();
  // The name becomes part of a path, and this form leaves no room for separators or dots.
  if (!is_blob_name(name)) return ok_status();
  struct stat info {};
  if (::stat(blob_path(ctx.vault, name).c_str(), &info) == 0) return ok_status();
  QV_ASSIGN(Statement * st, ctx.cache.statements().get("INSERT OR IGNORE INTO sync_blob_wanted (blob) VALUES (?1)"));
  st->bind(1, name);
  return st->run();
}

Status patch_sync_base(ApplyContext& ctx, std::string_view table, std::string_view key_text, const Row& taken) {
  QV_ASSIGN(Statement * read, ctx.cache.statements().get("SELECT base FROM sync_base WHERE tbl = ?1 AND pk = ?2"));
  read->bind_all(table, key_text);
  QV_ASSIGN(bool found, read->step());
  if (!found) return ok_status();
  QV_ASSIGN(std::optional<std::string> text, read->nullable_text(0));
  QV_TRY(read->reset());
  if (!text) return ok_status();
  Json base = Json::object();
  // A stored text that is not a JSON object is dropped, and the new base then holds just the taken
  // columns.
  if (auto parsed = parse_json_strict(*text); parsed.ok() && parsed->is_object()) base = std::move(*parsed);
  for (auto it = taken.begin(); it != taken.end(); ++it) base[it.key()] = it.value();
  QV_ASSIGN(Statement * write, ctx.cache.statements().get("UPDATE sync_base SET base = ?3 WHERE tbl = ?1 AND pk = ?2"));
  write->bind_all(table, key_text, canonical_json(base));
  return write->run();
}

}  // namespace quorvel::sync
