/*
 * Maps rows between JSON objects and the tables that a rule describes. The key text ties the parts
 * together: row_key builds it from a row, and the load functions split it again to bind the WHERE
 * clause that key_predicate wrote. Column lists and statements are kept in the caches for a run,
 * so repeated records reuse them. Child rows are handled by parent key as a set, which can be
 * loaded, turned into comparable text, or replaced.
 */
#include "core/sync/row_access.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/time.h"
#include "store/recovery_key_hold.h"

namespace quorvel::sync {

namespace {

AppError row_without_key(std::string_view table) {
  return AppError::validation(fmt::format("a {} row without its key", table));
}

}  // namespace

Result<std::string> row_key(const TableRule& rule, const Row& row) {
  std::string out;
  bool first = true;
  for (std::string_view key : rule.keys) {
    std::optional<std::string> text = value_text(row_member(row, key));
    if (!text) return row_without_key(rule.table);
    // A flag decides on the separator, not a test for empty output, so an empty first part keeps
    // its place: an empty text and "b" give U+001F followed by b.
    if (!first) out += kKeySeparator;
    first = false;
    out += *text;
  }
  return out;
}

std::vector<std::string> split_key_text(std::string_view key_text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = key_text.find(kKeySeparator, start);
    parts.emplace_back(key_text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Keys a and b from 3 give "a = ?3 AND b = ?4"; bind_key_text must be given the same `first`.
std::string key_predicate(std::span<const std::string_view> keys, int first) {
  std::vector<std::string> parts;
  for (std::string_view k : keys) parts.push_back(fmt::format("{} = ?{}", k, first++));
  return fmt::format("{}", fmt::join(parts, " AND "));
}

// Numeric key parts are bound as text too; SQLite applies a numeric column's affinity to the text
// when comparing, so a stored 7 matches "7".
void bind_key_text(Statement& st, std::string_view key_text, int first) {
  for (const std::string& part : split_key_text(key_text)) st.bind(first++, part);
}

bool stays_on_this_computer(std::string_view table, std::string_view key_text) {
  return table == "app_setting" && key_text == kHeldRecoveryKey;
}

bool is_blob_name(std::string_view name) {
  return name.size() == 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {

// The stamp expression comes first so that read_local_row can tell it by position, whatever the
// table's own columns are.
std::string local_row_query(const TableRule& rule) {
  return fmt::format("SELECT {} AS \"_v\", * FROM {} WHERE {}", rule.stamp, rule.table, key_predicate(rule.keys, 1));
}

Result<std::optional<LocalRow>> read_local_row(Statement& st, std::string_view key_text) {
  bind_key_text(st, key_text, 1);
  QV_ASSIGN(bool found, st.step());
  if (!found) return std::optional<LocalRow>();
  LocalRow out;
  out.row = Json::object();
  for (int c = 0; c < st.column_count(); ++c) {
    if (c == 0) {
      out.stamp = value_text(json_from_column(st, 0)).value_or("");
      continue;
    }
    out.row[st.column_name(c)] = json_from_column(st, c);
  }
  // A cached statement outlives this call, so the reset is what ends its read of the table.
  QV_TRY(st.reset());
  return std::optional<LocalRow>(std::move(out));
}

}  // namespace

Result<std::optional<LocalRow>> load_local_row(const Database& db, const TableRule& rule, std::string_view key_text) {
  QV_ASSIGN(Statement st, db.prepare(local_row_query(rule)));
  return read_local_row(st, key_text);
}

Result<std::optional<LocalRow>> load_local_row(ColumnCache& cache, const TableRule& rule, std::string_view key_text) {
  QV_ASSIGN(Statement * st, cache.statements().get(local_row_query(rule)));
  return read_local_row(*st, key_text);
}

// Asking again for the same text resets the statement and ends its earlier use, so a caller must
// be done with it by then. The pointer stays valid while others are added, because std::map does
// not move its nodes.
Result<Statement*> StatementCache::get(std::string_view sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    QV_ASSIGN(Statement st, db_->prepare(sql));
    it = statements_.emplace(std::string(sql), std::move(st)).first;
  } else {
    QV_TRY(it->second.reset());
  }
  return &it->second;
}

void StatementCache::reset_all() {
  // SQLite's reset repeats the error of the last step, which that step already gave, so the result
  // is dropped.
  for (auto& [_, st] : statements_) (void)st.reset();
}

std::strong_ordering compare_stamps(std::string_view a, std::string_view b) {
  auto ta = parse_rfc3339(a);
  auto tb = parse_rfc3339(b);
  // Offsets make the text order misleading: 12:00:00+02:00 is 10:00 UTC, earlier than 11:00:00Z on
  // the same day, although its text is greater.
  if (ta && tb) return *ta <=> *tb;
  return a.compare(b) <=> 0;
}

Result<const std::map<std::string, bool>*> ColumnCache::columns(std::string_view table) {
  auto it = tables_.find(table);
  if (it != tables_.end()) return &it->second;
  QV_ASSIGN(Statement st, db_->prepare("SELECT name, upper(type) FROM pragma_table_info(?1)"));
  st.bind(1, table);
  QV_ASSIGN(auto rows, collect_rows(st, [](const Statement& row) -> Result<std::pair<std::string, bool>> {
              QV_ASSIGN(std::string name, row.required_text(0));
              QV_ASSIGN(std::string type, row.required_text(1));
              return std::pair(std::move(name), type.find("BLOB") != std::string::npos);
            }));
  auto [added, _] = tables_.emplace(std::string(table), std::map<std::string, bool>(rows.begin(), rows.end()));
  return &added->second;
}

Result<Row> filter_to_local_columns(ColumnCache& cache, std::string_view table, const Row& row) {
  QV_ASSIGN(const auto* cols, cache.columns(table));
  Row out = Json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    // insert_row and update_columns write member names into SQL text, so this reduction is what
    // ties those names to real columns.
    if (cols->count(it.key())) out[it.key()] = it.value();
  }
  return out;
}

Result<SqlValue> column_value(ColumnCache& cache, std::string_view table, std::string_view column, const Json& value) {
  QV_ASSIGN(const auto* cols, cache.columns(table));
  auto it = cols->find(std::string(column));
  return sql_value_from_json(value, it != cols->end() && it->second);
}

Status insert_row(ColumnCache& cache, std::string_view table, const Row& row) {
  std::vector<std::string> names;
  std::vector<std::string> params;
  for (auto it = row.begin(); it != row.end(); ++it) {
    names.push_back(fmt::format("\"{}\"", it.key()));
    params.push_back(fmt::format("?{}", params.size() + 1));
  }
  QV_ASSIGN(Statement * st, cache.statements().get(fmt::format("INSERT INTO {} ({}) VALUES ({})", table,
                                                               fmt::join(names, ", "), fmt::join(params, ", "))));
  // Values are bound in the order in which the names were listed. column_value prepares its query
  // outside the statement cache, so it does not reset `st`.
  int i = 0;
  for (auto it = row.begin(); it != row.end(); ++it) {
    QV_ASSIGN(SqlValue v, column_value(cache, table, it.key(), it.value()));
    bind_sql_value(*st, ++i, v);
  }
  return st->run();
}

Result<Children> load_local_children(const Database& db, const TableRule& rule, std::string_view key_text) {
  Children out;
  for (const ChildTable& child : rule.child_tables) {
    QV_ASSIGN(Statement st, db.prepare(fmt::format("SELECT * FROM {} WHERE {} = ?1", child.table, child.foreign_key)));
    // The whole key text is bound as one value, so a rule with child tables needs a parent key of
    // a single column.
    st.bind(1, key_text);
    QV_ASSIGN(out[std::string(child.table)], collect_rows(st, row_from_statement));
  }
  return out;
}

Json children_json(const Children& children) {
  Json out = Json::object();
  for (const auto& [table, rows] : children) out[table] = Json(rows);
  return out;
}

std::string children_text(const Json& children) {
  std::vector<std::string> lines;
  if (children.is_object()) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (!it->is_array()) continue;
      // The table name keeps equal rows of two child tables apart. Sorting then makes the order of
      // rows irrelevant, while duplicates stay as separate lines and still count.
      for (const Json& row : *it) lines.push_back(it.key() + ":" + canonical_json(row));
    }
  }
  std::sort(lines.begin(), lines.end());
  return fmt::format("{}", fmt::join(lines, "\n"));
}

Status replace_children(ColumnCache& cache, const TableRule& rule, std::string_view key_text, const Json* children) {
  for (const ChildTable& child : rule.child_tables) {
    QV_ASSIGN(Statement * del,
              cache.statements().get(fmt::format("DELETE FROM {} WHERE {} = ?1", child.table, child.foreign_key)));
    del->bind(1, key_text);
    QV_TRY(del->run());
    // Continuing, not returning, lets the remaining child tables be emptied as well.
    if (children == nullptr || !children->is_object()) continue;
    auto rows = children->find(child.table);
    if (rows == children->end() || !rows->is_array()) continue;
    for (const Json& row : *rows) {
      if (!row.is_object()) continue;
      QV_ASSIGN(Row local, filter_to_local_columns(cache, child.table, row));
      QV_TRY(insert_row(cache, child.table, local));
    }
  }
  return ok_status();
}

// A null in `over` replaces the value in `base`; only members absent from `over` keep theirs. The
// result is a copy, so the caller's row is unchanged.
Row overlay_row(Row base, const Row& over) {
  for (auto it = over.begin(); it != over.end(); ++it) base[it.key()] = it.value();
  return base;
}

}  // namespace quorvel::sync
