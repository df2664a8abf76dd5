// The texts of the billing report files, in Spanish or English: money, durations, rates, local
// times, and the per-row cells (case, work types, rates) that the CSV and the PDF share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reports/report_query.h"
#include "core/work/charges.h"

namespace quorvel {

enum class ReportLang { es, en };

// "en" is English; any other text (also "EN") Spanish.
ReportLang report_lang(std::string_view lang);
std::string_view report_lang_code(ReportLang lang);  // "en" or "es"

// A local date and time of the computer's time zone.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  bool operator==(const LocalTime&) const = default;
};

// $1,234.56, €…, £…, MX$…, or "1,234.56 JPY" for other codes (compared exactly); a negative
// amount is "-" before the whole text.
std::string format_money(int64_t cents, std::string_view currency);
// Each currency's money in code order, joined with " + "; no member: $0.00.
std::string format_amounts(const Amounts& amounts);
// Started minutes: "59 min", "1 h 00 min" (from 3,541 s on).
std::string format_duration(int64_t seconds);
// The seconds as started minutes, (s + 59) / 60.
int64_t started_minutes(int64_t seconds);
// "fija"/"flat", or "<money>/h".
std::string format_rate(ReportLang lang, int64_t rate_cents, Pricing pricing, std::string_view currency);
// Cents without symbol or grouping: "-12.50".
std::string format_plain_amount(int64_t cents);

// The stored time in the computer's time zone; nothing when it is not RFC 3339.
std::optional<LocalTime> parse_local_time(std::string_view stored);
// "Mar 7, 2025, 14:05" / "7 mar 2025, 14:05"; a text that does not parse comes back unchanged.
std::string format_report_time(std::string_view stored, ReportLang lang);

// The line's type name in the language.
const std::string& line_type_name(const SessionLine& line, ReportLang lang);
// Per line "<type> (<duration of its billed minutes>)".
std::vector<std::string> line_type_texts(const std::vector<SessionLine>& lines, ReportLang lang);
// Per line "<type>: <rate>".
std::vector<std::string> line_rate_texts(const std::vector<SessionLine>& lines, ReportLang lang,
                                         std::string_view currency);

// The row cells of both file formats: "#<number> <title>" or "General"; one line's type name or
// the line texts joined with " + "; one line's rate or the rate texts joined with "; ".
std::string report_case_text(const ReportRow& row);
std::string report_kind_text(const ReportRow& row, ReportLang lang);
std::string report_rate_text(const ReportRow& row, ReportLang lang);

}  // namespace quorvel
