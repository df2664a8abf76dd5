/*
 * Turns clock times into fixed-width text and reads RFC 3339 text back. The formatters first break
 * the time into calendar fields, in UTC or the computer's zone, then print those fields. Parsing
 * runs through one strict reader that checks the text from left to right and yields whole UTC
 * seconds plus a fraction; the TimePoint version only joins the two.
 */
#include "platform/time.h"

#include <ctime>

#include <fmt/format.h>

namespace quorvel {

namespace {

std::tm utc_tm(TimePoint t) {
  // Floor goes towards the past even before 1970: half a second before the epoch gives 23:59:59 on
  // 1969-12-31, where truncation would give 00:00:00.
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::tm local_tm(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Reads exactly `n` digits; signs and blanks fail. The length test comes first, so callers may
// pass a position near the end. On failure `out` may hold a partial value.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string format_rfc3339(TimePoint t) {
  std::tm tm = utc_tm(t);
  // tm_year counts from 1900 and tm_mon from 0: 126 and 11 print as 2026-12.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string format_date_utc(TimePoint t) {
  std::tm tm = utc_tm(t);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_date_local(TimePoint t) {
  std::tm tm = local_tm(t);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string local_stamp(TimePoint t) {
  std::tm tm = local_tm(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string utc_stamp(TimePoint t) {
  std::tm tm = utc_tm(t);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  auto at = parse_rfc3339_instant(s);
  if (!at) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(at->seconds) + at->fraction;
}

std::optional<Rfc3339Instant> parse_rfc3339_instant(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The shortest accepted text has 20 characters, so the size test must precede the fixed-position
  // reads.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  // Second 60 is let through for leap seconds and carries over: 23:59:60Z becomes 00:00:00 of the
  // next day.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Refuses days the month lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000, ns = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".25" adds 200000000 and 50000000 ns. After nine digits the scale is 0, so further digits
      // are read but add nothing.
      ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    frac = nanoseconds(ns);
  }
  if (pos >= s.size()) return std::nullopt;
  seconds offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return std::nullopt;
    offset = hours(oh) + minutes(om);
    // The sign covers hours and minutes together: -05:30 is minus 330 minutes.
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Local time minus offset gives UTC: 01:30+02:00 is 23:30 the day before.
  return Rfc3339Instant{sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - offset, frac};
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

}  // namespace quorvel
