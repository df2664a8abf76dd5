/*
 * Exports stored sessions as a report file and checks the resulting bytes, the errors and the
 * event that each export leaves in the log. The fixture sets up one hourly type, one flat type and
 * a client; a test then stores sessions, calls csv() for the CSV form and compares the result with
 * literal text or with what a Python script reads back. Dates are printed in local time, so tests
 * that look at them set the time zone with a TzScope before exporting.
 */
#include "core/reports/report_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "report_fixture.h"
#include "support/run.h"

namespace quorvel {
namespace {

using test::LineRow;
using test::SessionRow;

// The bounds are instants in UTC. The session at 2025-12-31T23:30Z is therefore inside the range
// even when Madrid prints it as 2026.
constexpr const char* kFrom = "2025-01-01T00:00:00Z";
constexpr const char* kTo = "2026-01-01T00:00:00Z";
constexpr const char* kBom = "\xEF\xBB\xBF";
// Eleven columns, every field quoted and the line closed by CRLF; the rows below must have the
// same form.
constexpr const char* kHeaderEs =
    "\"Fecha\",\"Cliente\",\"Caso\",\"Tipo\",\"Duración (min)\",\"Facturado (min)\",\"Tarifa\",\"Importe\",\"Moneda\","
    "\"Descripción\",\"Importe según tarifa\"\r\n";
constexpr const char* kHeaderEn =
    "\"Date\",\"Client\",\"Case\",\"Type\",\"Duration (min)\",\"Billed (min)\",\"Rate\",\"Amount\",\"Currency\","
    "\"Description\",\"Amount at rates\"\r\n";

class ReportFileTest : public test::ReportTest {
 protected:
  // Rates are in cents: 60.00 an hour and 150.00 flat. The client's name contains quotes, so every
  // exported row also checks that they are doubled.
  void SetUp() override {
    add_type("r", "hourly", 6000);
    add_type("h", "flat", 15000);
    ana = archive("Ana \"La Jefa\" Ruiz");
  }
  // The true asks for CSV. Title and subtitle are passed as "t" and "s" but appear nowhere in the
  // expected bytes. On failure the helper records it and returns an empty string, so the caller's
  // comparison fails as well.
  std::string csv(const char* lang, const ReportFilter& f) {
    auto bytes = build_report_file(db.ctx(), f, true, lang, "t", "s");
    EXPECT_TRUE(bytes.ok()) << describe(bytes.error());
    return bytes.ok() ? *bytes : "";
  }
  // The example of two lines: Research hourly 90 minutes, Hearing flat 15 minutes.
  std::string worked_example() {
    // The hearing is stored at 140.00 instead of its flat 150.00, so the billed amount, 90 + 140 =
    // 230.00, differs from the amount at rates, 90 + 150 = 240.00.
    std::string c = add_case(ana, 7);
    return session({.archive = ana,
                    .opened_at = "2025-03-07T14:05:00Z",
                    .duration = 6301,
                    .lines = {LineRow{"r", "Investigación", "Research", "hourly", 6000, 90, 9000},
                              LineRow{"h", "Audiencia", "Hearing", "flat", 15000, 15, 14000}},
                    .summary = std::string("Revisión, \"urgente\""),
                    .case_id = c});
  }
  // Searching backwards from position 0 can match only at the start, so this picks the events of
  // this kind and keeps their order in the log.
  std::vector<std::string> report_events() {
    std::vector<std::string> out;
    for (const std::string& e : db.events())
      if (e.rfind("report_exported|", 0) == 0) out.push_back(e);
    return out;
  }
  std::string ana;
};

TEST_F(ReportFileTest, TheEmptyReportIsTheMarkAndTheHeaderLine) {
  test::TzScope utc("UTC");
  EXPECT_EQ(csv("es", test::ReportTest::range(kFrom, kTo)), std::string(kBom) + kHeaderEs);
  EXPECT_EQ(csv("en", test::ReportTest::range(kFrom, kTo)), std::string(kBom) + kHeaderEn);
  // The language must match exactly: "EN" in capitals falls back to Spanish just as an unknown or
  // empty one does.
  for (const char* lang : {"EN", "fr", ""})
    EXPECT_EQ(csv(lang, test::ReportTest::range(kFrom, kTo)), std::string(kBom) + kHeaderEs);
}

TEST_F(ReportFileTest, TheWorkedExampleByteForByte) {
  test::TzScope utc("UTC");
  worked_example();
  // The duration rounds up to whole minutes, 6301 s / 60 = 105.02 giving 106, while the billed
  // time is the sum of the lines, 90 + 15 = 105. With two lines the type cell shows each one's
  // minutes and the rate cell names each type.
  EXPECT_EQ(csv("en", test::ReportTest::range(kFrom, kTo)),
            std::string(kBom) + kHeaderEn +
                "\"2025-03-07 14:05\",\"Ana \"\"La Jefa\"\" Ruiz\",\"#7 Case 7\","
                "\"Research (1 h 30 min) + Hearing (15 min)\",\"106\",\"105\",\"Research: $60.00/h; Hearing: flat\","
                "\"230.00\",\"USD\",\"Revisión, \"\"urgente\"\"\",\"240.00\"\r\n");
  EXPECT_EQ(csv("es", test::ReportTest::range(kFrom, kTo)),
            std::string(kBom) + kHeaderEs +
                "\"2025-03-07 14:05\",\"Ana \"\"La Jefa\"\" Ruiz\",\"#7 Case 7\","
                "\"Investigación (1 h 30 min) + Audiencia (15 min)\",\"106\",\"105\","
                "\"Investigación: $60.00/h; Audiencia: fija\",\"230.00\",\"USD\",\"Revisión, \"\"urgente\"\"\","
                "\"240.00\"\r\n");
}

TEST_F(ReportFileTest, CellsThatASpreadsheetWouldRunGetAnApostrophe) {
  // Only the first character decides, so "a=b" and " =x" stay as they are. The apostrophe goes
  // inside the quotes, and quotes in the text are doubled independently of it.
  const std::pair<std::string, std::string> cells[] = {
      {"=SUM(A1)", "\"'=SUM(A1)\""},
      {"+1", "\"'+1\""},
      {"-2", "\"'-2\""},
      {"@cmd", "\"'@cmd\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"\"q\"", "\"\"\"q\"\"\""},
      {"", "\"\""},
      {"a=b", "\"a=b\""},
      {" =x", "\" =x\""},
      {"'", "\"'\""},
  };
  for (const auto& [field, cell] : cells) EXPECT_EQ(csv_cell(field), cell) << field;

  test::TzScope utc("UTC");
  // The rule applies to computed cells too: the negative amount becomes '-12.50. With a single
  // line the type stands without minutes and the rate without a name, and a session without a case
  // shows "General".
  session({.archive = ana,
           .opened_at = "2025-04-01T08:00:00Z",
           .duration = 61,
           .lines = {LineRow{"h", "Audiencia", "Hearing", "flat", 15000, 1, -1250}},
           .summary = std::string("=HYPERLINK(\"http://x\")")});
  session({.archive = ana,
           .opened_at = "2025-04-02T08:00:00Z",
           .duration = 0,
           .lines = {LineRow{"r", "@Inv", "@Res", "hourly", 6000, 0, 0}},
           .summary = std::string("-")});
  EXPECT_EQ(csv("es", test::ReportTest::range(kFrom, kTo)),
            std::string(kBom) + kHeaderEs +
                "\"2025-04-01 08:00\",\"Ana \"\"La Jefa\"\" Ruiz\",\"General\",\"Audiencia\",\"2\",\"1\",\"fija\","
                "\"'-12.50\",\"USD\",\"'=HYPERLINK(\"\"http://x\"\")\",\"150.00\"\r\n"
                "\"2025-04-02 08:00\",\"Ana \"\"La Jefa\"\" Ruiz\",\"General\",\"'@Inv\",\"0\",\"0\",\"$60.00/h\","
                "\"0.00\",\"USD\",\"'-\",\"0.00\"\r\n");
}

TEST_F(ReportFileTest, PythonReadsEveryFieldBackInEachTimeZone) {
  // Sessions on both sides of Madrid's two daylight-saving changes of 2025.
  std::vector<std::string> times = {"2025-03-30T00:30:00Z", "2025-03-30T01:30:00Z", "2025-10-26T00:30:00Z",
                                    "2025-10-26T01:30:00Z", "2025-12-31T23:30:00Z"};
  // In Madrid the two March sessions fall at 01:30 and 03:30 local time, and the two October ones
  // both at 02:30. The 125 seconds round up to 3 minutes, which at 60.00 an hour is 3.00.
  for (const std::string& at : times)
    session({.archive = ana,
             .opened_at = at,
             .duration = 125,
             .lines = {LineRow{"r", "Inv", "Res", "hourly", 6000, 3, 300}},
             .summary = std::string("=1+1, \"dicho\"; ok")});
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/core/reports/csv_read.py";
  for (const char* tz : {"UTC", "America/Puerto_Rico", "Europe/Madrid"}) {
    test::TzScope scope(tz);
    std::string bytes = csv("en", test::ReportTest::range(kFrom, kTo));
    // Dates have a fixed width, so two zones can give the same size and thus the same name; each
    // round reads its file before the next one writes.
    auto path = db.dir() / (std::string("report-") + std::to_string(bytes.size()) + ".csv");
    ASSERT_TRUE(write_file_atomic(path, bytes).ok());
    std::string cmd = "python3 " + test::shell_quote(script) + " " + test::shell_quote(path.string()) + " " +
                      test::shell_quote(tz);
    // The script gets the instants in the order in which they were stored, so its local times pair
    // with the rows by index.
    for (const std::string& at : times) cmd += " " + at;
    auto out = test::run_command(cmd);
    ASSERT_EQ(out.status, 0) << out.out;
    Json read = Json::parse(out.out);
    EXPECT_EQ(read["bom"], true) << tz;
    EXPECT_EQ(read["bare_lf"], 0) << tz;
    const Json& rows = read["rows"];
    ASSERT_EQ(rows.size(), times.size() + 1) << tz;
    EXPECT_EQ(rows[0][0], "Date");
    for (size_t i = 0; i < times.size(); ++i) {
      // Row 0 is the header, hence the shift by one.
      const Json& r = rows[i + 1];
      ASSERT_EQ(r.size(), 11u);
      EXPECT_EQ(r[0], read["local"][i]) << tz << " " << times[i];
      EXPECT_EQ(r[1], "Ana \"La Jefa\" Ruiz");
      EXPECT_EQ(r[4], "3");
      // Parsing removes the quoting but not the apostrophe, which is part of the field.
      EXPECT_EQ(r[9], "'=1+1, \"dicho\"; ok");
      EXPECT_EQ(r[10], "3.00");
    }
  }
}

TEST_F(ReportFileTest, EachBuiltFileAppendsOneEventAndAFailureNone) {
  worked_example();
  // The end carries an offset, and the event must repeat it as written rather than converted to
  // UTC.
  ReportFilter f{kFrom, "2026-01-01T00:00:00+01:00", ana, {}, {}};
  ASSERT_TRUE(build_report_file(db.ctx(std::string("s-open")), f, true, "en", "", "").ok());
  // A reversed range is no error: it gives an empty report and still logs an event, with 0
  // sessions and no client.
  ASSERT_TRUE(build_report_file(db.ctx(), test::ReportTest::range(kTo, kFrom), true, "es", "", "").ok());
  EXPECT_EQ(report_events(),
            (std::vector<std::string>{
                "report_exported|" + ana +
                    "|s-open|NULL|{\"format\":\"csv\",\"from\":\"2025-01-01T00:00:00Z\",\"sessions\":1,"
                    "\"to\":\"2026-01-01T00:00:00+01:00\"}|" +
                    test::kFixedTimeText,
                "report_exported|NULL|NULL|NULL|{\"format\":\"csv\",\"from\":\"2026-01-01T00:00:00Z\",\"sessions\":0,"
                "\"to\":\"2025-01-01T00:00:00Z\"}|" +
                    std::string(test::kFixedTimeText),
            }));

  // The PDF needs the practice profile: without one, its error and no event.
  auto pdf = build_report_file(db.ctx(), f, false, "en", "Title", "Sub");
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), AppError::database("Query returned no rows"));
  auto bad = build_report_file(db.ctx(), test::ReportTest::range("2025", kTo), true, "en", "", "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), AppError::validation("invalid date range"));
  auto locked = build_report_file(db.locked(), f, true, "en", "", "");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::locked());
  // Comes last because no later export can log its event. The export then fails as a whole instead
  // of returning a file without a record.
  db.break_event_log();
  auto refused = build_report_file(db.ctx(), f, true, "en", "", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), ErrorCode::database);
  // Still the two from the successful builds at the top; none of the failures added one.
  EXPECT_EQ(report_events().size(), 2u);
}

}  // namespace
}  // namespace quorvel
