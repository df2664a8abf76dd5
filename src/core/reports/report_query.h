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
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kReportMaxTypes = 200;
inline constexpr std::string_view kReportTotalKey = "total";
inline constexpr std::string_view kReportTotalLabel = "Total";

struct ReportFilter {
  std::string from;  // RFC 3339, inclusive
  std::string to;    // RFC 3339, exclusive
  std::optional<std::string> archive_id;
  std::optional<std::string> case_id;          // "general": sessions without a case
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
  int64_t billed_minutes = 0;                   // of the counted lines
  std::optional<std::string> revision_type_id;  // of the first counted line
  std::string revision_type_name_es;            // the counted lines' names joined with " + "
  std::string revision_type_name_en;
  std::string pricing;  // the session's text as stored ("" for NULL)
  int64_t rate_cents = 0;
  int64_t amount_cents = 0;  // of the counted lines
  std::string currency;
  std::optional<std::string> summary;
  bool recovered = false;
  std::vector<SessionLine> lines;  // the counted lines
  int64_t rate_amount_cents = 0;   // what the lines' rates give
  int64_t edit_count = 0;
  bool operator==(const ReportRow&) const = default;
};

// The columns of `session s`, `archive a` and `legal_case c`; the lines and the rates' amount are
// filled by the query.
inline constexpr Field<ReportRow> kReportRowFields[] = {
    field::text<&ReportRow::session_id>("session_id", "s.id"),
    field::text<&ReportRow::archive_id>("archive_id", "s.archive_id"),
    field::text<&ReportRow::archive_name>("archive_name", "a.display_name"),
    field::opt_text<&ReportRow::case_id>("case_id", "s.case_id"),
    field::opt_integer<&ReportRow::case_number>("case_number", "c.number"),
    field::opt_text<&ReportRow::case_title>("case_title", "c.title"),
    field::text<&ReportRow::opened_at>("opened_at", "s.opened_at"),
    field::integer<&ReportRow::duration_s>("duration_s", "coalesce(s.duration_s, 0) AS duration_s"),
    field::integer<&ReportRow::billed_minutes>("billed_minutes", "coalesce(s.billed_minutes, 0) AS billed_minutes"),
    field::opt_text<&ReportRow::revision_type_id>("revision_type_id", "s.revision_type_id"),
    field::text<&ReportRow::revision_type_name_es>("revision_type_name_es",
                                                   "coalesce(s.revision_type_name_es, '') AS revision_type_name_es"),
    field::text<&ReportRow::revision_type_name_en>("revision_type_name_en",
                                                   "coalesce(s.revision_type_name_en, '') AS revision_type_name_en"),
    field::text<&ReportRow::pricing>("pricing", "coalesce(s.pricing, '') AS pricing"),
    field::integer<&ReportRow::rate_cents>("rate_cents", "coalesce(s.rate_cents, 0) AS rate_cents"),
    field::integer<&ReportRow::amount_cents>("amount_cents", "coalesce(s.amount_cents, 0) AS amount_cents"),
    field::text<&ReportRow::currency>("currency", "coalesce(s.currency, 'USD') AS currency"),
    field::opt_text<&ReportRow::summary>("summary", "s.summary"),
    field::boolean<&ReportRow::recovered>("recovered", "s.close_reason IS 'recovered' AS recovered"),
    field::records<&ReportRow::lines, kSessionLineFields>("lines"),
    field::integer<&ReportRow::rate_amount_cents>("rate_amount_cents"),
    field::integer<&ReportRow::edit_count>("edit_count",
                                           "(SELECT count(*) FROM session_revision r WHERE r.session_id = s.id)"),
};

// Currency code -> cents, in byte order of the code.
using Amounts = std::map<std::string, int64_t>;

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

inline constexpr Field<TotalsRow> kTotalsRowFields[] = {
    field::text<&TotalsRow::key>("key"),
    field::text<&TotalsRow::label_es>("label_es"),
    field::text<&TotalsRow::label_en>("label_en"),
    field::integer<&TotalsRow::sessions>("sessions"),
    field::integer<&TotalsRow::duration_s>("duration_s"),
    field::integer<&TotalsRow::billed_minutes>("billed_minutes"),
    field::count_map<&TotalsRow::amounts>("amounts"),
};

struct ReportChange {
  std::string session_id;
  std::string archive_name;
  std::string opened_at;
  std::string currency;
  SessionRevision revision;
  bool operator==(const ReportChange&) const = default;
};

inline constexpr Field<ReportChange> kReportChangeFields[] = {
    field::text<&ReportChange::session_id>("session_id"),
    field::text<&ReportChange::archive_name>("archive_name"),
    field::text<&ReportChange::opened_at>("opened_at"),
    field::text<&ReportChange::currency>("currency"),
    field::record<&ReportChange::revision, kSessionRevisionFields>("revision"),
};

struct ReportData {
  std::vector<ReportRow> rows;
  std::vector<TotalsRow> by_archive;  // by amount (all currencies added) descending, then label_es
  std::vector<TotalsRow> by_type;     // likewise
  TotalsRow total;
  std::vector<ReportChange> changes;  // newest edit first
};

inline constexpr Field<ReportData> kReportDataFields[] = {
    field::records<&ReportData::rows, kReportRowFields>("rows"),
    field::records<&ReportData::by_archive, kTotalsRowFields>("by_archive"),
    field::records<&ReportData::by_type, kTotalsRowFields>("by_type"),
    field::record<&ReportData::total, kTotalsRowFields>("total"),
    field::records<&ReportData::changes, kReportChangeFields>("changes"),
};

// The one selection of a report: ?1 from and ?2 to (stored form), ?3 archive id or NULL, ?4 case
// text or NULL, ?5 the work-type ids as a JSON array text ("[]": every type).
std::string report_select_sql();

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
// The same report as its answer text (`kReportDataFields`), each row written as it is read, without
// keeping the rows: the text `report_data_text` gives of `query_report`'s records.
Result<std::string> query_report_text(const StoreContext& ctx, const ReportFilter& filter);

// The grand total of the filter over each (from, to) range, in order, the filter's own range
// unused; the first failing range is the answer. No range: nothing, the store untouched.
Result<std::vector<TotalsRow>> compute_report_totals(const StoreContext& ctx, const ReportFilter& filter,
                                                     const std::vector<std::pair<std::string, std::string>>& ranges);

// The answer (`kReportDataFields`) as compact text, each record written straight into it.
std::string report_data_text(const ReportData& d);

}  // namespace quorvel
