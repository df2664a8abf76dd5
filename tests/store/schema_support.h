// Shared helpers of the schema, migration and copy tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/migrations.h"

namespace quorvel::test {

// A column value as SQLite would give it as text; NULL as "NULL".
inline std::string shown(const SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return "NULL";
  if (const auto* n = std::get_if<int64_t>(&v)) return std::to_string(*n);
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  const auto& bytes = std::get<std::vector<uint8_t>>(v);
  return std::string(bytes.begin(), bytes.end());
}

inline const std::array<uint8_t, 32> kKey = [] {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0x10 + i);
  return k;
}();
inline const std::array<uint8_t, 32> kOtherKey = [] {
  std::array<uint8_t, 32> k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xa0 + i);
  return k;
}();

inline constexpr const char* kAppVersion = "1.1.2";

inline std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(QV_SOURCE_DIR) / relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline Database open_or_fail(const std::filesystem::path& path) {
  auto db = open_database(path.string(), kKey);
  if (!db.ok()) {
    ADD_FAILURE() << "open " << path << ": " << describe(db.error());
    return Database();
  }
  return std::move(db).value();
}

// The first `version` entries of the migration table.
inline std::span<const Migration> table_up_to(uint32_t version) { return migration_table().first(version); }

// Every row of a query, each as its columns joined by "|" (NULL written as "NULL").
inline std::vector<std::string> query_rows(const Database& db, const std::string& sql) {
  std::vector<std::string> rows;
  auto st = db.prepare(sql);
  if (!st.ok()) {
    ADD_FAILURE() << sql << ": " << describe(st.error());
    return rows;
  }
  for (;;) {
    auto row = st->step();
    if (!row.ok()) {
      ADD_FAILURE() << sql << ": " << describe(row.error());
      break;
    }
    if (!*row) break;
    std::string line;
    for (int c = 0; c < st->column_count(); ++c) {
      if (c) line += "|";
      line += shown(st->value(c));
    }
    rows.push_back(line);
  }
  return rows;
}

inline int64_t query_count(const Database& db, const std::string& sql) {
  auto n = db.query_int(sql);
  EXPECT_TRUE(n.ok()) << sql << ": " << (n.ok() ? "" : describe(n.error()));
  return n.ok() ? *n : -1;
}

// While `on`, a transaction that writes an event-log entry runs all its statements and then fails
// at its commit, on a deferred foreign key that the entry leaves unresolved.
inline void fail_event_commits(const Database& db, bool on) {
  auto st = db.exec(on ? "CREATE TEMP TABLE qv_test_parent (id TEXT PRIMARY KEY); "
                         "CREATE TEMP TABLE qv_test_child (parent TEXT REFERENCES qv_test_parent (id) "
                         "DEFERRABLE INITIALLY DEFERRED); "
                         "CREATE TEMP TRIGGER qv_test_fail_commit AFTER INSERT ON main.event_log "
                         "BEGIN INSERT INTO qv_test_child VALUES ('none'); END"
                       : "DROP TRIGGER temp.qv_test_fail_commit; DROP TABLE temp.qv_test_child; "
                         "DROP TABLE temp.qv_test_parent");
  ASSERT_TRUE(st.ok()) << describe(st.error());
}

// The schema as text: every sqlite_master row (type, name, table, SQL), then PRAGMA table_info of
// every table. Compared with the checked-in dump so that any drift of the schema shows.
inline std::string dump_schema(const Database& db) {
  std::string out = "# sqlite_master\n";
  for (const auto& row : query_rows(db,
                                    "SELECT type || ' ' || name || ' ON ' || tbl_name || char(10) || "
                                    "coalesce(sql, '(no sql)') FROM sqlite_master ORDER BY type, name")) {
    out += row + "\n\n";
  }
  for (const auto& table : query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    out += "# table_info " + table + "\n";
    for (const auto& col : query_rows(db,
                                      "SELECT cid, name, type, \"notnull\", dflt_value, pk "
                                      "FROM pragma_table_info('" +
                                          table + "')")) {
      out += col + "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace quorvel::test
