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
  QV_ASSIGN(Statement st, db.prepare(
                              "SELECT session_id, revision_type_id, revision_type_name_es, revision_type_name_en, pricing, rate_cents,\n"
                              "billed_minutes, amount_cents FROM session_line WHERE session_id IN (SELECT value FROM json_each(?1))\n"
                              "ORDER BY session_id, position"));
  st.bind(1, ids.text());
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    SessionLine l;
    QV_ASSIGN(std::string session_id, st.required_text(0));
    QV_ASSIGN(l.revision_type_id, st.nullable_text(1));
    QV_ASSIGN(l.revision_type_name_es, st.required_text(2));
    QV_ASSIGN(l.revision_type_name_en, st.required_text(3));
    QV_ASSIGN(std::string pricing, st.required_text(4));
    l.pricing = parse_pricing(pricing).value_or(Pricing::hourly);
    QV_ASSIGN(l.rate_cents, st.required_int(5));
    QV_ASSIGN(l.billed_minutes, st.required_int(6));
    QV_ASSIGN(l.amount_cents, st.required_int(7));
    take(session_id, std::move(l));
  }
  return ok_status();
}

Result<SessionLinesMap> read_session_lines(const Database& db, const std::vector<std::string>& session_ids) {
  SessionLinesMap out;
  QV_TRY(for_each_session_line(db, session_ids, [&](std::string_view id, SessionLine&& l) {
    auto it = out.find(id);
    if (it == out.end()) it = out.emplace(std::string(id), std::vector<SessionLine>{}).first;
    it->second.push_back(std::move(l));
  }));
  return out;
}

Status replace_session_lines(const Database& db, std::string_view session_id, const std::vector<SessionLine>& lines) {
  QV_TRY(db.execute("DELETE FROM session_line WHERE session_id = ?1", session_id));
  QV_ASSIGN(Statement st, db.prepare(
                              "INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es, revision_type_name_en,\n"
                              "pricing, rate_cents, billed_minutes, amount_cents)\n"
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
  int64_t position = 0;
  for (const SessionLine& l : lines) {
    QV_ASSIGN(std::string id, new_uuid_v7());
    QV_TRY(st.reset());
    st.bind_all(id, session_id, ++position, l.revision_type_id, l.revision_type_name_es, l.revision_type_name_en,
                pricing_text(l.pricing), l.rate_cents, l.billed_minutes, l.amount_cents);
    QV_TRY(st.run());
  }
  return ok_status();
}

Json session_lines_json(const std::vector<SessionLine>& lines) {
  Json out = Json::array();
  for (const SessionLine& l : lines) {
    Json j = Json::object();
    j["amount_cents"] = l.amount_cents;
    j["billed_minutes"] = l.billed_minutes;
    j["pricing"] = std::string(pricing_text(l.pricing));
    j["rate_cents"] = l.rate_cents;
    j["revision_type_id"] = json_or_null<Json>(l.revision_type_id);
    j["revision_type_name_en"] = l.revision_type_name_en;
    j["revision_type_name_es"] = l.revision_type_name_es;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace quorvel
