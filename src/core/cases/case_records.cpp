/*
 * Converts case statuses and scope filters between text and typed values, looks up live cases, and
 * rebuilds the status history from the event log. A scope filter passes through two steps:
 * `parse_case_scope` turns it into a `CaseScope`, and `case_scope_sql` turns that into a condition
 * for the caller's query. Nothing here writes to the store.
 */
#include "core/cases/case_records.h"

#include <fmt/format.h>

namespace quorvel {

// Text that is not recognised counts as open and raises no error, so callers cannot tell it from a
// stored "open".
CaseStatus parse_case_status(std::string_view text) {
  if (text == "pending") return CaseStatus::pending;
  if (text == "on_hold") return CaseStatus::on_hold;
  if (text == "closed") return CaseStatus::closed;
  return CaseStatus::open;
}

std::string_view case_status_text(CaseStatus s) {
  switch (s) {
    case CaseStatus::pending: return "pending";
    case CaseStatus::on_hold: return "on_hold";
    case CaseStatus::closed: return "closed";
    case CaseStatus::open: break;
  }
  return "open";
}

Result<LegalCase> get_case(const StoreContext& ctx, std::string_view case_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_record<kLegalCaseFields>(*db, "case", "FROM legal_case c WHERE c.id = ?1 AND c.deleted_at IS NULL",
                                         case_id);
}

Status require_case_in_archive(const StoreContext& ctx, std::string_view archive_id,
                               const std::optional<std::string>& case_id) {
  // No case means the general files, which need no lookup; the store is not touched, so this
  // answer says nothing about whether it is unlocked.
  if (!case_id) return ok_status();
  QV_ASSIGN(LegalCase c, get_case(ctx, *case_id));
  if (c.archive_id != archive_id) return AppError::validation("case belongs to another archive");
  return ok_status();
}

CaseScope parse_case_scope(std::string_view filter) {
  if (filter.empty() || filter == "all") return CaseScope{};
  if (filter == "general") return CaseScope{CaseScope::Kind::general, {}};
  // Other text is taken as a case id without a lookup; an id that does not exist just matches no
  // rows.
  return CaseScope{CaseScope::Kind::one_case, std::string(filter)};
}

// Gives a condition and the value to bind with it. Alias 'a' and case "c1" give "a.case_id = ?2"
// and "c1", so the calling query must keep ?2 free for it.
CaseScopeSql case_scope_sql(const CaseScope& scope, char alias) {
  switch (scope.kind) {
    // What a deleted case held counts as general.
    case CaseScope::Kind::general:
      return {fmt::format("({0}.case_id IS NULL OR NOT EXISTS (SELECT 1 FROM legal_case scope_case WHERE "
                          "scope_case.id = {0}.case_id AND scope_case.deleted_at IS NULL))",
                          alias),
              std::nullopt};
    case CaseScope::Kind::one_case: return {std::string(1, alias) + ".case_id = ?2", scope.case_id};
    case CaseScope::Kind::all: break;
  }
  // A condition that is true for every row, so the caller can add it with AND like the others.
  return {"1", std::nullopt};
}

Result<std::vector<CaseStatusChange>> case_status_events(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st,
            db->prepare(
                "SELECT kind, at, ref_id, payload FROM event_log\n"
                "WHERE archive_id = ?1 AND kind IN ('case_created', 'case_status_changed') AND ref_id IS NOT NULL\n"
                "ORDER BY at DESC, seq DESC"));
  st.bind(1, archive_id);
  std::vector<CaseStatusChange> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(const std::string kind, st.required_text(0));
    QV_ASSIGN(const std::string payload_text, st.required_text(3));
    // With exceptions turned off, malformed JSON comes back as a discarded value, and that event
    // is skipped without failing the whole history.
    Json payload = Json::parse(payload_text, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) continue;
    QV_ASSIGN(std::string case_id, st.required_text(2));
    QV_ASSIGN(std::string at, st.required_text(1));
    CaseStatusChange c{std::move(case_id), std::move(at), std::nullopt, CaseStatus::open};
    if (kind == "case_created") {
      auto s = payload.find("status");
      if (s == payload.end() || !s->is_string()) continue;
      c.to = parse_case_status(s->get<std::string>());
    } else {
      auto from = payload.find("from");
      // A missing "from" leaves the earlier status empty and keeps the event, while a missing "to"
      // drops it: {"to":"closed"} yields a change to closed from an unknown status.
      if (from != payload.end() && from->is_string()) c.from = parse_case_status(from->get<std::string>());
      auto to = payload.find("to");
      if (to == payload.end() || !to->is_string()) continue;
      c.to = parse_case_status(to->get<std::string>());
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace quorvel
