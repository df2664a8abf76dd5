/*
 * Pins the exact wording a report shows for money, durations, rates, times, and the type, rate and
 * case cells of a row. The functions take plain values and need no store, but local times also
 * depend on the time zone in force, which the tests set in separate blocks. The row cells are
 * built from the same duration and rate texts checked on their own before them.
 */
#include "core/reports/report_text.h"

#include <gtest/gtest.h>

#include "report_fixture.h"

namespace quorvel {
namespace {

TEST(ReportText, Money) {
  // Known codes put a symbol in front; others, including "usd" in lower case, follow the number.
  // Two decimals are used even for JPY. INT64_MIN has no positive counterpart in int64_t, so its
  // sign cannot be removed by plain negation.
  const std::tuple<int64_t, const char*, const char*> cases[] = {
      {0, "USD", "$0.00"},
      {5, "JPY", "0.05 JPY"},
      {-100, "MXN", "-MX$1.00"},
      {123456789, "GBP", "£1,234,567.89"},
      {100000, "EUR", "€1,000.00"},
      {99999, "USD", "$999.99"},
      {-1250, "usd", "-12.50 usd"},
      {INT64_MIN, "USD", "-$92,233,720,368,547,758.08"},
      {INT64_MAX, "USD", "$92,233,720,368,547,758.07"},
  };
  for (const auto& [cents, code, text] : cases) EXPECT_EQ(format_money(cents, code), text) << cents << " " << code;
  EXPECT_EQ(format_amounts({}), "$0.00");
  // The parts come out in order of currency code, not in the order written here, and a negative
  // part keeps its sign after the " + ".
  EXPECT_EQ(format_amounts({{"USD", 150}, {"EUR", -5}, {"CHF", 1}}), "0.01 CHF + -€0.05 + $1.50");
  // The plain form has neither symbol nor thousands separators.
  const std::pair<int64_t, const char*> plain[] = {{-1250, "-12.50"},
                                                   {0, "0.00"},
                                                   {123456789, "1234567.89"},
                                                   {-5, "-0.05"}};
  for (const auto& [cents, text] : plain) EXPECT_EQ(format_plain_amount(cents), text) << cents;
}

TEST(ReportText, DurationsRates) {
  // Started minutes count as whole ones: 3541 seconds are 60 minutes, shown as an hour. 90061
  // seconds make 1502 minutes, or 25 h 02 min, as hours are not folded into days. Negative
  // durations show as zero.
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0 min"},         {1, "1 min"},         {60, "1 min"},        {61, "2 min"},          {3540, "59 min"},
      {3541, "1 h 00 min"}, {3600, "1 h 00 min"}, {5400, "1 h 30 min"}, {90061, "25 h 02 min"}, {-30, "0 min"},
  };
  for (const auto& [s, text] : durations) EXPECT_EQ(format_duration(s), text) << s;
  // INT64_MAX leaves a remainder of 7 when divided by 60, so it rounds up by one. Adding 59 before
  // dividing would overflow.
  EXPECT_EQ(started_minutes(INT64_MAX), INT64_MAX / 60 + 1);
  EXPECT_EQ(format_rate(ReportLang::en, 6000, Pricing::hourly, "USD"), "$60.00/h");
  EXPECT_EQ(format_rate(ReportLang::es, 6000, Pricing::hourly, "EUR"), "€60.00/h");
  EXPECT_EQ(format_rate(ReportLang::en, 6000, Pricing::flat, "USD"), "flat");
  EXPECT_EQ(format_rate(ReportLang::es, 6000, Pricing::flat, "USD"), "fija");
  // Only the exact "en" selects English; anything else tried here, even "EN", falls back to
  // Spanish.
  for (const char* lang : {"es", "EN", "fr", ""}) EXPECT_EQ(report_lang(lang), ReportLang::es) << lang;
  EXPECT_EQ(report_lang("en"), ReportLang::en);
}

TEST(ReportText, LocalTimesWithMonthNames) {
  {
    test::TzScope utc("UTC");
    EXPECT_EQ(format_report_time("2025-03-07T14:05:00Z", ReportLang::en), "Mar 7, 2025, 14:05");
    EXPECT_EQ(format_report_time("2025-03-07T14:05:00Z", ReportLang::es), "7 mar 2025, 14:05");
    // The Spanish September has four letters, so the names cannot be cut to a fixed width.
    const char* es[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"};
    const char* en[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
      std::string at = fmt::format("2024-{:02}-09T00:00:00Z", m);
      EXPECT_EQ(format_report_time(at, ReportLang::es), fmt::format("9 {} 2024, 00:00", es[m - 1]));
      EXPECT_EQ(format_report_time(at, ReportLang::en), fmt::format("{} 9, 2024, 00:00", en[m - 1]));
    }
    // A text that is not a full, valid time is shown as it stands, so a damaged value remains
    // visible in the report.
    for (const char* bad : {"", "yesterday", "2025-03-07", "2025-13-07T14:05:00Z"})
      EXPECT_EQ(format_report_time(bad, ReportLang::en), bad);
    // The offset is applied, 14:05 at +01:00 being 13:05 UTC, and the seconds are cut off: 59.9
    // does not round up to 13:06.
    EXPECT_EQ(parse_local_time("2025-03-07 14:05:59.9+01:00"), (LocalTime{2025, 3, 7, 13, 5}));
  }
  {
    // Daylight saving in Madrid began at 01:00 UTC on 2025-03-30 and ended at 01:00 UTC on 2025-10-26.
    test::TzScope madrid("Europe/Madrid");
    // One minute apart in UTC, but the local clock jumps from 01:59 to 03:00.
    EXPECT_EQ(format_report_time("2025-03-30T00:59:00Z", ReportLang::es), "30 mar 2025, 01:59");
    EXPECT_EQ(format_report_time("2025-03-30T01:00:00Z", ReportLang::es), "30 mar 2025, 03:00");
    // 00:30 UTC at +2 and 01:30 UTC at +1 are both 02:30 local time, so two different moments have
    // the same text.
    EXPECT_EQ(format_report_time("2025-10-26T00:30:00Z", ReportLang::en), "Oct 26, 2025, 02:30");
    EXPECT_EQ(format_report_time("2025-10-26T01:30:00Z", ReportLang::en), "Oct 26, 2025, 02:30");
  }
  {
    test::TzScope pr("America/Puerto_Rico");
    // At UTC-4 the local day, month and year all differ from those of the stored time.
    EXPECT_EQ(format_report_time("2025-01-01T03:00:00Z", ReportLang::en), "Dec 31, 2024, 23:00");
  }
}

TEST(ReportText, LineTextsAndRowCells) {
  ReportRow row;
  row.currency = "USD";
  row.lines = {{"r", "Investigación", "Research", Pricing::hourly, 6000, 90, 9000},
               {"h", "Audiencia", "Hearing", Pricing::flat, 15000, 15, 15000}};
  // With several lines each name is followed by its billed time, here 90 and 15 minutes, to tell
  // the parts apart.
  EXPECT_EQ(report_kind_text(row, ReportLang::en), "Research (1 h 30 min) + Hearing (15 min)");
  EXPECT_EQ(report_rate_text(row, ReportLang::en), "Research: $60.00/h; Hearing: flat");
  EXPECT_EQ(report_kind_text(row, ReportLang::es), "Investigación (1 h 30 min) + Audiencia (15 min)");
  EXPECT_EQ(report_rate_text(row, ReportLang::es), "Investigación: $60.00/h; Audiencia: fija");
  // With a single line left, the minutes and the name before the rate are dropped.
  row.lines.pop_back();
  EXPECT_EQ(report_kind_text(row, ReportLang::en), "Research");
  EXPECT_EQ(report_rate_text(row, ReportLang::es), "$60.00/h");
  EXPECT_EQ(report_case_text(row), "General");
  row.case_number = 4;
  EXPECT_EQ(report_case_text(row), "General");  // a number without a title
  row.case_title = "Despido";
  EXPECT_EQ(report_case_text(row), "#4 Despido");
}

}  // namespace
}  // namespace quorvel
