/*
 * Turns stored billing values into the short texts a report shows. Amounts are handled as integer
 * cents and times as whole seconds, so nothing is rounded through floating point. The row
 * functions at the end pick a form by the number of session lines: a single line gives a bare
 * text, any other number goes through a per-line list that is joined. No state is kept between
 * calls, but local times depend on the time zone of the running process.
 */
#include "core/reports/report_text.h"

#include <ctime>

#include <fmt/format.h>

namespace quorvel {

namespace {

constexpr std::string_view kMonthsEn[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kMonthsEs[] = {"ene", "feb", "mar",  "abr", "may", "jun",
                                          "jul", "ago", "sept", "oct", "nov", "dic"};

// Negates in unsigned arithmetic because negating the lowest int64_t would overflow, which is
// undefined; that value gives 9223372036854775808.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// 1234567 -> "1,234,567".
std::string grouped(uint64_t v) {
  std::string digits = std::to_string(v);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to write are a multiple of three: in "1234567" at i =
    // 1 (6 left) and i = 4 (3 left). Testing i first keeps "123" from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// An empty result tells format_money to write the code after the number instead, so "usd" gives
// "12.50 usd".
std::optional<std::string_view> currency_symbol(std::string_view code) {
  if (code == "USD") return "$";
  if (code == "EUR") return "€";
  if (code == "GBP") return "£";
  if (code == "MXN") return "MX$";
  return std::nullopt;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string line_rate(const SessionLine& l, ReportLang lang, std::string_view currency) {
  return format_rate(lang, l.rate_cents, l.pricing, currency);
}

}  // namespace

ReportLang report_lang(std::string_view lang) { return lang == "en" ? ReportLang::en : ReportLang::es; }
std::string_view report_lang_code(ReportLang lang) { return lang == ReportLang::en ? "en" : "es"; }

// The sign is taken from `cents`, since the magnitude has lost it. -123456 in USD splits into 1234
// and 56 and gives "-$1,234.56"; -5 still gives "-$0.05".
std::string format_money(int64_t cents, std::string_view currency) {
  uint64_t m = magnitude(cents);
  std::string number = fmt::format("{}.{:02}", grouped(m / 100), m % 100);
  auto symbol = currency_symbol(currency);
  std::string text = symbol ? fmt::format("{}{}", *symbol, number) : fmt::format("{} {}", number, currency);
  return cents < 0 ? "-" + text : text;
}

// A currency whose total is zero is still listed; only an empty collection falls back to dollars.
std::string format_amounts(const Amounts& amounts) {
  if (amounts.empty()) return format_money(0, "USD");
  std::vector<std::string> parts;
  for (const auto& [code, cents] : amounts) parts.push_back(format_money(cents, code));
  return join(parts, " + ");
}

int64_t started_minutes(int64_t seconds) {
  // (s + 59) / 60 without overflowing near the top of the range.
  return seconds >= 0 ? seconds / 60 + (seconds % 60 != 0 ? 1 : 0) : (seconds + 59) / 60;
}

std::string format_duration(int64_t seconds) {
  int64_t m = started_minutes(seconds);
  // 3,541 s is the first value that rounds up to 60 minutes, so hours start there; 3,540 s is
  // still "59 min".
  if (seconds >= 3600 - 59) return fmt::format("{} h {:02} min", m / 60, m % 60);
  return fmt::format("{} min", m);
}

std::string format_rate(ReportLang lang, int64_t rate_cents, Pricing pricing, std::string_view currency) {
  if (pricing == Pricing::flat) return lang == ReportLang::en ? "flat" : "fija";
  return fmt::format("{}/h", format_money(rate_cents, currency));
}

std::string format_plain_amount(int64_t cents) {
  uint64_t m = magnitude(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", m / 100, m % 100);
}

// Seconds are dropped and tm's offsets undone: its years count from 1900 and its months from 0.
// localtime_r fills the caller's own tm, so no static buffer is shared.
std::optional<LocalTime> parse_local_time(std::string_view stored) {
  auto at = parse_report_time(stored);
  if (!at) return std::nullopt;
  std::time_t secs = static_cast<std::time_t>(at->seconds.time_since_epoch().count());
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return std::nullopt;
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::string format_report_time(std::string_view stored, ReportLang lang) {
  auto t = parse_local_time(stored);
  if (!t) return std::string(stored);
  // The index stays within the tables because parse_local_time gives months 1 to 12.
  std::string date = lang == ReportLang::en ? fmt::format("{} {}, {}", kMonthsEn[t->month - 1], t->day, t->year)
                                            : fmt::format("{} {} {}", t->day, kMonthsEs[t->month - 1], t->year);
  return fmt::format("{}, {:02}:{:02}", date, t->hour, t->minute);
}

// The reference points into `line`, so it must not be kept longer than the line itself.
const std::string& line_type_name(const SessionLine& line, ReportLang lang) {
  return lang == ReportLang::en ? line.revision_type_name_en : line.revision_type_name_es;
}

std::vector<std::string> line_type_texts(const std::vector<SessionLine>& lines, ReportLang lang) {
  std::vector<std::string> out;
  for (const SessionLine& l : lines)
    out.push_back(fmt::format("{} ({})", line_type_name(l, lang), format_duration(l.billed_minutes * 60)));
  return out;
}

std::vector<std::string> line_rate_texts(const std::vector<SessionLine>& lines, ReportLang lang,
                                         std::string_view currency) {
  std::vector<std::string> out;
  for (const SessionLine& l : lines)
    out.push_back(fmt::format("{}: {}", line_type_name(l, lang), line_rate(l, lang, currency)));
  return out;
}

std::string report_case_text(const ReportRow& row) {
  if (row.case_number && row.case_title) return fmt::format("#{} {}", *row.case_number, *row.case_title);
  return "General";
}

// A single line shows no duration. Two lines give a text such as "A (1 h 00 min) + B (30 min)",
// and a row without lines gives an empty text.
std::string report_kind_text(const ReportRow& row, ReportLang lang) {
  if (row.lines.size() == 1) return line_type_name(row.lines.front(), lang);
  return join(line_type_texts(row.lines, lang), " + ");
}

// With several lines each rate carries its type name, so it can be matched to its work; all use
// the row's one currency.
std::string report_rate_text(const ReportRow& row, ReportLang lang) {
  if (row.lines.size() == 1) return line_rate(row.lines.front(), lang, row.currency);
  return join(line_rate_texts(row.lines, lang, row.currency), "; ");
}

}  // namespace quorvel
