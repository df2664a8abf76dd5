#include "core/reports/report_query.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "core/work/work_types.h"

namespace quorvel {

namespace {

constexpr std::string_view kUpperBound = "9999-12-31T23:59:60Z";
constexpr std::string_view kLowerBound = "0000-01-01T00:00:00Z";
// About the length of one row's text with two lines, and the most rows room is made for at once.
constexpr size_t kRowTextEstimate = 900;
constexpr size_t kRowsReserved = 150000;

// The stored lines a report may need, each session's in position order: the whole table read in
// one pass (cheaper than looking up each session's lines once most sessions are reported, and the
// report's own statement reads every session anyway), or an archive's sessions' only.
class StoredLines {
 public:
  Status load(const Database& db, const std::optional<std::string>& archive_id) {
    const std::string where = archive_id ? " WHERE session_id IN (SELECT id FROM session WHERE archive_id = ?1)"
                                         : std::string();
    QV_ASSIGN(Statement st, db.prepare("SELECT session_id, " + select_list(kSessionLineFields) + " FROM session_line" +
                                       where + "\nORDER BY session_id, position"));
    if (archive_id) st.bind(1, *archive_id);
    for (;;) {
      QV_ASSIGN(bool row, st.step());
      if (!row) break;
      QV_ASSIGN(std::string_view id, st.required_text_view(0));
      if (sessions_.empty() || sessions_.back().id != id) sessions_.push_back(Span{std::string(id), lines_.size(), 0});
      QV_TRY(read_fields(st, kSessionLineFields, lines_.emplace_back(), 1));
      ++sessions_.back().count;
    }
    // An open-addressed table of the sessions' indexes by the hash of their ids: one probe is
    // mostly one slot and one id, where a node map walks a chain of separately allocated nodes.
    size_t size = 16;
    while (size < sessions_.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (size_t i = 0; i < sessions_.size(); ++i) {
      const size_t h = std::hash<std::string_view>{}(sessions_[i].id);
      size_t at = h & (size - 1);
      while (slots_[at].index != 0) at = (at + 1) & (size - 1);
      slots_[at] = Slot{h, i + 1};
    }
    return ok_status();
  }
  // Sessions that have lines.
  size_t sessions() const { return sessions_.size(); }
  std::span<const SessionLine> of(std::string_view session_id) const {
    if (slots_.empty()) return {};
    const size_t h = std::hash<std::string_view>{}(session_id);
    for (size_t at = h & (slots_.size() - 1); slots_[at].index != 0; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].hash != h) continue;
      const Span& s = sessions_[slots_[at].index - 1];
      if (s.id == session_id) return std::span<const SessionLine>(lines_).subspan(s.begin, s.count);
    }
    return {};
  }

 private:
  struct Span {
    std::string id;
    size_t begin = 0;
    size_t count = 0;
  };
  struct Slot {
    size_t hash = 0;
    size_t index = 0;  // 1 + the session's index; 0: empty
  };
  std::vector<SessionLine> lines_;
  std::vector<Span> sessions_;
  std::vector<Slot> slots_;
};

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

// The names joined with " + " into `out`, whose storage is reused.
void join_names(const std::vector<SessionLine>& lines, std::string SessionLine::*name, std::string& out) {
  out.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += " + ";
    out += lines[i].*name;
  }
}

// Puts the counted lines (the filter's types only, or the fallback) on the row and sums them into
// its columns; the row's vector and texts keep their storage from the row read before.
void settle_row(ReportRow& r, std::span<const SessionLine> stored, const std::vector<std::string>& types) {
  size_t n = 0;
  auto put = [&](const SessionLine& l) {
    if (n < r.lines.size()) {
      r.lines[n] = l;
    } else {
      r.lines.push_back(l);
    }
    ++n;
  };
  for (const SessionLine& l : stored) {
    if (types.empty() ||
        (l.revision_type_id && std::find(types.begin(), types.end(), *l.revision_type_id) != types.end()))
      put(l);
  }
  if (n == 0) put(fallback_line(r));
  r.lines.resize(n);
  r.billed_minutes = 0;
  r.amount_cents = 0;
  r.rate_amount_cents = 0;
  for (const SessionLine& l : r.lines) {
    r.billed_minutes += l.billed_minutes;
    r.amount_cents += l.amount_cents;
    r.rate_amount_cents += rate_amount(l);
  }
  r.revision_type_id = r.lines.front().revision_type_id;
  join_names(r.lines, &SessionLine::revision_type_name_es, r.revision_type_name_es);
  join_names(r.lines, &SessionLine::revision_type_name_en, r.revision_type_name_en);
}

// Each line's part of the duration into `shares`: by billed minutes (evenly when none are billed),
// the first line taking what integer division leaves over, so the parts add up to the duration.
void duration_shares(int64_t duration, const std::vector<SessionLine>& lines, std::vector<int64_t>& shares) {
  shares.clear();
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
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// By key; looked up with views of a row's texts.
using Groups = std::unordered_map<std::string, TotalsRow, TextHash, std::equal_to<>>;

TotalsRow& group(Groups& groups, std::string_view key, const std::string& label_es, const std::string& label_en) {
  auto it = groups.find(key);
  if (it == groups.end())
    it = groups.emplace(std::string(key), TotalsRow{std::string(key), label_es, label_en, 0, 0, 0, {}}).first;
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

namespace {

// A report's checked inputs: the stored bounds and the types' JSON text.
struct ReportInputs {
  const Database* db = nullptr;
  std::string from;
  std::string to;
  std::string types;
};

Result<ReportInputs> report_inputs(const StoreContext& ctx, const ReportFilter& filter) {
  auto from = report_bound(filter.from);
  auto to = report_bound(filter.to);
  if (!from || !to) return AppError::validation("invalid date range");
  if (filter.revision_type_ids.size() > kReportMaxTypes) return AppError::validation("too many types");
  QV_ASSIGN(std::string types, types_text(filter.revision_type_ids));
  QV_ASSIGN(const Database* db, require_store(ctx));
  return ReportInputs{db, std::move(*from), std::move(*to), std::move(types)};
}

// What a walk over the rows gathers beside them.
struct ReportWalk {
  TotalsRow total = empty_report_total();
  Groups archives;
  Groups types;
  std::unordered_map<std::string, ReportChange, TextHash, std::equal_to<>> edited;  // revision left empty
};

// Reads, settles and counts each row in report order, handing it to `on_row`; the row handed over
// is the same record each time, read again.
Status walk_report(const ReportInputs& in, const ReportFilter& filter, const StoredLines& stored, ReportWalk& walk,
                   const std::function<void(const ReportRow&)>& on_row) {
  QV_ASSIGN(Statement st, in.db->prepare(report_select_sql()));
  st.bind_all(in.from, in.to, filter.archive_id, filter.case_id, in.types);
  ReportRow r;
  std::vector<int64_t> shares;
  for (;;) {
    QV_ASSIGN(bool more, st.step());
    if (!more) break;
    QV_TRY(read_fields(st, kReportRowFields, r));
    settle_row(r, stored.of(r.session_id), filter.revision_type_ids);
    add(walk.total, r.duration_s, r.billed_minutes, r.currency, r.amount_cents);
    add(group(walk.archives, r.archive_id, r.archive_name, r.archive_name), r.duration_s, r.billed_minutes, r.currency,
        r.amount_cents);
    duration_shares(r.duration_s, r.lines, shares);
    for (size_t i = 0; i < r.lines.size(); ++i) {
      const SessionLine& l = r.lines[i];
      std::string_view type = l.revision_type_id ? std::string_view(*l.revision_type_id) : std::string_view();
      add(group(walk.types, type, l.revision_type_name_es, l.revision_type_name_en), shares[i], l.billed_minutes,
          r.currency, l.amount_cents);
    }
    if (r.edit_count > 0)
      walk.edited.emplace(r.session_id, ReportChange{r.session_id, r.archive_name, r.opened_at, r.currency, {}});
    on_row(r);
  }
  return ok_status();
}

// The groupings and the corrections of the walked rows into `d`, its rows untouched.
Status finish_report(const Database& db, ReportWalk& walk, ReportData& d) {
  d.total = std::move(walk.total);
  d.by_archive = ranked(std::move(walk.archives));
  d.by_type = ranked(std::move(walk.types));
  std::vector<std::string> edited;
  edited.reserve(walk.edited.size());
  for (const auto& [id, change] : walk.edited) edited.push_back(id);
  QV_ASSIGN(auto revisions, list_revisions_of_sessions(db, edited));
  d.changes.reserve(revisions.size());
  for (SessionRevisionOf& rev : revisions) {
    auto it = walk.edited.find(rev.session_id);
    if (it == walk.edited.end()) continue;
    const ReportChange& c = it->second;
    d.changes.push_back(ReportChange{c.session_id, c.archive_name, c.opened_at, c.currency, std::move(rev.revision)});
  }
  std::stable_sort(d.changes.begin(), d.changes.end(), [](const ReportChange& a, const ReportChange& b) {
    if (a.revision.edited_at != b.revision.edited_at) return a.revision.edited_at > b.revision.edited_at;
    return a.revision.id > b.revision.id;
  });
  return ok_status();
}

}  // namespace

Result<ReportData> query_report(const StoreContext& ctx, const ReportFilter& filter) {
  QV_ASSIGN(ReportInputs in, report_inputs(ctx, filter));
  StoredLines stored;
  QV_TRY(stored.load(*in.db, filter.archive_id));
  ReportData d;
  ReportWalk walk;
  QV_TRY(walk_report(in, filter, stored, walk, [&](const ReportRow& r) { d.rows.push_back(r); }));
  QV_TRY(finish_report(*in.db, walk, d));
  return d;
}

Result<std::string> query_report_text(const StoreContext& ctx, const ReportFilter& filter) {
  static_assert(kReportDataFields[0].name == "rows", "the rows come first in the answer");
  QV_ASSIGN(ReportInputs in, report_inputs(ctx, filter));
  StoredLines stored;
  QV_TRY(stored.load(*in.db, filter.archive_id));
  JsonText out;
  // Room for about as many rows as sessions with lines, so that the text is seldom copied as it
  // grows; untouched room costs no memory.
  out.reserve(std::min(stored.sessions(), kRowsReserved) * kRowTextEstimate);
  out.begin_object();
  out.key(kReportDataFields[0].name);
  out.begin_array();
  ReportWalk walk;
  QV_TRY(walk_report(in, filter, stored, walk, [&](const ReportRow& r) { write_record(out, r, kReportRowFields); }));
  out.end_array();
  ReportData rest;
  QV_TRY(finish_report(*in.db, walk, rest));
  for (const auto& f : std::span(kReportDataFields).subspan(1)) {
    out.key(f.name);
    f.text(rest, out);
  }
  out.end_object();
  return out.take();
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

std::string report_data_text(const ReportData& d) {
  JsonText out;
  out.reserve(d.rows.size() * kRowTextEstimate);
  write_record(out, d, kReportDataFields);
  return out.take();
}

}  // namespace quorvel
