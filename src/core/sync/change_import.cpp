#include "core/sync/change_import.h"

#include <algorithm>
#include <set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/common/store_context.h"
#include "core/sync/change_set.h"
#include "core/sync/record_merge.h"
#include "core/sync/row_access.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/device_file.h"
#include "store/event_log.h"
#include "store/migrations.h"
#include "store/sync_triggers.h"

namespace quorvel::sync {

namespace {

// (table, key text) of the rows whose records an apply leaves out.
using KeySet = std::set<std::pair<std::string, std::string>, std::less<>>;

// A row kept against a deletion elsewhere goes out whole with the next export, dirty and with no
// base: the computer that deleted it takes a whole record newer than its tombstone, never a diff.
Status send_whole(ApplyContext& ctx, const TableRule& rule, std::string_view key_text) {
  for (std::string_view sql : {std::string_view("DELETE FROM sync_dirty WHERE tbl = ?1 AND pk = ?2"),
                               std::string_view("INSERT INTO sync_dirty (tbl, pk) VALUES (?1, ?2)"),
                               std::string_view("INSERT INTO sync_base (tbl, pk, base) VALUES (?1, ?2, NULL)\n"
                                                "             ON CONFLICT (tbl, pk) DO UPDATE SET base = NULL, "
                                                "sent = NULL")}) {
    QV_ASSIGN(Statement * st, ctx.cache.statements().get(sql));
    st->bind_all(rule.table, key_text);
    QV_TRY(st->run());
  }
  return ok_status();
}

// Deletes the local row a tombstone names unless it changed after the deletion; answers whether it
// deleted it.
Result<bool> apply_tombstone(ApplyContext& ctx, const TableRule& rule, std::string_view key_text, std::string_view at) {
  bool deleted = false;
  QV_ASSIGN(std::optional<LocalRow> local, load_local_row(ctx.cache, rule, key_text));
  if (local) {
    const std::strong_ordering order = compare_stamps(local->stamp, at);
    // Changed here after the deletion there; an own deletion also yields to an edit of its time.
    const bool keep = order == std::strong_ordering::greater || (ctx.own && order == std::strong_ordering::equal);
    if (keep) {
      QV_TRY(send_whole(ctx, rule, key_text));
      return false;
    }
    for (const ChildTable& child : rule.child_tables) {
      QV_ASSIGN(Statement * st, ctx.cache.statements().get(
                                    fmt::format("DELETE FROM {} WHERE {} = ?1", child.table, child.foreign_key)));
      st->bind(1, key_text);
      QV_TRY(st->run());
    }
    QV_ASSIGN(Statement * st, ctx.cache.statements().get(
                                  fmt::format("DELETE FROM {} WHERE {}", rule.table, key_predicate(rule.keys, 1))));
    bind_key_text(*st, key_text, 1);
    QV_TRY(st->run());
    ++ctx.deleted;
    deleted = true;
  }
  QV_ASSIGN(Statement * st,
            ctx.cache.statements().get("INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES (?1, ?2, ?3)\n"
                                       "             ON CONFLICT (tbl, pk) DO UPDATE SET deleted_at = max(deleted_at, "
                                       "excluded.deleted_at)"));
  st->bind_all(rule.table, key_text, at);
  QV_TRY(st->run());
  return deleted;
}

Status append_history_row(ApplyContext& ctx, const TableRule& rule, const Row& row) {
  QV_ASSIGN(std::string key_text, row_key(rule, row));
  QV_ASSIGN(Statement * st, ctx.cache.statements().get(fmt::format("SELECT EXISTS (SELECT 1 FROM {} WHERE {})",
                                                                   rule.table, key_predicate(rule.keys, 1))));
  bind_key_text(*st, key_text, 1);
  QV_ASSIGN(bool found, st->step());
  int64_t exists = 0;
  if (found) {
    QV_ASSIGN(exists, st->required_int(0));
  }
  QV_TRY(st->reset());
  if (exists == 1) return ok_status();
  QV_TRY(insert_row(ctx.cache, rule.table, row));
  ++ctx.inserted;
  return ok_status();
}

// Appends an entry made elsewhere to this computer's own chain, once: its first hash is kept as
// its origin.
Status merge_event_log_entry(ApplyContext& ctx, const Row& row, const std::optional<std::string>& record_origin) {
  std::optional<std::string> origin = record_origin ? record_origin : value_text(row_member(row, "hash"));
  if (!origin) return ok_status();
  QV_ASSIGN(Statement * seen, ctx.cache.statements().get(
                                  "SELECT EXISTS (SELECT 1 FROM event_log WHERE hash = ?1) OR EXISTS (SELECT 1 FROM "
                                  "sync_event_origin WHERE origin = ?1)"));
  seen->bind(1, *origin);
  QV_ASSIGN(bool found, seen->step());
  int64_t known = 0;
  if (found) {
    QV_ASSIGN(known, seen->required_int(0));
  }
  QV_TRY(seen->reset());
  if (known == 1) return ok_status();

  Event event;
  event.kind = value_text(row_member(row, "kind")).value_or("");
  event.archive_id = value_text(row_member(row, "archive_id"));
  event.session_id = value_text(row_member(row, "session_id"));
  event.ref_id = value_text(row_member(row, "ref_id"));
  event.payload = Json(nullptr);
  if (auto text = value_text(row_member(row, "payload"))) {
    if (auto parsed = parse_json_strict(*text); parsed.ok()) event.payload = std::move(*parsed);
  }
  const std::string at = value_text(row_member(row, "at")).value_or(ctx.now);
  QV_TRY(append_event(ctx.db(), at, event));
  const int64_t seq = ctx.db().last_insert_rowid();
  QV_ASSIGN(Statement * keep,
            ctx.cache.statements().get("INSERT INTO sync_event_origin (origin, seq) VALUES (?1, ?2)"));
  keep->bind_all(*origin, seq);
  return keep->run();
}

// One apply pass. `leave_out` names the rows whose records are passed over.
class ApplyPass {
 public:
  ApplyPass(const Database& db, const ApplyOptions& options, const KeySet& leave_out)
      : ctx_(db, options.now, options.vault, options.own), leave_out_(leave_out) {}

  Status line(std::string_view text) {
    if (trim_unicode(text).empty()) return ok_status();
    QV_ASSIGN(Record record, parse_record(text));
    const TableRule* rule = find_table_rule(record.t);
    if (rule == nullptr) return ok_status();
    if (record.gone) {
      if (rule->kind != RuleKind::Merged) return ok_status();
      if (stays_on_this_computer(rule->table, *record.gone)) return ok_status();
      if (left_out(rule->table, *record.gone)) return ok_status();
      QV_ASSIGN(bool deleted, apply_tombstone(ctx_, *rule, *record.gone, record.at.value_or("")));
      if (deleted) deleted_.emplace(rule->table, *record.gone);
      return ok_status();
    }
    if (!record.row) return ok_status();
    QV_ASSIGN(Row row, filter_to_local_columns(ctx_.cache, rule->table, *record.row));
    switch (rule->kind) {
      case RuleKind::EventLog: return merge_event_log_entry(ctx_, row, record.origin);
      case RuleKind::AppendOnly:
        if (left_out_row(*rule, row)) return ok_status();
        return append_history_row(ctx_, *rule, row);
      case RuleKind::Merged:
        if (left_out_row(*rule, row) || stays_local(*rule, row)) return ok_status();
        return merge_record(ctx_, *rule, row, record.from ? &*record.from : nullptr, record.v.value_or(""),
                            record.children ? &*record.children : nullptr);
    }
    return ok_status();
  }

  // Marks every renumbered case dirty, the only change recorded during an apply, so that its new
  // number travels with the next export.
  Status finish() {
    for (const std::string& id : ctx_.renumbered_cases) {
      QV_TRY(ctx_.db().execute("DELETE FROM sync_dirty WHERE tbl = 'legal_case' AND pk = ?1", id));
      QV_TRY(ctx_.db().execute("INSERT INTO sync_dirty (tbl, pk) VALUES ('legal_case', ?1)", id));
    }
    ctx_.cache.statements().reset_all();
    return ok_status();
  }

  ApplySummary summary() const {
    ApplySummary s;
    s.inserted = ctx_.inserted;
    s.updated = ctx_.updated;
    s.deleted = ctx_.deleted;
    s.left_out = left_out_count_;
    return s;
  }
  // The rows deleted by tombstone records.
  const KeySet& deleted() const { return deleted_; }

 private:
  bool left_out(std::string_view table, std::string_view key) {
    if (leave_out_.empty() || !leave_out_.contains(std::pair(std::string(table), std::string(key)))) return false;
    ++left_out_count_;
    return true;
  }
  // A row without its key is left to the merge, which refuses it.
  static bool stays_local(const TableRule& rule, const Row& row) {
    auto key = row_key(rule, row);
    return key.ok() && stays_on_this_computer(rule.table, *key);
  }
  bool left_out_row(const TableRule& rule, const Row& row) {
    if (leave_out_.empty()) return false;
    auto key = row_key(rule, row);
    return key.ok() && left_out(rule.table, *key);
  }

  ApplyContext ctx_;
  const KeySet& leave_out_;
  uint64_t left_out_count_ = 0;
  KeySet deleted_;
};

// The rule whose rows own rows of `table` as children, with the foreign-key column.
std::optional<std::pair<const TableRule*, std::string_view>> parent_rule_of_child(std::string_view table) {
  for (const TableRule& rule : table_rules()) {
    for (const ChildTable& child : rule.child_tables) {
      if (child.table == table) return std::pair(&rule, child.foreign_key);
    }
  }
  return std::nullopt;
}

// The rows that break a foreign key inside the open transaction, as the (table, key text) of the
// records to leave out: the tombstone that deleted the row referred to, or else the breaking row's
// own record (for a child row, its parent's).
Result<KeySet> rows_breaking_foreign_keys(const Database& db, const KeySet& deleted) {
  struct Violation {
    std::string table;
    int64_t rowid = 0;
    int64_t fkid = 0;
  };
  QV_ASSIGN(Statement check, db.prepare("PRAGMA foreign_key_check"));
  QV_ASSIGN(std::vector<Violation> found, collect_rows(check, [](const Statement& st) -> Result<Violation> {
              QV_ASSIGN(std::string table, st.required_text(0));
              QV_ASSIGN(int64_t rowid, st.required_int(1));
              QV_ASSIGN(int64_t fkid, st.required_int(3));
              return Violation{std::move(table), rowid, fkid};
            }));
  KeySet keys;
  for (const Violation& v : found) {
    const TableRule* rule = find_table_rule(v.table);
    auto parent = rule == nullptr ? parent_rule_of_child(v.table) : std::nullopt;
    // Only tables of the built-in rules are named in generated SQL.
    const std::string_view table = rule ? rule->table : parent ? std::string_view(v.table) : std::string_view();
    if (table.empty()) continue;
    QV_ASSIGN(Statement st, db.prepare(fmt::format("SELECT * FROM {} WHERE rowid = ?1", table)));
    st.bind(1, v.rowid);
    QV_ASSIGN(bool exists, st.step());
    if (!exists) continue;
    const Row row = row_from_statement(st);
    QV_ASSIGN(Statement fk, db.prepare("SELECT \"table\", \"from\" FROM pragma_foreign_key_list(?1) WHERE id = ?2"));
    fk.bind_all(table, v.fkid);
    QV_ASSIGN(bool listed, fk.step());
    if (listed) {
      QV_ASSIGN(std::string parent_table, fk.required_text(0));
      QV_ASSIGN(std::string column, fk.required_text(1));
      auto referred = std::pair(std::move(parent_table), value_text(row_member(row, column)).value_or(""));
      if (deleted.contains(referred)) {
        keys.insert(std::move(referred));
        continue;
      }
    }
    if (rule) {
      if (auto key = row_key(*rule, row); key.ok()) keys.emplace(rule->table, *key);
    } else if (auto key = value_text(row_member(row, parent->second))) {
      keys.emplace(parent->first->table, *key);
    }
  }
  return keys;
}

// A committed pass, or the rows to leave out before the next one.
using PassOutcome = std::variant<ApplySummary, KeySet>;

Result<PassOutcome> apply_pass(const Database& db, std::span<const uint8_t> plaintext, const ApplyOptions& options,
                               const KeySet& leave_out) {
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  QV_TRY(db.exec("PRAGMA defer_foreign_keys = ON; UPDATE sync_meta SET applying = 1;"));
  ApplySummary summary;
  KeySet deleted;
  {
    ApplyPass pass(db, options, leave_out);
    QV_TRY(for_each_record_line(plaintext, [&](std::string_view text) { return pass.line(text); }));
    QV_TRY(pass.finish());
    summary = pass.summary();
    deleted = pass.deleted();
  }
  QV_TRY(db.exec("UPDATE sync_meta SET applying = 0"));
  if (has_unresolved_foreign_keys(db)) {
    QV_ASSIGN(KeySet breaking, rows_breaking_foreign_keys(db, deleted));
    tx.rollback();
    return PassOutcome(std::move(breaking));
  }
  QV_TRY(tx.commit());
  return PassOutcome(summary);
}

}  // namespace

Result<ApplySummary> apply_change_set(const Database& db, std::span<const uint8_t> plaintext,
                                      const ApplyOptions& options) {
  KeySet leave_out;
  for (;;) {
    QV_ASSIGN(PassOutcome outcome, apply_pass(db, plaintext, options, leave_out));
    if (auto* summary = std::get_if<ApplySummary>(&outcome)) return *summary;
    const size_t before = leave_out.size();
    leave_out.merge(std::get<KeySet>(outcome));
    // Every pass leaves out more records, or the broken keys are not the change set's to mend.
    if (leave_out.size() == before) return AppError::database("FOREIGN KEY constraint failed");
  }
}

Result<ApplySummary> import_change_set(AppState& state, const ImportInput& input) {
  auto guard = state.lock();
  return import_change_set_locked(*guard, input);
}

Result<ApplySummary> import_change_set_locked(AppInner& inner, const ImportInput& input) {
  if (inner.open_session) return AppError::session_already_open();
  if (!inner.unlocked) return AppError::locked();
  QV_ASSIGN(OpenedChangeSet opened, open_change_set(input.path, inner.unlocked->key.span(), kLatestSchemaVersion));
  ApplyOptions options;
  options.now = now_text(store_context(inner));
  options.vault = inner.data_dir / "vault";
  options.own = input.own;
  QV_ASSIGN(ApplySummary summary, apply_change_set(inner.unlocked->db, opened.plaintext, options));
  summary.device = opened.header.device;
  summary.created_at = opened.header.created_at;
  auto written = update_device(inner.data_dir, [&](std::optional<Device>& device) -> Status {
    if (device) device->cloud.sync_cursor = std::max(device->cloud.sync_cursor, input.seq);
    return ok_status();
  });
  if (!written.ok()) return std::move(written).error();
  return summary;
}

}  // namespace quorvel::sync
