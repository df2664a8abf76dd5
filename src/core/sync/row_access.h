// The row layer of sync: rows of the synchronised tables as JSON objects, read and written by
// their table rule with generated SQL. Only table and column names from the built-in rules and the
// local schema are written into SQL text; every value is bound.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/row_values.h"
#include "platform/error.h"
#include "store/database.h"
#include "store/sync_triggers.h"

namespace quorvel::sync {

// The separator of the parts of a key text (U+001F).
inline constexpr char kKeySeparator = '\x1f';

// The key text of a row: each key column's member (a text unchanged, a number as its compact JSON)
// joined with U+001F. A missing key member, or one that is null, a boolean, an array or an
// object: `validation` "a {table} row without its key".
Result<std::string> row_key(const TableRule& rule, const Row& row);
// The key text split at U+001F.
std::vector<std::string> split_key_text(std::string_view key_text);
// "{column} = ?{n}" per key column, numbered from `first`, joined with " AND ".
std::string key_predicate(std::span<const std::string_view> keys, int first);
// Binds the parts of the key text as texts from parameter `first`.
void bind_key_text(Statement& st, std::string_view key_text, int first);

// A row that never leaves this computer: the unconfirmed recovery key in `app_setting`. Left out
// of every export and passed over on import.
bool stays_on_this_computer(std::string_view table, std::string_view key_text);

// An attachment-store file name as it may come from a change set: exactly 32 lower-case hex digits.
bool is_blob_name(std::string_view name);

class ColumnCache;

// The local row of a `Merged` rule's table with its version stamp (the stamp expression as text: a
// text unchanged, a number as its JSON text, NULL as the empty text). The row holds every column
// but the stamp.
struct LocalRow {
  Row row;
  std::string stamp;
};
Result<std::optional<LocalRow>> load_local_row(const Database& db, const TableRule& rule, std::string_view key_text);
// The same through the run's prepared statements.
Result<std::optional<LocalRow>> load_local_row(ColumnCache& cache, const TableRule& rule, std::string_view key_text);

// Version stamps: as instants when both parse as RFC 3339 date-times (any offset), bytewise
// otherwise (a proper prefix is less).
std::strong_ordering compare_stamps(std::string_view a, std::string_view b);

// Statements prepared once by their SQL text and handed out reset and unbound.
class StatementCache {
 public:
  explicit StatementCache(const Database& db) : db_(&db) {}
  Result<Statement*> get(std::string_view sql);
  // Resets every statement, so that none holds the database open (before a commit).
  void reset_all();

 private:
  const Database* db_;
  std::map<std::string, Statement, std::less<>> statements_;
};

// The local tables' columns, read once per table from pragma_table_info, and the generated
// statements; lives for one apply run.
class ColumnCache {
 public:
  explicit ColumnCache(const Database& db) : db_(&db), statements_(db) {}
  const Database& db() const { return *db_; }
  StatementCache& statements() { return statements_; }
  // Column name to whether its upper-case declared type contains "BLOB". A table without columns
  // gives an empty map.
  Result<const std::map<std::string, bool>*> columns(std::string_view table);

 private:
  const Database* db_;
  StatementCache statements_;
  std::map<std::string, std::map<std::string, bool>, std::less<>> tables_;
};

// The row reduced to the columns that the local table has; other members are dropped.
Result<Row> filter_to_local_columns(ColumnCache& cache, std::string_view table, const Row& row);
// The SQL value of a row member for its local column (BLOBs only for BLOB-declared columns).
Result<SqlValue> column_value(ColumnCache& cache, std::string_view table, std::string_view column, const Json& value);
// "INSERT INTO {table} ("c1", ...) VALUES (?1, ...)" with the members in name order. The caller
// has reduced the row with `filter_to_local_columns`. An existing key fails with `database`.
Status insert_row(ColumnCache& cache, std::string_view table, const Row& row);

// Child table name to its rows.
using Children = std::map<std::string, std::vector<Row>>;
// The child rows of the rule's child tables for a parent key text ("SELECT * FROM {child} WHERE
// {foreign_key} = ?1"); a child table without rows maps to an empty list.
Result<Children> load_local_children(const Database& db, const TableRule& rule, std::string_view key_text);
// The same as the JSON object of a record's `children` member.
Json children_json(const Children& children);
// "{child}:{compact row}" per child row, sorted bytewise and joined with line feeds. Takes a
// record's `children` object: members that are not arrays count as no rows.
std::string children_text(const Json& children);
// Deletes the rule's child rows of the parent and inserts those of `children` (member named by the
// child table, rows reduced to the local columns); absent children only delete.
Status replace_children(ColumnCache& cache, const TableRule& rule, std::string_view key_text, const Json* children);

// `base` with every member of `over` set over it.
Row overlay_row(Row base, const Row& over);

}  // namespace quorvel::sync
