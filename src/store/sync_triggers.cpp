/*
 * Renders a fixed table of rules into SQLite triggers that note local row changes, and installs
 * them when the database's own set is out of date. The rules and the live column lists become one
 * script, a trigger per line. The script's hash and line count are compared with what the database
 * holds, and a difference replaces the whole set in one transaction. Since columns are read from
 * the current schema, installation has to follow migrations.
 */
#include "store/sync_triggers.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/blake3.h"

namespace quorvel {

namespace {

constexpr std::string_view kId[] = {"id"};
constexpr std::string_view kKey[] = {"key"};
constexpr std::string_view kArchiveId[] = {"archive_id"};
constexpr std::string_view kArchiveIdKey[] = {"archive_id", "key"};
constexpr std::string_view kSeq[] = {"seq"};
constexpr ChildTable kSessionChildren[] = {{"session_line", "session_id"}};

// SQLite's two-argument max() is NULL when either side is NULL, so a row without deleted_at needs
// the coalesce; '' sorts before any timestamp and leaves updated_at as the stamp.
constexpr std::string_view kLive = "max(updated_at, coalesce(deleted_at, ''))";

// Takes the table first, unlike the field order of TableRule. Table and stamp have the same type,
// so a swapped pair would still compile.
constexpr TableRule merged(std::string_view table, std::span<const std::string_view> keys, std::string_view stamp,
                           std::span<const ChildTable> children = {}) {
  return TableRule{RuleKind::Merged, stamp, table, keys, children};
}
constexpr TableRule append_only(std::string_view table) { return TableRule{RuleKind::AppendOnly, {}, table, kId, {}}; }

// The order here also fixes the order of the script, so moving a rule changes the fingerprint and
// reinstalls the triggers. The two detail tables borrow their stamp from the archive row they
// belong to.
const std::array<TableRule, 24> kRules = {
    merged("profile", kId, "updated_at"),
    merged("app_setting", kKey, "updated_at"),
    merged("revision_type", kId, "updated_at"),
    merged("field_default", kKey, "updated_at"),
    merged("template", kId, kLive),
    merged("person_details", kArchiveId, "(SELECT a.updated_at FROM archive a WHERE a.id = person_details.archive_id)"),
    merged("entity_details", kArchiveId, "(SELECT a.updated_at FROM archive a WHERE a.id = entity_details.archive_id)"),
    merged("archive", kId, kLive),
    merged("archive_field_value", kArchiveIdKey, "updated_at"),
    merged("legal_case", kId, kLive),
    merged("session", kId,
           "max(last_heartbeat_at, coalesce(closed_at, ''), coalesce((SELECT max(r.edited_at) FROM "
           "session_revision r WHERE r.session_id = session.id), ''))",
           kSessionChildren),
    append_only("session_revision"),
    merged("note", kId, kLive),
    append_only("note_revision"),
    merged("document", kId, kLive),
    append_only("document_revision"),
    merged("attachment", kId, kLive),
    merged("annotation", kId, kLive),
    append_only("annotation_revision"),
    merged("research_item", kId, kLive),
    merged("research_quote", kId, kLive),
    append_only("research_quote_revision"),
    merged("case_summary", kId, "max(created_at, coalesce(deleted_at, ''))"),
    TableRule{RuleKind::EventLog, {}, "event_log", kSeq, {}},
};

// Triggers fire only while `applying` is 0. If sync_meta has no row the comparison is NULL, and
// nothing is recorded either.
constexpr std::string_view kWhen = "WHEN (SELECT applying FROM sync_meta) = 0";

// `key` is an SQL expression evaluated inside the trigger, not a value. Deleting before inserting
// leaves one entry per row, however often it changes.
std::string dirty_statement(std::string_view table, std::string_view key) {
  return fmt::format(
      "DELETE FROM sync_dirty WHERE tbl = '{0}' AND pk = {1}; INSERT INTO sync_dirty (tbl, pk) VALUES ('{0}', {1});",
      table, key);
}

// Only the first change writes a base. A row going from A to B to C keeps A, and a row inserted
// locally keeps the NULL base through later updates.
std::string base_statement(std::string_view table, std::string_view key, std::string_view json) {
  return fmt::format(
      "INSERT INTO sync_base (tbl, pk, base) SELECT '{0}', {1}, {2} WHERE NOT EXISTS (SELECT 1 FROM sync_base "
      "WHERE tbl = '{0}' AND pk = {1});",
      table, key, json);
}

// json_object of the OLD row's columns, BLOB columns as {"$hex": ...} or null.
Result<std::string> old_row_json(const Database& db, std::string_view table) {
  QV_ASSIGN(Statement st,
            db.prepare(fmt::format("SELECT name, upper(type) FROM pragma_table_info('{}') ORDER BY cid", table)));
  // json_object raises an error on BLOB values, so those go through hex(): the bytes 01 FF become
  // {"$hex":"01FF"}. The json() around it nests the result as an object instead of a quoted
  // string.
  QV_ASSIGN(std::vector<std::string> pairs, collect_rows(st, [](const Statement& row) -> Result<std::string> {
              QV_ASSIGN(std::string column, row.required_text(0));
              QV_ASSIGN(std::string type, row.required_text(1));
              if (type.find("BLOB") == std::string::npos) return fmt::format("'{0}', OLD.\"{0}\"", column);
              return fmt::format(
                  "'{0}', json(CASE WHEN OLD.\"{0}\" IS NULL THEN 'null' ELSE '{{\"$hex\":\"' || hex(OLD.\"{0}\") || "
                  "'\"}}' END)",
                  column);
            }));
  if (pairs.empty()) return AppError::database(fmt::format("no such table: {}", table));
  return fmt::format("json_object({})", fmt::join(pairs, ", "));
}

// A Merged rule yields three triggers and the other kinds only the insert one; each child table
// adds three. The built-in rules give 18 * 3 + 6 + 3 = 63 lines. Each trigger must end in the
// script's only kind of newline, because the installer counts them.
Result<std::string> rule_triggers(const Database& db, const TableRule& rule) {
  const std::string_view t = rule.table;
  const std::string key_new = sync_pk_expression(rule.keys, "NEW");
  const std::string key_old = sync_pk_expression(rule.keys, "OLD");
  const bool merged_rule = rule.kind == RuleKind::Merged;
  // Inserting a key again after its deletion clears the tombstone, so the row no longer counts as
  // deleted.
  std::string out = fmt::format(
      "CREATE TRIGGER sync_{0}_ins AFTER INSERT ON {0} {1} BEGIN {2} DELETE FROM sync_tombstone WHERE tbl = '{0}' "
      "AND pk = {3}; {4} END;\n",
      t, kWhen, dirty_statement(t, key_new), key_new, merged_rule ? base_statement(t, key_new, "NULL") : "");
  if (merged_rule) {
    QV_ASSIGN(std::string json, old_row_json(db, t));
    out += fmt::format("CREATE TRIGGER sync_{0}_upd AFTER UPDATE ON {0} {1} BEGIN {2} {3} END;\n", t, kWhen,
                       dirty_statement(t, key_new), base_statement(t, key_old, json));
    out += fmt::format(
        "CREATE TRIGGER sync_{0}_del AFTER DELETE ON {0} {1} BEGIN {2} DELETE FROM sync_tombstone WHERE tbl = "
        "'{0}' AND pk = {3}; INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES ('{0}', {3}, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')); END;\n",
        t, kWhen, dirty_statement(t, key_old), key_old);
  }
  struct Event {
    std::string_view name, lower, alias;
  };
  constexpr Event kEvents[] = {{"INSERT", "ins", "NEW"}, {"UPDATE", "upd", "NEW"}, {"DELETE", "del", "OLD"}};
  // A change to a child row marks only the parent as dirty, with no base or tombstone of its own.
  // The foreign key stands in for the parent's key text, so the parent needs a single-column key.
  for (const ChildTable& child : rule.child_tables) {
    for (const Event& e : kEvents) {
      out += fmt::format("CREATE TRIGGER sync_{0}_{1} AFTER {2} ON {0} {3} BEGIN {4} END;\n", child.table, e.lower,
                         e.name, kWhen, dirty_statement(t, fmt::format("{}.{}", e.alias, child.foreign_key)));
    }
  }
  return out;
}

}  // namespace

std::span<const TableRule> table_rules() { return kRules; }

const TableRule* find_table_rule(std::string_view table) {
  for (const TableRule& r : kRules) {
    if (r.table == table) return &r;
  }
  return nullptr;
}

// For archive_id and key with alias NEW this gives CAST(NEW.archive_id AS TEXT) || char(31) ||
// CAST(NEW.key AS TEXT). The separator keeps the pairs (a, bc) and (ab, c) apart.
std::string sync_pk_expression(std::span<const std::string_view> keys, std::string_view alias) {
  std::string out;
  for (std::string_view k : keys) {
    if (!out.empty()) out += " || char(31) || ";
    out += fmt::format("CAST({}.{} AS TEXT)", alias, k);
  }
  return out;
}

Result<std::string> sync_trigger_script(const Database& db, std::span<const TableRule> rules) {
  std::string script;
  for (const TableRule& rule : rules) {
    QV_ASSIGN(std::string part, rule_triggers(db, rule));
    script += part;
  }
  return script;
}

std::string sync_trigger_fingerprint(std::string_view script) { return blake3_hex(script).substr(0, 16); }

Status install_sync_triggers(const Database& db) { return install_sync_triggers(db, kRules); }

Status install_sync_triggers(const Database& db, std::span<const TableRule> rules) {
  QV_ASSIGN(std::string script, sync_trigger_script(db, rules));
  const std::string fingerprint = sync_trigger_fingerprint(script);
  size_t lines = 0;
  for (char c : script) lines += c == '\n';

  // An unescaped underscore is a LIKE wildcard and would also match names such as "syncX".
  QV_ASSIGN(Statement names, db.prepare("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                        "'sync\\_%' ESCAPE '\\'"));
  QV_ASSIGN(std::vector<std::string> installed,
            collect_rows(names, [](const Statement& row) { return row.required_text(0); }));
  // Stays empty when sync_meta has no row or a NULL there, which never equals a fingerprint and so
  // leads to an install.
  std::optional<std::string> stored;
  {
    QV_ASSIGN(Statement st, db.prepare("SELECT triggers FROM sync_meta"));
    QV_ASSIGN(bool row, st.step());
    if (row) {
      QV_ASSIGN(stored, st.nullable_text(0));
    }
  }
  // The count catches what the fingerprint can't: SQLite drops a table's triggers along with the
  // table, so a rebuilt table may leave 60 installed against 63 lines.
  if (stored == fingerprint && installed.size() == lines) return ok_status();

  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  // Old triggers go first because the script's CREATE TRIGGER fails on a name that already exists.
  for (const std::string& name : installed) {
    std::string quoted;
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    QV_TRY(db.exec(fmt::format("DROP TRIGGER \"{}\";", quoted)));
  }
  QV_TRY(db.exec(script));
  QV_TRY(db.execute("UPDATE sync_meta SET triggers = ?1", fingerprint));
  return tx.commit();
}

}  // namespace quorvel
