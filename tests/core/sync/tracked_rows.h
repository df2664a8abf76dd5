// Every row of the tracked tables and of the session lines that travel with them, sorted per
// table; event-log entries by content, since each computer chains them under its own numbers and
// hashes. Two computers in step give equal maps.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/schema_support.h"
#include "store/sync_triggers.h"

namespace quorvel::test {

inline std::map<std::string, std::vector<std::string>> tracked_rows(const Database& db) {
  std::map<std::string, std::vector<std::string>> out;
  for (const TableRule& rule : table_rules()) {
    const std::string sql = rule.kind == RuleKind::EventLog
                                ? "SELECT at, kind, archive_id, session_id, ref_id, payload FROM event_log"
                                : fmt::format("SELECT * FROM {}", rule.table);
    auto rows = query_rows(db, sql);
    std::sort(rows.begin(), rows.end());
    out[std::string(rule.table)] = rows;
  }
  auto lines = query_rows(db, "SELECT * FROM session_line");
  std::sort(lines.begin(), lines.end());
  out["session_line"] = lines;
  return out;
}

}  // namespace quorvel::test
