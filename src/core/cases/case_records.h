// Case records as the other areas share them: the row reader, the lookup of one live case, the
// check that a case belongs to an archive, the case filter of lists and the status history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

enum class CaseStatus { open, pending, on_hold, closed };
inline constexpr std::string_view kCaseStatuses[] = {"open", "pending", "on_hold", "closed"};

struct LegalCase {
  std::string id;
  std::string archive_id;
  int64_t number = 0;
  std::string title;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  CaseStatus status = CaseStatus::open;
  std::string opened_on;
  std::optional<std::string> closed_on;
  std::string created_at;
  std::string updated_at;
  int64_t note_count = 0;
  int64_t document_count = 0;
  bool operator==(const LegalCase&) const = default;
};

// Read with the alias c; a status text not listed reads as open.
inline constexpr Field<LegalCase> kLegalCaseFields[] = {
    field::text<&LegalCase::id>("id", "c.id"),
    field::text<&LegalCase::archive_id>("archive_id", "c.archive_id"),
    field::integer<&LegalCase::number>("number", "c.number"),
    field::text<&LegalCase::title>("title", "c.title"),
    field::opt_text<&LegalCase::reference>("reference", "c.reference"),
    field::opt_text<&LegalCase::description>("description", "c.description"),
    field::one_of<&LegalCase::status, kCaseStatuses>("status", "c.status"),
    field::text<&LegalCase::opened_on>("opened_on", "c.opened_on"),
    field::opt_text<&LegalCase::closed_on>("closed_on", "c.closed_on"),
    field::text<&LegalCase::created_at>("created_at", "c.created_at"),
    field::text<&LegalCase::updated_at>("updated_at", "c.updated_at"),
    field::integer<&LegalCase::note_count>("note_count",
                                           "(SELECT count(*) FROM note WHERE case_id = c.id AND deleted_at IS NULL)"),
    field::integer<&LegalCase::document_count>(
        "document_count", "(SELECT count(*) FROM document WHERE case_id = c.id AND deleted_at IS NULL)"),
};

// Exact texts "pending", "on_hold", "closed"; anything else reads as open.
CaseStatus parse_case_status(std::string_view text);
std::string_view case_status_text(CaseStatus s);

// The live case; `locked`, `not_found` "case", `database`.
Result<LegalCase> get_case(const StoreContext& ctx, std::string_view case_id);

// No case id passes without reading anything; otherwise the live case must belong to the archive
// (`not_found` "case", `validation` "case belongs to another archive").
Status require_case_in_archive(const StoreContext& ctx, std::string_view archive_id,
                               const std::optional<std::string>& case_id);

// The case filter of a list: every item, the items without a case, or those of one case id.
struct CaseScope {
  enum class Kind { all, general, one_case };
  Kind kind = Kind::all;
  std::string case_id;  // for one_case
  bool operator==(const CaseScope&) const = default;
};

// "" and "all": all; "general": general; any other text (untrimmed, exact case): that case id.
CaseScope parse_case_scope(std::string_view filter);

// The condition to append after "AND " (the archive id is ?1); a case id to bind as ?2. General
// takes in what a deleted case held.
struct CaseScopeSql {
  std::string condition;
  std::optional<std::string> case_id;
};
CaseScopeSql case_scope_sql(const CaseScope& scope, char alias);
// The archive's live rows in the scope, each read with `read`: "SELECT <columns> FROM <table>
// <alias> WHERE" the archive, not deleted, the scope's condition, "ORDER BY <order>".
template <typename Read>
auto query_live_in_scope(const StoreContext& ctx, std::string_view columns, std::string_view table, char alias,
                         std::string_view archive_id, const CaseScope& scope, std::string_view order, Read&& read)
    -> decltype(collect_rows(std::declval<Statement&>(), read)) {
  const CaseScopeSql cond = case_scope_sql(scope, alias);
  const std::string a(1, alias);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(columns) + " FROM " + std::string(table) + " " + a +
                                      " WHERE " + a + ".archive_id = ?1 AND " + a + ".deleted_at IS NULL AND " +
                                      cond.condition + " ORDER BY " + std::string(order)));
  st.bind(1, archive_id);
  if (cond.case_id) st.bind(2, *cond.case_id);
  return collect_rows(st, read);
}

struct CaseStatusChange {
  std::string case_id;
  std::string at;
  std::optional<CaseStatus> from;
  CaseStatus to = CaseStatus::open;
  bool operator==(const CaseStatusChange&) const = default;
};

inline constexpr Field<CaseStatusChange> kCaseStatusChangeFields[] = {
    field::text<&CaseStatusChange::case_id>("case_id"),
    field::text<&CaseStatusChange::at>("at"),
    field::opt_one_of<&CaseStatusChange::from, kCaseStatuses>("from"),
    field::one_of<&CaseStatusChange::to, kCaseStatuses>("to"),
};

// The archive's case_created and case_status_changed entries, newest first (time, then seq);
// entries whose payload lacks the status texts are left out.
Result<std::vector<CaseStatusChange>> case_status_events(const StoreContext& ctx, std::string_view archive_id);

}  // namespace quorvel
