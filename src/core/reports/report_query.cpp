#include "core/reports/report_query.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include <fmt/format.h>

#include "core/work/session_lines.h"
#include "core/work/work_types.h"

namespace quorvel {

namespace {

constexpr std::string_view kUpperBound = "9999-12-31T23:59:60Z";
constexpr std::string_view kLowerBound = "0000-01-01T00:00:00Z";

// Puts the stored lines of the rows on them, in position order: the rows walked in order of their
// ids beside the lines, which come in that order.
Status load_lines(const Database& db, std::vector<ReportRow>& rows) {
  std::vector<ReportRow*> by_id;
  by_id.reserve(rows.size());
  for (ReportRow& r : rows) by_id.push_back(&r);
  std::sort(by_id.begin(), by_id.end(),
            [](const ReportRow* a, const ReportRow* b) { return a->session_id < b->session_id; });
  std::vector<std::string> ids;
  ids.reserve(by_id.size());
  for (const ReportRow* r : by_id) ids.push_back(r->session_id);
  size_t at = 0;
  auto take = [&](std::string_view id, SessionLine&& l) {
    while (at < by_id.size() && by_id[at]->session_id < id) ++at;
    if (at < by_id.size() && by_id[at]->session_id == id) by_id[at]->lines.push_back(std::move(l));
  };
  return for_each_session_line(db, ids, take);
}

// A session without counted lines is reported as one line made of its own columns.
SessionLine fallback_line(const ReportRow& r) {
  SessionLine l;
  l.revision_type_id = r.revision_type_id;
  l.revision_type_name_es = r.revision_type_name_es;
  l.revision_type_name_en = r.revision_type_name_en;
  l.pricing = parse_pricing(r.pricing) == Pricing::flat ? Pricing::flat : Pricing::hourly;
  l.rate_cents = r.rate_cents;
  l.billed_minutes = r.billed_minutes;
  l.amount_cents = r.amount_cents;
  return l;
}

// A flat line's rate; an hourly line's rate for its minutes, to the nearest cent, halves up.
int64_t rate_amount(const SessionLine& l) {
  if (l.pricing == Pricing::flat) return l.rate_cents;
  if (l.billed_minutes <= 0) return 0;
  return static_cast<int64_t>((static_cast<__int128>(l.rate_cents) * l.billed_minutes + 30) / 60);
}

std::string join_names(const std::vector<SessionLine>& lines, std::string SessionLine::*name) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " + ";
    out += lines[i].*name;
  }
  return out;
}

// Counts the row's lines (the filter's types only, or the fallback) into the row's sums.
void settle_row(ReportRow& r, std::vector<SessionLine> lines, const std::vector<std::string>& types) {
  if (!types.empty()) {
    std::erase_if(lines, [&](const SessionLine& l) {
      return !l.revision_type_id || std::find(types.begin(), types.end(), *l.revision_type_id) == types.end();
    });
  }
  if (lines.empty()) lines.push_back(fallback_line(r));
  r.billed_minutes = 0;
  r.amount_cents = 0;
  r.rate_amount_cents = 0;
  for (const SessionLine& l : lines) {
    r.billed_minutes += l.billed_minutes;
    r.amount_cents += l.amount_cents;
    r.rate_amount_cents += rate_amount(l);
  }
  r.revision_type_id = lines.front().revision_type_id;
  r.revision_type_name_es = join_names(lines, &SessionLine::revision_type_name_es);
  r.revision_type_name_en = join_names(lines, &SessionLine::revision_type_name_en);
  r.lines = std::move(lines);
}

// Each line's part of the duration: by billed minutes (evenly when none are billed), the first
// line taking what integer division leaves over, so the parts add up to the duration.
std::vector<int64_t> duration_shares(int64_t duration, const std::vector<SessionLine>& lines) {
  std::vector<int64_t> shares;
  __int128 billed = 0;
  for (const SessionLine& l : lines) billed += l.billed_minutes;
  __int128 sum = 0;
  for (const SessionLine& l : lines) {
    __int128 share = billed >= 1 ? static_cast<__int128>(l.billed_minutes) * duration / billed
                                 : static_cast<__int128>(duration) / static_cast<__int128>(lines.size());
    shares.push_back(static_cast<int64_t>(share));
    sum += share;
  }
  if (!shares.empty()) shares.front() += static_cast<int64_t>(duration - sum);
  return shares;
}

// Keyed by views of the rows' own texts, which outlive the groups.
using Groups = std::unordered_map<std::string_view, TotalsRow>;

TotalsRow& group(Groups& groups, std::string_view key, const std::string& label_es, const std::string& label_en) {
  auto it = groups.find(key);
  if (it == groups.end()) it = groups.emplace(key, TotalsRow{std::string(key), label_es, label_en, 0, 0, 0, {}}).first;
  return it->second;
}

void add(TotalsRow& t, int64_t duration, int64_t billed, const std::string& currency, int64_t amount) {
  t.sessions += 1;
  t.duration_s += duration;
  t.billed_minutes += billed;
  t.amounts[currency] += amount;
}

__int128 amount_sum(const TotalsRow& t) {
  __int128 sum = 0;
  for (const auto& [code, cents] : t.amounts) sum += cents;
  return sum;
}

// Largest amount (all currencies added) first, equal sums by label_es, then by key.
std::vector<TotalsRow> ranked(Groups groups) {
  std::vector<TotalsRow> out;
  out.reserve(groups.size());
  for (auto& [key, t] : groups) out.push_back(std::move(t));
  std::sort(out.begin(), out.end(), [](const TotalsRow& a, const TotalsRow& b) {
    __int128 sa = amount_sum(a), sb = amount_sum(b);
    if (sa != sb) return sa > sb;
    if (a.label_es != b.label_es) return a.label_es < b.label_es;
    return a.key < b.key;
  });
  return out;
}

Result<std::string> types_text(const std::vector<std::string>& ids) {
  try {
    return canonical_json(Json(ids));
  } catch (const std::exception& e) {
    return AppError::serialization(e.what());
  }
}

}  // namespace

std::string report_select_sql() {
  return "SELECT " + table_columns<kReportRowFields>() +
         "\nFROM session s JOIN archive a ON a.id = s.archive_id LEFT JOIN legal_case c ON c.id = s.case_id\n"
         "WHERE a.deleted_at IS NULL AND s.closed_at IS NOT NULL AND s.opened_at >= ?1 AND s.opened_at < ?2\n"
         "AND (?3 IS NULL OR s.archive_id = ?3)\n"
         "AND (?4 IS NULL OR (?4 = 'general' AND s.case_id IS NULL) OR s.case_id = ?4)\n"
         "AND (?5 = '[]' OR EXISTS (SELECT 1 FROM session_line l WHERE l.session_id = s.id\n"
         "AND l.revision_type_id IN (SELECT value FROM json_each(?5))))\n"
         "ORDER BY s.opened_at, s.id";
}

TotalsRow empty_report_total() {
  return TotalsRow{
      std::string(kReportTotalKey), std::string(kReportTotalLabel), std::string(kReportTotalLabel), 0, 0, 0, {}};
}

std::optional<Rfc3339Instant> parse_report_time(std::string_view text) {
  std::string t(text);
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  return parse_rfc3339_instant(t);
}

std::optional<std::string> report_bound(std::string_view text) {
  auto at = parse_report_time(text);
  if (!at) return std::nullopt;
  using namespace std::chrono;
  sys_seconds secs = at->seconds + (at->fraction > nanoseconds::zero() ? seconds(1) : seconds(0));
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  if (ymd.year() < year(0)) return std::string(kLowerBound);
  if (ymd.year() > year(9999)) return std::string(kUpperBound);
  hh_mm_ss<seconds> tod{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count());
}

Result<ReportData> query_report(const StoreContext& ctx, const ReportFilter& filter) {
  auto from = report_bound(filter.from);
  auto to = report_bound(filter.to);
  if (!from || !to) return AppError::validation("invalid date range");
  if (filter.revision_type_ids.size() > kReportMaxTypes) return AppError::validation("too many types");
  QV_ASSIGN(std::string types, types_text(filter.revision_type_ids));
  QV_ASSIGN(const Database* db, require_store(ctx));

  QV_ASSIGN(Statement st, db->prepare(report_select_sql()));
  st.bind_all(*from, *to, filter.archive_id, filter.case_id, types);
  ReportData d;
  QV_ASSIGN(d.rows, collect_rows(st, [](const Statement& row) { return read_record(row, kReportRowFields); }));

  QV_TRY(load_lines(*db, d.rows));

  d.total = empty_report_total();
  Groups archives, types_groups;
  for (ReportRow& r : d.rows) {
    settle_row(r, std::move(r.lines), filter.revision_type_ids);
    add(d.total, r.duration_s, r.billed_minutes, r.currency, r.amount_cents);
    add(group(archives, r.archive_id, r.archive_name, r.archive_name), r.duration_s, r.billed_minutes, r.currency,
        r.amount_cents);
    std::vector<int64_t> shares = duration_shares(r.duration_s, r.lines);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const SessionLine& l = r.lines[i];
      std::string_view type = l.revision_type_id ? std::string_view(*l.revision_type_id) : std::string_view();
      add(group(types_groups, type, l.revision_type_name_es, l.revision_type_name_en), shares[i], l.billed_minutes,
          r.currency, l.amount_cents);
    }
  }
  d.by_archive = ranked(std::move(archives));
  d.by_type = ranked(std::move(types_groups));

  std::vector<std::string> edited;
  std::unordered_map<std::string_view, const ReportRow*> edited_rows;
  for (const ReportRow& r : d.rows) {
    if (r.edit_count <= 0) continue;
    edited.push_back(r.session_id);
    edited_rows.emplace(r.session_id, &r);
  }
  QV_ASSIGN(auto revisions, list_revisions_of_sessions(*db, edited));
  d.changes.reserve(revisions.size());
  for (SessionRevisionOf& rev : revisions) {
    auto it = edited_rows.find(rev.session_id);
    if (it == edited_rows.end()) continue;
    const ReportRow& r = *it->second;
    d.changes.push_back(ReportChange{r.session_id, r.archive_name, r.opened_at, r.currency, std::move(rev.revision)});
  }
  std::stable_sort(d.changes.begin(), d.changes.end(), [](const ReportChange& a, const ReportChange& b) {
    if (a.revision.edited_at != b.revision.edited_at) return a.revision.edited_at > b.revision.edited_at;
    return a.revision.id > b.revision.id;
  });
  return d;
}

Result<std::vector<TotalsRow>> compute_report_totals(const StoreContext& ctx, const ReportFilter& filter,
                                                     const std::vector<std::pair<std::string, std::string>>& ranges) {
  std::vector<TotalsRow> out;
  out.reserve(ranges.size());
  ReportFilter f = filter;
  for (const auto& [from, to] : ranges) {
    f.from = from;
    f.to = to;
    QV_ASSIGN(ReportData d, query_report(ctx, f));
    out.push_back(std::move(d.total));
  }
  return out;
}

namespace {

// About the length of one row's text with two lines, so that the answer grows seldom.
constexpr size_t kRowTextEstimate = 900;

}  // namespace

std::string report_data_text(const ReportData& d) {
  JsonText out;
  out.reserve(d.rows.size() * kRowTextEstimate);
  write_record(out, d, kReportDataFields);
  return out.take();
}

}  // namespace quorvel
