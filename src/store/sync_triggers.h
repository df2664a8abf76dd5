// Change tracking: the built-in rules of the synchronised tables and the generated triggers that
// record every local insert, update and delete in sync_dirty, sync_base and sync_tombstone.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "store/database.h"

namespace quorvel {

enum class RuleKind { Merged, AppendOnly, EventLog };

// A table whose rows belong to a row of the rule's table and travel with it.
struct ChildTable {
  std::string_view table;
  std::string_view foreign_key;
};

struct TableRule {
  RuleKind kind = RuleKind::Merged;
  std::string_view stamp;  // SQL expression of the row's version stamp; Merged only
  std::string_view table;
  std::span<const std::string_view> keys;  // key-text order
  std::span<const ChildTable> child_tables;
};

// The 24 rules, in change-set order.
std::span<const TableRule> table_rules();
// The rule of a table, or null when the table is not synchronised.
const TableRule* find_table_rule(std::string_view table);

// The key text of a row inside a trigger: "CAST({alias}.{key} AS TEXT)" joined with
// " || char(31) || ".
std::string sync_pk_expression(std::span<const std::string_view> keys, std::string_view alias);

// The trigger script of `rules` against the connection's current columns: one line per trigger.
Result<std::string> sync_trigger_script(const Database& db, std::span<const TableRule> rules);
// The first 16 lowercase hex digits of BLAKE3 of the script.
std::string sync_trigger_fingerprint(std::string_view script);

// Installs the triggers of the built-in rules when the fingerprint in sync_meta or the number of
// installed "sync_" triggers differs: drops every "sync_" trigger, runs the script and stores the
// fingerprint in one transaction. Otherwise changes nothing. Failures are `database`.
Status install_sync_triggers(const Database& db);
// The same with other rules (tests).
Status install_sync_triggers(const Database& db, std::span<const TableRule> rules);

}  // namespace quorvel
