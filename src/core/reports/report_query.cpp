#include "core/reports/report_query.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/work/session_lines.h"
#include "core/work/work_types.h"

namespace quorvel {

namespace {

constexpr std::string_view kUpperBound = "9999-12-31T23:59:60Z";
constexpr std::string_view kLowerBound = "0000-01-01T00:00:00Z";

Result<ReportRow> read_report_row(const Statement& st) {
  ReportRow r;
  QV_ASSIGN(r.session_id, st.required_text(0));
  QV_ASSIGN(r.archive_id, st.required_text(1));
  QV_ASSIGN(r.archive_name, st.required_text(2));
  QV_ASSIGN(r.case_id, st.nullable_text(3));
  QV_ASSIGN(r.case_number, st.nullable_int(4));
  QV_ASSIGN(r.case_title, st.nullable_text(5));
  QV_ASSIGN(r.opened_at, st.required_text(6));
  QV_ASSIGN(auto duration_s, st.nullable_int(7));
  r.duration_s = duration_s.value_or(0);
  QV_ASSIGN(auto billed_minutes, st.nullable_int(8));
  r.billed_minutes = billed_minutes.value_or(0);
  QV_ASSIGN(r.revision_type_id, st.nullable_text(9));
  QV_ASSIGN(auto name_es, st.nullable_text(10));
  r.revision_type_name_es = std::move(name_es).value_or("");
  QV_ASSIGN(auto name_en, st.nullable_text(11));
  r.revision_type_name_en = std::move(name_en).value_or("");
  QV_ASSIGN(auto pricing, st.nullable_text(12));
  r.pricing = std::move(pricing).value_or("");
  QV_ASSIGN(auto rate_cents, st.nullable_int(13));
  r.rate_cents = rate_cents.value_or(0);
  QV_ASSIGN(auto amount_cents, st.nullable_int(14));
  r.amount_cents = amount_cents.value_or(0);
  QV_ASSIGN(auto currency, st.nullable_text(15));
  r.currency = std::move(currency).value_or("USD");
  QV_ASSIGN(r.summary, st.nullable_text(16));
  QV_ASSIGN(auto close_reason, st.nullable_text(17));
  r.recovered = close_reason == std::optional<std::string>("recovered");
  QV_ASSIGN(r.edit_count, st.required_int(18));
  return r;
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

using Groups = std::map<std::string, TotalsRow, std::less<>>;

TotalsRow& group(Groups& groups, const std::string& key, const std::string& label_es, const std::string& label_en) {
  auto it = groups.find(key);
  if (it == groups.end()) it = groups.emplace(key, TotalsRow{key, label_es, label_en, 0, 0, 0, {}}).first;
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

// Key order, then stably: largest amount (all currencies added) first, equal sums by label_es.
std::vector<TotalsRow> ranked(Groups groups) {
  std::vector<TotalsRow> out;
  out.reserve(groups.size());
  for (auto& [key, t] : groups) out.push_back(std::move(t));
  std::stable_sort(out.begin(), out.end(), [](const TotalsRow& a, const TotalsRow& b) {
    __int128 sa = amount_sum(a), sb = amount_sum(b);
    if (sa != sb) return sa > sb;
    return a.label_es < b.label_es;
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

TotalsRow empty_report_total() {
  return TotalsRow{std::string(kReportTotalKey), std::string(kReportTotalLabel), std::string(kReportTotalLabel), 0, 0, 0, {}};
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

  QV_ASSIGN(Statement st, db->prepare(kReportSelectSql));
  st.bind_all(*from, *to, filter.archive_id, filter.case_id, types);
  ReportData d;
  QV_ASSIGN(d.rows, collect_rows(st, read_report_row));

  std::vector<std::string> ids;
  ids.reserve(d.rows.size());
  for (const ReportRow& r : d.rows) ids.push_back(r.session_id);
  QV_ASSIGN(SessionLinesMap lines, read_session_lines(*db, ids));

  d.total = empty_report_total();
  Groups archives, types_groups;
  for (ReportRow& r : d.rows) {
    auto node = lines.extract(r.session_id);
    settle_row(r, node ? std::move(node.mapped()) : std::vector<SessionLine>{}, filter.revision_type_ids);
    add(d.total, r.duration_s, r.billed_minutes, r.currency, r.amount_cents);
    add(group(archives, r.archive_id, r.archive_name, r.archive_name), r.duration_s, r.billed_minutes, r.currency,
        r.amount_cents);
    std::vector<int64_t> shares = duration_shares(r.duration_s, r.lines);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const SessionLine& l = r.lines[i];
      add(group(types_groups, l.revision_type_id.value_or(""), l.revision_type_name_es, l.revision_type_name_en),
          shares[i], l.billed_minutes, r.currency, l.amount_cents);
    }
  }
  d.by_archive = ranked(std::move(archives));
  d.by_type = ranked(std::move(types_groups));

  for (const ReportRow& r : d.rows) {
    if (r.edit_count <= 0) continue;
    QV_ASSIGN(auto revisions, list_session_revisions(ctx, r.session_id));
    for (SessionRevision& rev : revisions)
      d.changes.push_back(ReportChange{r.session_id, r.archive_name, r.opened_at, r.currency, std::move(rev)});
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

OrderedJson report_row_json(const ReportRow& r) {
  OrderedJson j = OrderedJson::object();
  j["session_id"] = r.session_id;
  j["archive_id"] = r.archive_id;
  j["archive_name"] = r.archive_name;
  j["case_id"] = json_or_null(r.case_id);
  j["case_number"] = json_or_null(r.case_number);
  j["case_title"] = json_or_null(r.case_title);
  j["opened_at"] = r.opened_at;
  j["duration_s"] = r.duration_s;
  j["billed_minutes"] = r.billed_minutes;
  j["revision_type_id"] = json_or_null(r.revision_type_id);
  j["revision_type_name_es"] = r.revision_type_name_es;
  j["revision_type_name_en"] = r.revision_type_name_en;
  j["pricing"] = r.pricing;
  j["rate_cents"] = r.rate_cents;
  j["amount_cents"] = r.amount_cents;
  j["currency"] = r.currency;
  j["summary"] = json_or_null(r.summary);
  j["recovered"] = r.recovered;
  OrderedJson lines = OrderedJson::array();
  for (const SessionLine& l : r.lines) lines.push_back(session_line_json(l));
  j["lines"] = std::move(lines);
  j["rate_amount_cents"] = r.rate_amount_cents;
  j["edit_count"] = r.edit_count;
  return j;
}

OrderedJson totals_row_json(const TotalsRow& t) {
  OrderedJson j = OrderedJson::object();
  j["key"] = t.key;
  j["label_es"] = t.label_es;
  j["label_en"] = t.label_en;
  j["sessions"] = t.sessions;
  j["duration_s"] = t.duration_s;
  j["billed_minutes"] = t.billed_minutes;
  OrderedJson amounts = OrderedJson::object();
  for (const auto& [code, cents] : t.amounts) amounts[code] = cents;
  j["amounts"] = std::move(amounts);
  return j;
}

OrderedJson report_change_json(const ReportChange& c) {
  OrderedJson j = OrderedJson::object();
  j["session_id"] = c.session_id;
  j["archive_name"] = c.archive_name;
  j["opened_at"] = c.opened_at;
  j["currency"] = c.currency;
  j["revision"] = session_revision_json(c.revision);
  return j;
}

OrderedJson report_data_json(const ReportData& d) {
  auto list = [](const auto& items, auto write) {
    OrderedJson a = OrderedJson::array();
    for (const auto& item : items) a.push_back(write(item));
    return a;
  };
  OrderedJson j = OrderedJson::object();
  j["rows"] = list(d.rows, report_row_json);
  j["by_archive"] = list(d.by_archive, totals_row_json);
  j["by_type"] = list(d.by_type, totals_row_json);
  j["total"] = totals_row_json(d.total);
  j["changes"] = list(d.changes, report_change_json);
  return j;
}

namespace {

void write_line(JsonText& out, const SessionLine& l) {
  out.begin_object()
      .member("revision_type_id", l.revision_type_id)
      .member("revision_type_name_es", l.revision_type_name_es)
      .member("revision_type_name_en", l.revision_type_name_en)
      .member("pricing", pricing_text(l.pricing))
      .member("rate_cents", l.rate_cents)
      .member("billed_minutes", l.billed_minutes)
      .member("amount_cents", l.amount_cents)
      .end_object();
}

void write_row(JsonText& out, const ReportRow& r) {
  out.begin_object()
      .member("session_id", r.session_id)
      .member("archive_id", r.archive_id)
      .member("archive_name", r.archive_name)
      .member("case_id", r.case_id)
      .member("case_number", r.case_number)
      .member("case_title", r.case_title)
      .member("opened_at", r.opened_at)
      .member("duration_s", r.duration_s)
      .member("billed_minutes", r.billed_minutes)
      .member("revision_type_id", r.revision_type_id)
      .member("revision_type_name_es", r.revision_type_name_es)
      .member("revision_type_name_en", r.revision_type_name_en)
      .member("pricing", r.pricing)
      .member("rate_cents", r.rate_cents)
      .member("amount_cents", r.amount_cents)
      .member("currency", r.currency)
      .member("summary", r.summary)
      .member("recovered", r.recovered)
      .key("lines")
      .begin_array();
  for (const SessionLine& l : r.lines) write_line(out, l);
  out.end_array().member("rate_amount_cents", r.rate_amount_cents).member("edit_count", r.edit_count).end_object();
}

// The few records of an answer (groups, corrections) through their tree form.
template <typename Item, typename Write>
void write_list(JsonText& out, std::string_view name, const std::vector<Item>& items, Write write) {
  out.key(name).begin_array();
  for (const Item& item : items) out.raw(compact_json(write(item)));
  out.end_array();
}

}  // namespace

std::string report_data_text(const ReportData& d) {
  JsonText out;
  out.begin_object().key("rows").begin_array();
  for (const ReportRow& r : d.rows) write_row(out, r);
  out.end_array();
  write_list(out, "by_archive", d.by_archive, totals_row_json);
  write_list(out, "by_type", d.by_type, totals_row_json);
  out.key("total").raw(compact_json(totals_row_json(d.total)));
  write_list(out, "changes", d.changes, report_change_json);
  out.end_object();
  return out.take();
}

}  // namespace quorvel
