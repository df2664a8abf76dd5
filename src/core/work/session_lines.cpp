/*
 * Reads the stored lines of many sessions and replaces those of one. `for_each_session_line` runs
 * the query and streams the rows; `read_session_lines` collects that stream into a map. Replacing
 * deletes and reinserts, so line ids do not survive a correction.
 */
#include "core/work/session_lines.h"

#include "platform/uuid.h"

namespace quorvel {

Status for_each_session_line(const Database& db, const std::vector<std::string>& session_ids,
                             const std::function<void(std::string_view, SessionLine&&)>& take) {
  if (session_ids.empty()) return ok_status();
  JsonText ids;
  ids.begin_array();
  for (const std::string& id : session_ids) ids.value(id);
  ids.end_array();
  // The ids travel as one bound JSON text, so the statement stays the same for one id or thousands
  // and does not meet SQLite's limit on bound parameters.
  QV_ASSIGN(Statement st, db.prepare("SELECT session_id, " + table_columns<kSessionLineFields>() +
                                     " FROM session_line WHERE session_id IN (SELECT value FROM json_each(?1))\n"
                                     "ORDER BY session_id, position"));
  st.bind(1, ids.text());
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    SessionLine l;
    QV_ASSIGN(std::string session_id, st.required_text(0));
    QV_TRY(read_fields(st, kSessionLineFields, l, 1));
    // The id is a view of a string local to this round, so `take` must copy it to keep it.
    take(session_id, std::move(l));
  }
  return ok_status();
}

Result<SessionLinesMap> read_session_lines(const Database& db, const std::vector<std::string>& session_ids) {
  SessionLinesMap out;
  // Rows arrive in position order, so appending keeps each list sorted. The key is copied only for
  // a session's first line.
  QV_TRY(for_each_session_line(db, session_ids, [&](std::string_view id, SessionLine&& l) {
    auto it = out.find(id);
    if (it == out.end()) it = out.emplace(std::string(id), std::vector<SessionLine>{}).first;
    it->second.push_back(std::move(l));
  }));
  return out;
}

Status replace_session_lines(const Database& db, std::string_view session_id, const std::vector<SessionLine>& lines) {
  QV_TRY(db.execute("DELETE FROM session_line WHERE session_id = ?1", session_id));
  QV_ASSIGN(
      Statement st,
      db.prepare(
          "INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es, revision_type_name_en,\n"
          "pricing, rate_cents, billed_minutes, amount_cents)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  int64_t position = 0;
  for (const SessionLine& l : lines) {
    QV_ASSIGN(std::string id, new_uuid_v7());
    // One prepared statement serves all lines; SQLite refuses new bindings on a statement that has
    // run until it is reset.
    QV_TRY(st.reset());
    st.bind_all(id, session_id, ++position, l.revision_type_id, l.revision_type_name_es, l.revision_type_name_en,
                pricing_text(l.pricing), l.rate_cents, l.billed_minutes, l.amount_cents);
    QV_TRY(st.run());
  }
  return ok_status();
}

Json session_lines_json(const std::vector<SessionLine>& lines) { return Json(records_json(lines, kSessionLineFields)); }

}  // namespace quorvel
