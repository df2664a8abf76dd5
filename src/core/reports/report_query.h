// The billing report: the closed sessions of live archives opened within a half-open range, with
// their billed lines, corrections and three groupings (grand total, per archive, per work type).
// Reads only. These records are what the report's CSV and PDF files are made from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/store_context.h"
#include "core/work/charges.h"
#include "core/work/session_edits.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"

namespace quorvel {

inline constexpr size_t kReportMaxTypes = 200;
inline constexpr std::string_view kReportTotalKey = "total";
inline constexpr std::string_view kReportTotalLabel = "Total";

// The one selection of a report: ?1 from and ?2 to (stored form), ?3 archive id or NULL, ?4 case
// text or NULL, ?5 the work-type ids as a JSON array text ("[]": every type).
inline constexpr std::string_view kReportSelectSql =
    "SELECT s.id, s.archive_id, a.display_name, s.case_id, c.number, c.title, s.opened_at, s.duration_s,\n"
    "s.billed_minutes, s.revision_type_id, s.revision_type_name_es, s.revision_type_name_en, s.pricing,\n"
    "s.rate_cents, s.amount_cents, s.currency, s.summary, s.close_reason,\n"
    "(SELECT count(*) FROM session_revision r WHERE r.session_id = s.id)\n"
    "FROM session s JOIN archive a ON a.id = s.archive_id LEFT JOIN legal_case c ON c.id = s.case_id\n"
    "WHERE a.deleted_at IS NULL AND s.closed_at IS NOT NULL AND s.opened_at >= ?1 AND s.opened_at < ?2\n"
    "AND (?3 IS NULL OR s.archive_id = ?3)\n"
    "AND (?4 IS NULL OR (?4 = 'general' AND s.case_id IS NULL) OR s.case_id = ?4)\n"
    "AND (?5 = '[]' OR EXISTS (SELECT 1 FROM session_line l WHERE l.session_id = s.id\n"
    "AND l.revision_type_id IN (SELECT value FROM json_each(?5))))\n"
    "ORDER BY s.opened_at, s.id";

struct ReportFilter {
  std::string from;  // RFC 3339, inclusive
  std::string to;    // RFC 3339, exclusive
  std::optional<std::string> archive_id;
  std::optional<std::string> case_id;  // "general": sessions without a case
  std::vector<std::string> revision_type_ids;  // empty: every type
};

struct ReportRow {
  std::string session_id;
  std::string archive_id;
  std::string archive_name;
  std::optional<std::string> case_id;
  std::optional<int64_t> case_number;
  std::optional<std::string> case_title;
  std::string opened_at;
  int64_t duration_s = 0;
  int64_t billed_minutes = 0;  // of the counted lines
  std::optional<std::string> revision_type_id;  // of the first counted line
  std::string revision_type_name_es;  // the counted lines' names joined with " + "
  std::string revision_type_name_en;
  std::string pricing;  // the session's text as stored ("" for NULL)
  int64_t rate_cents = 0;
  int64_t amount_cents = 0;  // of the counted lines
  std::string currency;
  std::optional<std::string> summary;
  bool recovered = false;
  std::vector<SessionLine> lines;  // the counted lines
  int64_t rate_amount_cents = 0;  // what the lines' rates give
  int64_t edit_count = 0;
  bool operator==(const ReportRow&) const = default;
};

// Currency code -> cents, in byte order of the code.
using Amounts = std::map<std::string, int64_t, std::less<>>;

struct TotalsRow {
  std::string key;
  std::string label_es;
  std::string label_en;
  int64_t sessions = 0;  // rows counted; lines counted in the per-type groups
  int64_t duration_s = 0;
  int64_t billed_minutes = 0;
  Amounts amounts;
  bool operator==(const TotalsRow&) const = default;
};

struct ReportChange {
  std::string session_id;
  std::string archive_name;
  std::string opened_at;
  std::string currency;
  SessionRevision revision;
  bool operator==(const ReportChange&) const = default;
};

struct ReportData {
  std::vector<ReportRow> rows;
  std::vector<TotalsRow> by_archive;  // by amount (all currencies added) descending, then label_es
  std::vector<TotalsRow> by_type;     // likewise
  TotalsRow total;
  std::vector<ReportChange> changes;  // newest edit first
};

// The empty grand total: key "total", both labels "Total".
TotalsRow empty_report_total();

// An RFC 3339 date-time: "T", "t" or a space between date and time, an optional fraction, "Z" or a
// numeric offset. Nothing otherwise.
std::optional<Rfc3339Instant> parse_report_time(std::string_view text);

// The stored form (UTC, whole seconds, "Z") of an RFC 3339 bound, for the text comparison with
// `opened_at`: a fraction rounds up, since stored times are whole seconds. Years outside 0000 to
// 9999 are held at the ends of that range. Nothing when the text is not RFC 3339.
std::optional<std::string> report_bound(std::string_view text);

// `validation` "invalid date range" or "too many types" (before the store is touched), `locked`,
// `database`.
Result<ReportData> query_report(const StoreContext& ctx, const ReportFilter& filter);

// The grand total of the filter over each (from, to) range, in order, the filter's own range
// unused; the first failing range is the answer. No range: nothing, the store untouched.
Result<std::vector<TotalsRow>> compute_report_totals(const StoreContext& ctx, const ReportFilter& filter,
                                                     const std::vector<std::pair<std::string, std::string>>& ranges);

// The answer records as the page receives them, members in record order.
OrderedJson report_row_json(const ReportRow& r);
OrderedJson totals_row_json(const TotalsRow& t);
OrderedJson report_change_json(const ReportChange& c);
OrderedJson report_data_json(const ReportData& d);
// The same answer as compact text, each row written straight into it.
std::string report_data_text(const ReportData& d);

}  // namespace quorvel
