/*
 * Checks how closed billing sessions become a report: rows, totals per archive and per type, a
 * grand total and the list of corrections. A test stores sessions through the fixture, builds a
 * filter and compares the result with figures worked out by hand. The filter is validated before
 * the store is touched, then rows are picked by opening time, archive, case and type, and the
 * groups are summed from the lines of those rows. The struct report, its JSON text and the totals
 * per range come from separate entry points, so later tests hold them to the same figures and
 * errors.
 */
#include "core/reports/report_query.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/archives/archive_list.h"
#include "core/cases/case_records.h"
#include "report_fixture.h"

namespace quorvel {
namespace {

using test::LineRow;
using test::SessionRow;

// The default range covers the year 2025. Its start is included and its end is not, so a session
// opened exactly at kTo belongs to the next range.
constexpr const char* kFrom = "2025-01-01T00:00:00Z";
constexpr const char* kTo = "2026-01-01T00:00:00Z";

// GoogleTest builds a new object for each TEST_F, so the archives and types below are created
// again for every test and no session carries over from one test to another.
class ReportQueryTest : public test::ReportTest {
 protected:
  void SetUp() override {
    add_type("A", "hourly", 6000);
    add_type("B", "flat", 2000);
    add_type("C", "hourly", 3000);
    ana = archive("Ana");
    luis = archive("Luis");
  }
  // The amount is passed separately from rate and minutes, so a test can make them disagree.
  // line("A", 6, 600) agrees with its rate, since 6000 x 6 / 60 = 600, while line("A", 30, 1000)
  // does not, since the rate gives 3000.
  static LineRow line(const char* type, int64_t minutes, int64_t amount, const char* pricing = "hourly",
                      int64_t rate = 6000) {
    return LineRow{
        std::string(type), std::string("ES ") + type, std::string("EN ") + type, pricing, rate, minutes, amount};
  }
  // Ids returned by archive(), used both to attach sessions and as the archive filter.
  std::string ana, luis;
};

// A refused filter must give the same validation error on an open and on a locked store. If the
// store were consulted first, the locked one would answer with its own error.
TEST_F(ReportQueryTest, RangeAndTypeChecksComeBeforeTheStore) {
  // The two sizes sit on either side of the limit: 200 types pass and 201 are refused. The entries
  // repeat one id, so it is the length of the list that counts, not the distinct types.
  std::vector<std::string> types200(200, "A"), types201(201, "A");
  // The refused bounds are a bare date, a time without seconds, a time without a zone, an offset
  // without its colon, a day that does not exist and an empty string. A bad value in either bound
  // is enough.
  const std::pair<ReportFilter, const char*> refused[] = {
      {range("2025-01-01", kTo), "invalid date range"},
      {range(kFrom, "2026-01-01T00:00Z"), "invalid date range"},
      {range(kFrom, "2026-01-01T00:00:00"), "invalid date range"},
      {range(kFrom, "2026-01-01T00:00:00+0200"), "invalid date range"},
      {range("2025-02-30T00:00:00Z", kTo), "invalid date range"},
      {range("", kTo), "invalid date range"},
      {ReportFilter{kFrom, kTo, {}, {}, types201}, "too many types"},
  };
  for (const auto& [f, text] : refused) {
    for (const StoreContext& ctx : {db.ctx(), db.locked()}) {
      auto r = query_report(ctx, f);
      ASSERT_FALSE(r.ok()) << f.from << " " << f.to;
      EXPECT_EQ(r.error(), AppError::validation(text)) << f.from << " " << f.to;
    }
  }
  // This filter passes validation, so the call reaches the store and the locked error shows
  // through.
  auto locked = query_report(db.locked(), ReportFilter{kFrom, kTo, {}, {}, types200});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::locked());
  // Accepted forms: "t" or a space as separator, a fraction, an offset; 200 types.
  for (const char* from :
       {"2025-01-01t00:00:00Z", "2025-01-01 00:00:00Z", "2025-01-01T00:00:00.25Z", "2025-01-01T00:00:00-04:00"}) {
    EXPECT_TRUE(query_report(db.ctx(), range(from, kTo)).ok()) << from;
  }
  EXPECT_TRUE(query_report(db.ctx(), ReportFilter{kFrom, kTo, {}, {}, types200}).ok());
}

TEST_F(ReportQueryTest, AnEmptyReportHasTheZeroTotal) {
  // The session lies inside the year, so a query that swapped reversed bounds would find it and
  // fail the test.
  session(
      SessionRow{.archive = ana, .opened_at = "2025-06-01T10:00:00Z", .duration = 60, .lines = {line("A", 6, 600)}});
  ReportData d = report(range(kTo, kFrom));  // to before from
  EXPECT_TRUE(d.rows.empty());
  EXPECT_TRUE(d.by_archive.empty());
  EXPECT_TRUE(d.by_type.empty());
  EXPECT_TRUE(d.changes.empty());
  // Compared as text to pin the member order and the empty forms: arrays stay [], the amounts stay
  // {} and the total keeps its labels instead of being left out.
  EXPECT_EQ(compact_json(record_json(d, kReportDataFields)),
            R"({"rows":[],"by_archive":[],"by_type":[],"total":{"key":"total","label_es":"Total","label_en":"Total",)"
            R"("sessions":0,"duration_s":0,"billed_minutes":0,"amounts":{}},"changes":[]})");
}

// The sessions cover both bounds, an open session, a live and a deleted case, a second archive and
// a deleted archive. Ids are given in order of creation, which is why the tie noted below is
// between s04 and s05.
TEST_F(ReportQueryTest, SelectsClosedSessionsOfLiveArchivesInTheHalfOpenRange) {
  std::string gone = archive("Gone");
  std::string c1 = add_case(ana, 1), c2 = add_case(ana, 2, /*deleted=*/true);
  std::string at_from = session({.archive = ana, .opened_at = kFrom, .duration = 60, .lines = {line("A", 6, 600)}});
  // Opened exactly at the end of the range, so it stays out.
  session({.archive = ana, .opened_at = kTo, .duration = 60, .lines = {line("A", 6, 600)}});
  session({.archive = ana, .opened_at = "2025-03-01T00:00:00Z", .open = true});
  std::string in_case = session({.archive = ana,
                                 .opened_at = "2025-02-01T00:00:00Z",
                                 .duration = 60,
                                 .lines = {line("A", 6, 600)},
                                 .case_id = c1});
  // Deleting a case does not hide its sessions from the report, unlike deleting an archive.
  std::string in_deleted_case = session({.archive = ana,
                                         .opened_at = "2025-02-01T00:00:00Z",
                                         .duration = 60,
                                         .lines = {line("A", 6, 600)},
                                         .case_id = c2});
  std::string of_luis =
      session({.archive = luis, .opened_at = "2025-01-15T00:00:00Z", .duration = 60, .lines = {line("A", 6, 600)}});
  session({.archive = gone, .opened_at = "2025-01-15T00:00:00Z", .duration = 60, .lines = {line("A", 6, 600)}});
  // The archive is marked as deleted after its session was stored. The session falls inside the
  // range, so the mark on the archive is what keeps it out.
  ASSERT_TRUE(db.db().execute("UPDATE archive SET deleted_at = ?1 WHERE id = ?2", std::string(kFrom), gone).ok());

  using V = std::vector<std::string>;
  auto with = [](std::optional<std::string> archive_id, std::optional<std::string> case_id) {
    return ReportFilter{kFrom, kTo, std::move(archive_id), std::move(case_id), {}};
  };
  // Ordered by opened_at, then id: s04 and s05 share their time.
  EXPECT_EQ(ids(report(with({}, {}))), (V{at_from, of_luis, in_case, in_deleted_case}));
  EXPECT_EQ(ids(report(with(ana, {}))), (V{at_from, in_case, in_deleted_case}));
  // "general" is a reserved case id that selects the sessions without a case, whichever archive
  // they belong to.
  EXPECT_EQ(ids(report(with({}, std::string("general")))), (V{at_from, of_luis}));
  EXPECT_EQ(ids(report(with(ana, c2))), (V{in_deleted_case}));
  // The archive and case filters must both match. Luis has no session in c1, and the result is an
  // empty report, not an error.
  EXPECT_EQ(ids(report(with(luis, c1))), V{});

  ReportData d = report(with(ana, c2));
  ASSERT_EQ(d.rows.size(), 1u);
  // The number and title are still read from the deleted case, so its row does not look like one
  // without a case.
  EXPECT_EQ(d.rows[0].case_number, 2);
  EXPECT_EQ(d.rows[0].case_title, "Case 2");
  EXPECT_EQ(d.rows[0].archive_name, "Ana");
}

TEST_F(ReportQueryTest, ABoundWithAnOffsetSelectsTheSessionsOfItsUtcEquivalent) {
  // Five sessions around the two ends of one day that runs from 22:00 to 22:00 UTC: a second
  // before the start, the start, a second before the end, the end and a second after it.
  std::vector<std::string> made;
  for (const char* at : {"2025-01-01T21:59:59Z", "2025-01-01T22:00:00Z", "2025-01-02T21:59:59Z", "2025-01-02T22:00:00Z",
                         "2025-01-02T22:00:01Z"})
    made.push_back(session({.archive = ana, .opened_at = at, .duration = 60, .lines = {line("A", 6, 600)}}));
  using V = std::vector<std::string>;
  // The start is included and the end is not, so made[1] and made[2] belong to the day and made[3]
  // does not.
  const V day{made[1], made[2]};
  EXPECT_EQ(ids(report(range("2025-01-01T22:00:00Z", "2025-01-02T22:00:00Z"))), day);
  // Midnight at +02:00 is 22:00 UTC of the day before. Comparing the bound as written, without
  // converting it, would select other sessions.
  EXPECT_EQ(ids(report(range("2025-01-02T00:00:00+02:00", "2025-01-03T00:00:00+02:00"))), day);
  // 18:00 at -04:00 is 22:00 UTC as well. The second bound has a space as its separator, so the
  // forms can be mixed within one range.
  EXPECT_EQ(ids(report(range("2025-01-01T18:00:00-04:00", "2025-01-02 18:00:00-04:00"))), day);
  // Stored times are whole seconds: a fraction of a bound rounds up.
  EXPECT_EQ(ids(report(range("2025-01-01T22:00:00.001Z", "2025-01-02T22:00:00.5Z"))), (V{made[2], made[3]}));
  // Bounds far outside the stored years.
  EXPECT_EQ(ids(report(range("0000-01-01T00:00:00+01:00", "9999-12-31T23:59:59-05:00"))).size(), 5u);
}

// A session is kept when one of its lines has a wanted type, and its row is then built from those
// lines alone. The other two sessions drop out: one has just a B line, the other a line without a
// type.
TEST_F(ReportQueryTest, ATypeFilterCountsOnlyTheMatchingLines) {
  std::string both = session({.archive = ana,
                              .opened_at = "2025-02-01T09:00:00Z",
                              .duration = 5400,
                              .lines = {line("A", 30, 1000), line("B", 60, 2000, "flat", 2000)}});
  session({.archive = ana,
           .opened_at = "2025-02-02T09:00:00Z",
           .duration = 600,
           .lines = {line("B", 10, 2000, "flat", 2000)}});
  session({.archive = ana,
           .opened_at = "2025-02-03T09:00:00Z",
           .duration = 600,
           .lines = {LineRow{std::nullopt, "Libre", "Free", "hourly", 0, 10, 100}}});
  // "Z" matches no line. It is no error and adds no group of its own.
  ReportData d = report(ReportFilter{kFrom, kTo, {}, {}, {"A", "Z"}});
  ASSERT_EQ(ids(d), std::vector<std::string>{both});
  const ReportRow& r = d.rows[0];
  EXPECT_EQ(r.billed_minutes, 30);
  EXPECT_EQ(r.amount_cents, 1000);
  EXPECT_EQ(r.rate_amount_cents, 3000);  // 6000 an hour for 30 minutes
  // The duration stays that of the whole session, although the billed minutes and the amount
  // shrink to the matching line.
  EXPECT_EQ(r.duration_s, 5400);
  EXPECT_EQ(r.lines, (std::vector<SessionLine>{{"A", "ES A", "EN A", Pricing::hourly, 6000, 30, 1000}}));
  EXPECT_EQ(r.revision_type_id, "A");
  EXPECT_EQ(r.revision_type_name_es, "ES A");
  ASSERT_EQ(d.by_type.size(), 1u);
  // The duration is shared among the matching lines only, so A takes the full 5400 seconds. Shared
  // over both lines by their minutes it would get 5400 x 30 / 90 = 1800.
  EXPECT_EQ(d.by_type[0], (TotalsRow{"A", "ES A", "EN A", 1, 5400, 30, {{"USD", 1000}}}));
  EXPECT_EQ(d.total, (TotalsRow{"total", "Total", "Total", 1, 5400, 30, {{"USD", 1000}}}));
}

// A session's seconds are split among its lines in proportion to their billed minutes, or evenly
// when no line has minutes. The shares are whole seconds and must add up exactly, or the types
// would not sum to the total.
TEST_F(ReportQueryTest, DurationSharesOfTheLinesAddUpToTheSession) {
  struct Case {
    int64_t duration;
    std::vector<int64_t> minutes;
    std::vector<int64_t> shares;
  };
  // For 100 seconds over three equal lines, 100 / 3 gives 33 each, 99 in all, and the first line
  // takes the missing second. For 7 seconds without minutes the parts are 2 each, and the first
  // line gets 3.
  const Case cases[] = {
      {100, {1, 1, 1}, {34, 33, 33}},     {100, {0, 0, 0}, {34, 33, 33}},
      {1000, {7, 5, 3}, {467, 333, 200}},  // 466 + 333 + 200 = 999: the first line takes the rest
      {7, {0, 0, 0}, {3, 2, 2}},          {0, {5, 5, 5}, {0, 0, 0}},
  };
  int day = 0;
  for (const Case& c : cases) {
    std::vector<LineRow> lines;
    const char* types[] = {"A", "B", "C"};
    // Rising amounts put type C first in by_type, so the shares are collected by key below rather
    // than read by position.
    for (size_t i = 0; i < 3; ++i) lines.push_back(line(types[i], c.minutes[i], 100 * (static_cast<int64_t>(i) + 1)));
    // Each case gets a day of its own and the report covers just that day, so the sessions of
    // earlier cases stay out of the sums.
    std::string id = session({.archive = ana,
                              .opened_at = fmt::format("2025-03-{:02}T09:00:00Z", ++day),
                              .duration = c.duration,
                              .lines = lines});
    ReportData d = report(ReportFilter{
        fmt::format("2025-03-{:02}T00:00:00Z", day), fmt::format("2025-03-{:02}T00:00:00Z", day + 1), {}, {}, {}});
    ASSERT_EQ(ids(d), std::vector<std::string>{id});
    std::map<std::string, int64_t> shares;
    int64_t sum = 0;
    for (const TotalsRow& t : d.by_type) {
      shares[t.key] = t.duration_s;
      sum += t.duration_s;
      // The session counts once in each of its types, so the session counts of the groups can add
      // up to more than that of the total.
      EXPECT_EQ(t.sessions, 1);
    }
    EXPECT_EQ(shares, (std::map<std::string, int64_t>{{"A", c.shares[0]}, {"B", c.shares[1]}, {"C", c.shares[2]}}))
        << c.duration;
    EXPECT_EQ(sum, c.duration);
    // The row's name joins the names of its lines with " + " in line order.
    EXPECT_EQ(d.rows[0].revision_type_name_en, "EN A + EN B + EN C");
  }
}

TEST_F(ReportQueryTest, ASessionWithoutLinesIsReportedWithOneLineOfItsOwnColumns) {
  // "Flat" is not "flat": an hourly line; a NULL currency counts as USD.
  session({.archive = ana,
           .opened_at = "2025-04-01T09:00:00Z",
           .duration = 420,
           .currency = std::nullopt,
           .type = std::string("A"),
           .name_es = std::string("Consulta"),
           .name_en = std::string("Consultation"),
           .pricing = std::string("Flat"),
           .rate = 6000,
           .minutes = 7,
           .amount = 650});
  // The missing duration is read as 0 and the missing names as empty strings.
  session({.archive = ana,
           .opened_at = "2025-04-02T09:00:00Z",
           .duration = std::nullopt,
           .type = std::string("B"),
           .pricing = std::string("flat"),
           .rate = 2000,
           .minutes = 15,
           .amount = 2000});
  ReportData d = report(range(kFrom, kTo));
  ASSERT_EQ(d.rows.size(), 2u);
  const ReportRow& hourly = d.rows[0];
  // The row keeps the stored word "Flat" as text, while its line carries the parsed pricing, which
  // is hourly for this spelling.
  EXPECT_EQ(hourly.lines, (std::vector<SessionLine>{{"A", "Consulta", "Consultation", Pricing::hourly, 6000, 7, 650}}));
  EXPECT_EQ(hourly.pricing, "Flat");
  EXPECT_EQ(hourly.rate_amount_cents, 700);  // (6000 x 7 + 30) / 60
  EXPECT_EQ(hourly.currency, "USD");
  const ReportRow& flat = d.rows[1];
  EXPECT_EQ(flat.lines, (std::vector<SessionLine>{{"B", "", "", Pricing::flat, 2000, 15, 2000}}));
  EXPECT_EQ(flat.duration_s, 0);
  // A flat line is worth its rate whatever its minutes: 2000, not 2000 x 15 / 60 = 500.
  EXPECT_EQ(flat.rate_amount_cents, 2000);
  // 650 + 2000 = 2650. The session without a currency is added to the USD one instead of making an
  // entry of its own.
  EXPECT_EQ(d.total.amounts, (Amounts{{"USD", 2650}}));
  ASSERT_EQ(d.by_type.size(), 2u);
  EXPECT_EQ(d.by_type[0].key, "B");  // 2000 before 650
}

// Groups are ordered by their cents added up across currencies, largest first, though the amounts
// themselves stay apart per currency. Equal sums are ordered by label.
TEST_F(ReportQueryTest, GroupsGoByTheirSummedAmountsThenBySpanishLabel) {
  std::string bea = archive("Bea"), carla = archive("Carla"), dora = archive("Dora");
  session({.archive = ana, .opened_at = "2025-05-01T09:00:00Z", .duration = 60, .lines = {line("A", 1, 500)}});
  session({.archive = luis,
           .opened_at = "2025-05-02T09:00:00Z",
           .duration = 60,
           .lines = {line("A", 1, 300)},
           .currency = std::string("EUR")});
  session({.archive = luis, .opened_at = "2025-05-03T09:00:00Z", .duration = 60, .lines = {line("C", 1, 300)}});
  // Dora and Bea both come to 100. Dora's session is the earlier one, so a tie left in order of
  // arrival would put her first.
  session({.archive = dora, .opened_at = "2025-05-04T09:00:00Z", .duration = 60, .lines = {line("C", 1, 100)}});
  session({.archive = bea, .opened_at = "2025-05-05T09:00:00Z", .duration = 60, .lines = {line("C", 1, 100)}});
  session({.archive = carla, .opened_at = "2025-05-06T09:00:00Z", .duration = 60, .lines = {line("B", 1, -100)}});
  ReportData d = report(range(kFrom, kTo));
  std::vector<std::string> order;
  for (const TotalsRow& t : d.by_archive) order.push_back(t.label_es);
  // Luis has 300 EUR and 300 USD, which rank as 600, ahead of Ana's 500. Bea and Dora follow by
  // name, and Carla's negative sum goes last.
  EXPECT_EQ(order, (std::vector<std::string>{"Luis", "Ana", "Bea", "Dora", "Carla"}));
  EXPECT_EQ(d.by_archive[0].amounts, (Amounts{{"EUR", 300}, {"USD", 300}}));
  EXPECT_EQ(d.by_archive[0].sessions, 2);
  std::vector<std::string> types;
  for (const TotalsRow& t : d.by_type) types.push_back(t.key);
  EXPECT_EQ(types, (std::vector<std::string>{"A", "C", "B"}));  // 800, 500, -100
  // The USD part is 500 + 300 + 100 + 100 - 100 = 900. The negative line is subtracted, and its
  // session still counts among the six.
  EXPECT_EQ(d.total, (TotalsRow{"total", "Total", "Total", 6, 360, 6, {{"EUR", 300}, {"USD", 900}}}));
}

// The corrections of all reported sessions form one list, sorted by edit time and not grouped by
// session. r3 and r0 share their time, and r3, whose session opened first, comes before r0.
TEST_F(ReportQueryTest, CorrectionsComeNewestFirstAcrossSessions) {
  std::string first =
      session({.archive = ana, .opened_at = "2025-06-01T09:00:00Z", .duration = 60, .lines = {line("A", 1, 100)}});
  std::string second = session({.archive = luis,
                                .opened_at = "2025-06-02T09:00:00Z",
                                .duration = 60,
                                .lines = {line("A", 1, 100)},
                                .currency = std::string("EUR")});
  correction("r1", first, "2025-06-03T10:00:00Z", R"({"amount_cents":100})", R"({"amount_cents":90})", "discount");
  correction("r2", second, "2025-06-05T10:00:00Z");
  // The earlier values are not valid JSON. They are reported as null, so one damaged record does
  // not fail the report.
  correction("r3", first, "2025-06-04T10:00:00Z", "not json");
  correction("r0", second, "2025-06-04T10:00:00Z");
  ReportData d = report(range(kFrom, kTo));
  // r1 and r3 belong to the first session. The count covers corrections of that row alone.
  EXPECT_EQ(d.rows[0].edit_count, 2);
  std::vector<std::string> order;
  for (const ReportChange& c : d.changes) order.push_back(c.revision.id);
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r3", "r0", "r1"}));
  EXPECT_EQ(compact_json(record_json(d.changes[1], kReportChangeFields)),
            R"({"session_id":"s01","archive_name":"Ana","opened_at":"2025-06-01T09:00:00Z","currency":"USD",)"
            R"("revision":{"id":"r3","edited_at":"2025-06-04T10:00:00Z","before":null,"after":{},"reason":null}})");
  EXPECT_EQ(d.changes[3].revision.after, Json::parse(R"({"amount_cents":90})"));
  EXPECT_EQ(d.changes[3].revision.reason, "discount");
  // A change carries the currency of its session, since the amounts in a correction are bare
  // cents.
  EXPECT_EQ(d.changes[0].currency, "EUR");
}

// The whole text is compared, so a member that is added, renamed or moved in the field list fails
// here.
TEST_F(ReportQueryTest, RowJsonKeepsTheMembersInRecordOrder) {
  std::string c1 = add_case(ana, 3);
  session({.archive = ana,
           .opened_at = "2025-07-01T09:00:00Z",
           .duration = 1800,
           .lines = {line("A", 30, 2500), line("B", 0, 2000, "flat", 2000)},
           .summary = std::string("Llamada"),
           .case_id = c1,
           .pricing = std::string("hourly"),
           .rate = 6000,
           .close_reason = "recovered"});
  ReportData d = report(range(kFrom, kTo));
  ASSERT_EQ(d.rows.size(), 1u);
  // The amount is what the lines hold, 2500 + 2000 = 4500. The rate amount is worked out again
  // from the rates: 6000 x 30 / 60 = 3000 plus the flat 2000 gives 5000. The close reason appears
  // as the recovered flag.
  EXPECT_EQ(compact_json(record_json(d.rows[0], kReportRowFields)),
            "{\"session_id\":\"s01\",\"archive_id\":\"" + ana + "\",\"archive_name\":\"Ana\",\"case_id\":\"" + c1 +
                "\",\"case_number\":3,\"case_title\":\"Case 3\",\"opened_at\":\"2025-07-01T09:00:00Z\","
                "\"duration_s\":1800,\"billed_minutes\":30,\"revision_type_id\":\"A\","
                "\"revision_type_name_es\":\"ES A + ES B\",\"revision_type_name_en\":\"EN A + EN B\","
                "\"pricing\":\"hourly\",\"rate_cents\":6000,\"amount_cents\":4500,\"currency\":\"USD\","
                "\"summary\":\"Llamada\",\"recovered\":true,\"lines\":["
                "{\"revision_type_id\":\"A\",\"revision_type_name_es\":\"ES A\",\"revision_type_name_en\":\"EN A\","
                "\"pricing\":\"hourly\",\"rate_cents\":6000,\"billed_minutes\":30,\"amount_cents\":2500},"
                "{\"revision_type_id\":\"B\",\"revision_type_name_es\":\"ES B\",\"revision_type_name_en\":\"EN B\","
                "\"pricing\":\"flat\",\"rate_cents\":2000,\"billed_minutes\":0,\"amount_cents\":2000}],"
                "\"rate_amount_cents\":5000,\"edit_count\":0}");
  // The whole duration goes to the line with minutes.
  EXPECT_EQ(d.by_type[0], (TotalsRow{"A", "ES A", "EN A", 1, 1800, 30, {{"USD", 2500}}}));
  // A line without minutes gets no seconds when another line has some. The even split applies only
  // when no line has minutes.
  EXPECT_EQ(d.by_type[1], (TotalsRow{"B", "ES B", "EN B", 1, 0, 0, {{"USD", 2000}}}));
}

// The same report is produced as text in three ways: through the JSON tree, from the finished
// struct and straight from the query. They must agree byte for byte, so the data is full of what a
// writer could treat differently.
TEST_F(ReportQueryTest, TheAnswerTextIsTheTreeWritersText) {
  std::string c1 = add_case(ana, 7);
  // The summary mixes a quote, a backslash, a tab, a newline, a control byte, a two-byte letter
  // and bytes that are not valid UTF-8. Escaping and the handling of broken bytes must match in
  // all the writers.
  session({.archive = ana,
           .opened_at = "2025-07-01T09:00:00Z",
           .duration = 1800,
           .lines = {line("A", 30, 2500), line("B", 0, 2000, "flat", 2000)},
           .summary = std::string("\"Llamada\"\\ con\tsalto\n\x01 y \xc3\xb1, rota \xff\xc3"),
           .case_id = c1});
  // No lines, no currency and no duration given: the direct writer must fill in the same single
  // line and the same defaults as the struct does.
  std::string other = session({.archive = luis,
                               .opened_at = "2025-07-02T09:00:00Z",
                               .currency = std::nullopt,
                               .type = std::string("C"),
                               .name_es = std::string("ES C"),
                               .name_en = std::string("EN C"),
                               .pricing = std::string("Flat"),
                               .rate = 3000,
                               .minutes = 12,
                               .amount = 600});
  correction("r1", other, "2025-07-03T10:00:00Z", R"({"amount_cents":100})", "not json", "a \"why\"");
  // Three lines with names in other scripts and a broken one, two corrections, a line without a type.
  std::string third = session({.archive = luis,
                               .opened_at = "2025-07-02T09:00:00Z",
                               .duration = 3601,
                               .lines = {line("C", 20, 1000), line("A", 40, 4000),
                                         LineRow{std::nullopt, "Ñandú «ü» 日本", "\xe2\x82", "flat", 700, 0, 700}},
                               .summary = std::string("\xf0\x9f\x98\x80 emoji")});
  // One correction without a reason and one with it, on the same session, the later one stored
  // first.
  correction("r2", third, "2025-07-04T10:00:00Z", "{}", "{}", std::nullopt);
  correction("r3", third, "2025-07-03T10:00:00Z", "{}", "{}", "otra");
  // Outside the range, of an open session, and of a deleted archive: none of them reported.
  session({.archive = ana, .opened_at = "2024-12-31T23:59:59Z", .lines = {line("A", 1, 1)}});
  session({.archive = ana, .opened_at = "2025-08-01T09:00:00Z", .lines = {line("A", 1, 1)}, .open = true});
  const std::string gone = archive("Gone");
  session({.archive = gone, .opened_at = "2025-08-01T09:00:00Z", .lines = {line("B", 1, 1)}});
  ASSERT_TRUE(db.db().execute("UPDATE archive SET deleted_at = '2025-09-01T00:00:00Z' WHERE id = ?1", gone).ok());
  ReportFilter by_archive = range(kFrom, kTo);
  by_archive.archive_id = luis;
  ReportFilter general = range(kFrom, kTo);
  general.case_id = "general";
  ReportFilter by_case = range(kFrom, kTo);
  by_case.case_id = c1;
  ReportFilter typed = range(kFrom, kTo);
  typed.revision_type_ids = {"A", "C"};
  // The filters include a reversed range for the empty report, and a type list that removes some
  // lines of a session but not the session itself.
  for (const ReportFilter& f : {range(kFrom, kTo), range(kTo, kFrom), by_archive, general, by_case, typed}) {
    SCOPED_TRACE(
        fmt::format("{} {} {}", f.archive_id.value_or("-"), f.case_id.value_or("-"), f.revision_type_ids.size()));
    ReportData d = report(f);
    const std::string tree = compact_json(record_json(d, kReportDataFields));
    EXPECT_EQ(report_data_text(d), tree);
    // The command's answer, written as the rows are read, is the same text.
    auto text = query_report_text(db.ctx(), f);
    ASSERT_TRUE(text.ok()) << describe(text.error());
    EXPECT_EQ(*text, tree);
  }
  // These counts make sure that the comparisons above ran on filled reports. Equal texts would
  // prove little if the queries had found nothing.
  EXPECT_EQ(report(range(kFrom, kTo)).rows.size(), 3u);
  EXPECT_EQ(report(by_archive).rows.size(), 2u);
  EXPECT_EQ(report(range(kFrom, kTo)).changes.size(), 3u);
  // The text query checks its input and the store as the struct query does, and gives the same
  // errors.
  auto locked = query_report_text(db.locked(), range(kFrom, kTo));
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::locked());
  auto refused = query_report_text(db.ctx(), range("2025-01-01", kTo));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), AppError::validation("invalid date range"));
}

TEST_F(ReportQueryTest, TotalsPerRangeUnderOneFilter) {
  session({.archive = ana,
           .opened_at = "2025-01-10T09:00:00Z",
           .duration = 600,
           .lines = {line("A", 10, 1000), line("B", 5, 300, "flat", 300)}});
  session({.archive = luis, .opened_at = "2025-02-10T09:00:00Z", .duration = 600, .lines = {line("A", 10, 1000)}});
  // The filter's own bounds are not dates, yet the call succeeds: only the ranges in the list are
  // used, and the filter supplies the type.
  ReportFilter f{"not used", "either", {}, {}, {"A"}};
  const std::pair<std::string, std::string> jan{"2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"}, year{kFrom, kTo},
      none{kTo, kFrom};
  // One total comes back per range, in the order asked. The repeated range is answered twice, and
  // the reversed one gets the empty total, so results can be matched to ranges by position.
  auto totals = compute_report_totals(db.ctx(), f, {jan, year, jan, none});
  ASSERT_TRUE(totals.ok()) << describe(totals.error());
  ASSERT_EQ(totals->size(), 4u);
  // Only the A line counts: 10 minutes and 1000 cents, without the 5 minutes and 300 cents of B.
  // The session's 600 seconds stay whole.
  EXPECT_EQ((*totals)[0], (TotalsRow{"total", "Total", "Total", 1, 600, 10, {{"USD", 1000}}}));
  EXPECT_EQ((*totals)[1], (TotalsRow{"total", "Total", "Total", 2, 1200, 20, {{"USD", 2000}}}));
  EXPECT_EQ((*totals)[2], (*totals)[0]);
  EXPECT_EQ((*totals)[3], empty_report_total());

  // One malformed range refuses the whole call, although the range before it is valid.
  auto refused = compute_report_totals(db.ctx(), f, {jan, {"2025-01-01", kTo}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), AppError::validation("invalid date range"));
  // With no ranges there is nothing to read, so even a locked store gives an empty list and not an
  // error.
  auto empty = compute_report_totals(db.locked(), f, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto locked = compute_report_totals(db.locked(), f, {jan});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::locked());
}

// The error of a read; nothing when it succeeded.
template <typename T>
std::optional<AppError> failure(const Result<T>& r) {
  return r.ok() ? std::nullopt : std::optional<AppError>(r.error());
}

// A stored value of another storage class than its column's (written by hand or by a faulty
// copy) fails the read with a `database` error naming the column, instead of reading as "" or 0.
TEST_F(ReportQueryTest, AValueOfTheWrongStorageClassFailsTheRead) {
  session(SessionRow{.archive = ana, .opened_at = "2025-03-01T10:00:00Z", .lines = {line("A", 60, 6000)}});
  const std::string case_id = add_case(ana, 1);
  const StoreContext ctx = db.ctx();
  // This local name hides the fixture's report(), and it returns the error of the read instead of
  // its data.
  auto report = [&] { return failure(query_report(ctx, range(kFrom, kTo))); };
  // The statement that plants the value, the column the error must name and the read that meets
  // it.
  struct Case {
    const char* planted;
    const char* column;
    std::function<std::optional<AppError>()> read;
  };
  // The values are ones SQLite cannot convert on storing: blobs for the text columns and words for
  // the numeric ones. A text such as '60' could become a number in an INTEGER column and would
  // then test nothing.
  const Case cases[] = {
      {"UPDATE archive SET display_name = x'41'", "display_name",
       [&] { return failure(find_archives(ctx, std::nullopt, std::nullopt)); }},
      {"UPDATE session SET amount_cents = 'much'", "amount_cents", report},
      {"UPDATE session_line SET billed_minutes = 'sixty'", "billed_minutes", report},
      {"UPDATE revision_type SET rate_cents = 'free'", "rate_cents",
       [&] { return failure(query_revision_types(ctx, true)); }},
      {"UPDATE legal_case SET reference = x'00'", "reference", [&] { return failure(get_case(ctx, case_id)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    // The same read has to succeed first, so that the later error can come only from the planted
    // value.
    ASSERT_EQ(c.read(), std::nullopt);
    ASSERT_TRUE(db.db().exec(std::string("SAVEPOINT planted; ") + c.planted).ok());
    const std::optional<AppError> error = c.read();
    // ROLLBACK TO undoes the change but leaves the savepoint open, so RELEASE has to follow. The
    // data is restored before the error is checked, and the next case starts from valid rows.
    ASSERT_TRUE(db.db().exec("ROLLBACK TO planted; RELEASE planted").ok());
    EXPECT_EQ(error, AppError::database(std::string("unexpected type in column ") + c.column));
  }
}

}  // namespace
}  // namespace quorvel
