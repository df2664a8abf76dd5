// The report PDF: the data object, the summary of corrections, and the typeset file read back
// with Poppler's tools.
#include "core/reports/report_pdf.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/reports/report_file.h"
#include "report_fixture.h"
#include "support/pdf_tools.h"

namespace quorvel {
namespace {

using test::LineRow;
namespace fs = std::filesystem;

constexpr const char* kFrom = "2025-01-01T00:00:00Z";
constexpr const char* kTo = "2026-01-01T00:00:00Z";

// Fills only the currency and the two JSON values, which is all that the summary cases vary.
ReportChange change(const std::string& before, const std::string& after, std::string currency = "USD") {
  ReportChange c;
  c.currency = std::move(currency);
  c.revision.before = Json::parse(before);
  c.revision.after = Json::parse(after);
  return c;
}

// The summary compares the two values field by field and joins the differences with "; ". An
// absent number counts as 0, and so does one stored as a string: 90 against "90" reads 1 h 30 min
// → 0 min. An absent type name shows as a dash. For the description, though, a missing key and a
// null differ. A value that is not an object is treated as having no fields.
TEST(CorrectionSummary, PartsInOrderJoined) {
  struct Case {
    const char* before;
    const char* after;
    // Also selects which stored type name is compared, the _es or the _en one.
    ReportLang lang;
    const char* what;
  } cases[] = {
      {R"({"summary":"a"})", R"({"summary":"b"})", ReportLang::en, "Description changed"},
      {R"({"summary":"a"})", R"({"summary":"a"})", ReportLang::en, ""},
      {R"({})", R"({"summary":null})", ReportLang::es, "Descripción cambiada"},
      {R"({"revision_type_name_en":"Research","amount_cents":100})",
       R"({"revision_type_name_en":"Hearing","amount_cents":250})", ReportLang::en,
       "Type: Research → Hearing; Amount: $1.00 → $2.50"},
      {R"({})", R"({"billed_minutes":30})", ReportLang::en, "Time: 0 min → 30 min"},
      {R"({"billed_minutes":90})", R"({"billed_minutes":"90"})", ReportLang::es, "Tiempo: 1 h 30 min → 0 min"},
      {R"({"revision_type_name_es":"Audiencia"})", R"([1])", ReportLang::es, "Tipo: Audiencia → —"},
      {R"("not an object")", R"(null)", ReportLang::en, ""},
  };
  // The before value labels a failure, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(correction_summary(change(c.before, c.after), c.lang), c.what) << c.before;
}

class ReportPdfTest : public test::ReportTest {
 protected:
  void SetUp() override {
    // The PDF prints the practice's details and cannot be built without this row. A fatal failure
    // here keeps the test body from running.
    auto st = db.db().execute(
        "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
        "VALUES ('p', 'Ana Ruiz', 'ana@example.com', 'Ruiz & Asociados', '12345', ?1, ?1)",
        std::string(test::kFixedTimeText));
    ASSERT_TRUE(st.ok()) << describe(st.error());
    add_type("r", "hourly", 6000);
    // Characters that mean something in markup, to show that the name reaches the page as plain
    // text.
    ana = archive("Ana <b>Ruiz</b> & Peña");
  }
  // The false asks for the PDF. If the build fails, the failure is recorded and an empty file is
  // written, so the caller still gets a path, but one that holds no PDF.
  fs::path pdf(const ReportFilter& f, const char* lang, const std::string& name, const std::string& title = "Informe") {
    auto bytes = build_report_file(db.ctx(), f, false, lang, title, "Enero a diciembre");
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : describe(bytes.error()));
    fs::path file = db.dir().path() / name;
    test::write_bytes(file, bytes.ok() ? *bytes : "");
    return file;
  }
  // Kept under the build directory, apart from the test's own database directory; creating it
  // again when it exists does nothing.
  static fs::path pictures() {
    fs::path dir = fs::path(QV_BINARY_DIR) / "pictures";
    fs::create_directories(dir);
    return dir;
  }
  std::string ana;
};

TEST_F(ReportPdfTest, DataObjectHoldsEveryTextFormatted) {
  test::TzScope utc("UTC");
  // The line is stored at 95.00 while 90 minutes at 60.00 an hour make 90.00. This difference is
  // what marks the row as adjusted.
  const std::string s = session({.archive = ana,
                                 .opened_at = "2025-03-07T14:05:00Z",
                                 .duration = 5400,
                                 .lines = {LineRow{"r", "Investigación", "Research", "hourly", 6000, 90, 9500}},
                                 .summary = std::string("Reunión")});
  // The correction tells the same story, 90.00 to 95.00, and fills the list of changes together
  // with its reason.
  correction("rev1", s, "2025-03-08T09:00:00Z", R"({"amount_cents":9000})", R"({"amount_cents":9500})",
             std::string("acuerdo"));
  auto st = db.db().execute("UPDATE session_line SET amount_cents = 9500 WHERE session_id = ?1", s);
  ASSERT_TRUE(st.ok());
  ReportData data = report(test::ReportTest::range(kFrom, kTo));
  // Empty bar number and email leave their separators in place, as the expected lawyer line shows.
  Profile p{"p", "Ana Ruiz", "", "Firma", "", "", ""};
  // The time of generation is passed in as an argument, so the expected text can be a constant.
  Json j = report_pdf_data(data, ReportLang::en, "T", "S", p, "2025-03-07T14:05:00Z");
  EXPECT_EQ(j["meta"], Json::parse(R"({"firm":"Firma","generated":"Generated Mar 7, 2025, 14:05","lang":"en",
    "lawyer":"Ana Ruiz · Bar No.  · ","subtitle":"S","title":"T"})"));
  EXPECT_EQ(j["cards"],
            Json::parse(R"([{"label":"Total billed","value":"$95.00"},{"label":"Time worked","value":"1 h 30 min"},
    {"label":"Time billed","value":"1 h 30 min"},{"label":"Sessions","value":"1"}])"));
  // The asterisk is part of the formatted text, so the layout receives finished strings and has no
  // amounts to compare.
  EXPECT_EQ(j["rows"][0]["amount"], "$95.00 *");
  EXPECT_EQ(j["rows"][0]["rate"], "$60.00/h");
  EXPECT_EQ(j["any_adjusted"], true);
  EXPECT_EQ(j["changes"],
            Json::parse(R"([{"client":"Ana <b>Ruiz</b> & Peña","edited":"Mar 8, 2025, 09:00","reason":"acuerdo",
    "session":"Mar 7, 2025, 14:05","what":"Amount: $90.00 → $95.00"}])"));
  EXPECT_EQ(j["by_type"][0],
            Json::parse(R"({"amount":"$95.00","duration":"1 h 30 min","label":"Research","sessions":"1"})"));
  EXPECT_EQ(j["total"], "$95.00");
  // The amount has the same position here as in the CSV, index 7.
  EXPECT_EQ(j["columns"][7], "Amount");
  // The labels depend on the language alone; "x" in place of a timestamp does not disturb them.
  EXPECT_EQ(report_pdf_data(data, ReportLang::es, "T", "S", p, "x")["labels"]["page"], "Página");
}

TEST_F(ReportPdfTest, TitleLandscapeEmbeddedFontsAndEveryText) {
  test::TzScope utc("UTC");
  session({.archive = ana,
           .opened_at = "2025-03-07T14:05:00Z",
           .duration = 5400,
           .lines = {LineRow{"r", "Investigación", "Research", "hourly", 6000, 90, 9000}},
           .summary = std::string("Revisión del año")});
  const fs::path file = pdf(test::ReportTest::range(kFrom, kTo), "es", "informe.pdf", "Informe de señoría");
  EXPECT_EQ(test::pdf_info(file, "Title"), "Informe de señoría");
  // Letter paper on its side: 11 by 8.5 inches at 72 points an inch.
  EXPECT_EQ(test::pdf_info(file, "Page size"), "792 x 612 pts (letter)");
  EXPECT_EQ(test::pdf_info(file, "Pages"), "1");
  const auto fonts = test::pdf_fonts(file);
  ASSERT_FALSE(fonts.empty());
  for (const std::string& f : fonts) {
    // A subset of an embedded font carries a tag and a plus sign before its name, so the plus is
    // part of the check.
    EXPECT_NE(f.find("+LinLibertineO"), std::string::npos) << f;
    // Poppler lists the embedded and subset flags next to each other as yes or no.
    EXPECT_NE(f.find(" yes yes "), std::string::npos) << f;
  }
  const std::string text = test::pdf_text(file);
  // The generated date is a constant here, so the builder has to take the time from the test
  // context and not from the system clock.
  for (const char* part : {"Ruiz & Asociados",
                           "Generado 4 mar 2026, 05:06",
                           "Informe de señoría",
                           "Enero a diciembre",
                           "Total facturado",
                           "$90.00",
                           "Tiempo trabajado",
                           "1 h 30 min",
                           "Sesiones",
                           "Fecha",
                           "Descripción",
                           "7 mar 2025, 14:05",
                           "Ana <b>Ruiz</b> & Peña",
                           "General",
                           "Investigación",
                           "$60.00/h",
                           "Revisión del año",
                           "Por tipo de revisión",
                           "Total: $90.00",
                           "Ana Ruiz · Colegiado núm. 12345 · ana@example.com",
                           "Página 1 / 1"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The 90 minutes are billed exactly at the rate and nothing was corrected, so neither the change
  // log nor the footnote to the asterisk may appear.
  EXPECT_EQ(text.find("Registro de cambios"), std::string::npos);
  EXPECT_EQ(text.find("* Importe"), std::string::npos);
  EXPECT_TRUE(test::pdf_picture(file, 1, pictures() / "report-page"));
}

TEST_F(ReportPdfTest, EmptyReportIsOnePageWithZeroCards) {
  test::TzScope utc("UTC");
  const fs::path file = pdf(test::ReportTest::range(kFrom, kTo), "en", "empty.pdf");
  EXPECT_EQ(test::pdf_info(file, "Pages"), "1");
  const std::string text = test::pdf_text(file);
  for (const char* part :
       {"Total billed", "$0.00", "0 min", "Sessions", "No sessions in this period.", "Total: $0.00", "Page 1 / 1"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // Without rows these sections are left out altogether, heading included, while the cards and the
  // total stay and show zero.
  EXPECT_EQ(text.find("By type of work"), std::string::npos);
  EXPECT_EQ(text.find("Change log"), std::string::npos);
}

TEST_F(ReportPdfTest, SixtyRowsSpanPagesWithTheHeaderRepeated) {
  test::TzScope utc("UTC");
  // Three sessions a day at 08, 09 and 10 h, from day 1 to day 20: the last one, i = 59, gives 1 +
  // 19 and 8 + 2.
  for (int i = 0; i < 60; ++i)
    session({.archive = ana,
             .opened_at = fmt::format("2025-02-{:02}T{:02}:00:00Z", 1 + i / 3, 8 + i % 3),
             .duration = 3600,
             .lines = {LineRow{"r", "Investigación", "Research", "hourly", 6000, 60, 6000}},
             .summary = fmt::format("Sesión número {}", i + 1)});
  // The fixture numbers sessions from s01, and each test gets a fixture of its own, so this is the
  // first session of the loop.
  const std::string s = "s01";
  correction("rev1", s, "2025-03-08T09:00:00Z", R"({"summary":"a"})", R"({"summary":"b"})", std::string("typo"));
  const fs::path file = pdf(test::ReportTest::range(kFrom, kTo), "en", "sixty.pdf");
  const int pages = std::stoi(test::pdf_info(file, "Pages"));
  // Fatal, because the header check and the picture of page 2 make no sense on a single page.
  ASSERT_GE(pages, 2);
  for (int n = 1; n <= pages; ++n) {
    const std::string text = test::pdf_text(file, n);
    // Every footer carries the total, so the page count must be known before the first page is
    // finished.
    EXPECT_NE(text.find("Page " + std::to_string(n) + " / " + std::to_string(pages)), std::string::npos) << n;
    // Only pages that show session rows need the column header; a last page may hold just the
    // totals and the change log.
    if (text.find("Sesión número") != std::string::npos) {
      EXPECT_NE(text.find("Description"), std::string::npos) << n;
    }
  }
  const std::string all = test::pdf_text(file);
  // The line feed closes the number: without it, "número 1" would also be found in "número 10" and
  // a missing row would go unnoticed.
  for (int i = 1; i <= 60; ++i) EXPECT_NE(all.find(fmt::format("Sesión número {}\n", i)), std::string::npos) << i;
  EXPECT_NE(all.find("Change log"), std::string::npos);
  EXPECT_NE(all.find("Description changed"), std::string::npos);
  EXPECT_TRUE(test::pdf_picture(file, 2, pictures() / "report-page-2"));

  // The same data gives the same text and page count.
  const fs::path again = pdf(test::ReportTest::range(kFrom, kTo), "en", "again.pdf");
  // Compares the extracted text and not the files' bytes.
  EXPECT_EQ(test::pdf_text(again, 0, 0, true), test::pdf_text(file, 0, 0, true));
  EXPECT_EQ(test::pdf_info(again, "Pages"), std::to_string(pages));
}

TEST_F(ReportPdfTest, WithoutAProfileNoPdfAndNoEvent) {
  ASSERT_TRUE(db.db().exec("DELETE FROM profile").ok());
  // Counted after the setup and over all kinds of events, so the comparison below shows that the
  // failed build logged nothing at all.
  const size_t events = db.events().size();
  auto bytes = build_report_file(db.ctx(), test::ReportTest::range(kFrom, kTo), false, "en", "T", "S");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().code(), ErrorCode::database);
  EXPECT_EQ(db.events().size(), events);
  // The CSV does not need the profile.
  EXPECT_TRUE(build_report_file(db.ctx(), test::ReportTest::range(kFrom, kTo), true, "en", "T", "S").ok());
}

}  // namespace
}  // namespace quorvel
