/*
 * Follows the closing of a work session, from the preview of charges to the stored session row,
 * its lines and the event. A test opens a session, moves the clock and closes with a list of
 * types, some with typed minutes. The close measures the duration, splits and prices the time,
 * sums the lines into the session and clears the open session in the context. If any step is
 * refused or fails, both the database and the context must stay as they were.
 */
#include "core/work/session_close.h"

#include <gtest/gtest.h>

#include "core/work/billing.h"
#include "core/work/notes.h"
#include "work_fixture.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

struct TypedLine {
  std::string type;  // "h<rate>" hourly or "f<rate>" flat
  // Empty means the line takes its computed share of the session's time.
  std::optional<int64_t> typed_minutes;
};

struct CloseCase {
  std::string name;
  int64_t increment;
  int64_t seconds;  // negative: the clock was set back after opening
  std::vector<TypedLine> lines;
  std::vector<std::pair<int64_t, int64_t>> billed;  // minutes and cents per line
};

class SessionCloseTest : public test::WorkTest {
 protected:
  // Inserts the type the first time its spec is seen, because the cases of one test share a
  // database and reuse specs. "h12000" becomes the hourly type t-h12000 at 12000 cents; a first
  // letter other than f also counts as hourly.
  std::string type_of(const std::string& spec) {
    const std::string id = "t-" + spec;
    if (test::query_count(db.db(), "SELECT count(*) FROM revision_type WHERE id = '" + id + "'") == 0) {
      add_type(id, spec[0] == 'f' ? "flat" : "hourly", std::stoll(spec.substr(1)));
    }
    return id;
  }
  void set_increment(int64_t minutes) {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(put_setting(db.db(), kIncrementKey, std::to_string(minutes), kFixedTimeText).ok());
  }
  // An archive with this run's session open since now.
  std::pair<std::string, std::string> opened(const std::string& name = "Ana") {
    std::string a = archive(name);
    // Opening also records the session in run, so the close through the same context acts on it.
    return {a, open(run, a)};
  }
};

// One hourly line is enough to make the whole close round to increments: a flat line alone bills
// 1900 s as 32 minutes, but beside an hourly one the total is 36 and each gets 18. With fewer
// increments than lines the first lines take them: 400 s is two increments, so four lines get 6,
// 6, 0 and 0 minutes.
TEST_F(SessionCloseTest, BilledMinutesAndAmounts) {
  const std::vector<CloseCase> cases = {
      {"hourly 0 s bills one increment", 6, 0, {{"h12000", {}}}, {{6, 1200}}},
      {"hourly 1 s", 6, 1, {{"h10000", {}}}, {{6, 1000}}},
      {"hourly 360 s", 6, 360, {{"h10000", {}}}, {{6, 1000}}},
      {"hourly 361 s", 6, 361, {{"h10000", {}}}, {{12, 2000}}},
      {"half a cent rounds up", 6, 360, {{"h10005", {}}}, {{6, 1001}}},
      {"increment 15, 3600 s", 15, 3600, {{"h15000", {}}}, {{60, 15000}}},
      {"increment 15, 3601 s", 15, 3601, {{"h15000", {}}}, {{75, 18750}}},
      {"flat 0 s", 6, 0, {{"f5000", {}}}, {{0, 5000}}},
      {"flat 61 s", 6, 61, {{"f5000", {}}}, {{2, 5000}}},
      {"flat 1900 s", 6, 1900, {{"f5000", {}}}, {{32, 5000}}},
      {"clock set back, hourly", 6, -100, {{"h12500", {}}}, {{6, 1250}}},
      {"clock set back, flat", 6, -100, {{"f5000", {}}}, {{0, 5000}}},
      {"clock set back, two lines", 6, -100, {{"h12000", {}}, {"h9000", {}}}, {{6, 1200}, {0, 0}}},
      {"two hourly lines", 6, 1900, {{"h12000", {}}, {"h9000", {}}}, {{18, 3600}, {18, 2700}}},
      {"three lines", 6, 2401, {{"h12000", {}}, {"h9000", {}}, {"f5000", {}}}, {{18, 3600}, {12, 1800}, {12, 5000}}},
      {"four lines, two increments",
       6,
       400,
       {{"h12000", {}}, {"h9000", {}}, {"h6000", {}}, {"h3000", {}}},
       {{6, 1200}, {6, 900}, {0, 0}, {0, 0}}},
      {"flat first of two", 6, 1900, {{"f5000", {}}, {"h9000", {}}}, {{18, 5000}, {18, 2700}}},
      {"typed minutes replace the share", 6, 1900, {{"h12000", 45}, {"h9000", {}}}, {{45, 9000}, {18, 2700}}},
      {"typed 100000 minutes", 6, 60, {{"h60", 100000}}, {{100000, 100000}}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_increment(c.increment);
    auto [a, id] = opened(c.name);
    // A negative value moves the clock to before the opening time, which must bill like a session
    // of 0 s.
    advance(c.seconds);
    std::vector<CloseLine> lines;
    for (const TypedLine& l : c.lines) lines.push_back(CloseLine{type_of(l.type), l.typed_minutes});
    auto closed = finish_session(run, id, lines, std::nullopt, std::nullopt);
    ASSERT_TRUE(closed.ok()) << describe(closed.error());
    // The close has to clear this, since the next case opens a new session through the same
    // context.
    EXPECT_EQ(run.open_session, std::nullopt);
    // Both lists are indexed together below, so a missing line must stop the test here.
    ASSERT_EQ(closed->lines.size(), c.billed.size());
    // The session's totals are sums over its lines, typed minutes included, and not the rounded
    // duration. With 45 typed and a share of 18 it bills 63 minutes, although 1900 s round to 36.
    int64_t minutes = 0, cents = 0;
    for (size_t k = 0; k < c.billed.size(); ++k) {
      EXPECT_EQ(closed->lines[k].revision_type_id, lines[k].revision_type_id);
      EXPECT_EQ(closed->lines[k].billed_minutes, c.billed[k].first) << "line " << k;
      EXPECT_EQ(closed->lines[k].amount_cents, c.billed[k].second) << "line " << k;
      minutes += c.billed[k].first;
      cents += c.billed[k].second;
    }
    EXPECT_EQ(closed->billed_minutes, minutes);
    EXPECT_EQ(closed->amount_cents, cents);
    EXPECT_EQ(closed->duration_s, std::max<int64_t>(c.seconds, 0));
    EXPECT_EQ(closed->close_reason, "user");
    // The session row has room for one type, and the first line provides it, so the order of the
    // lines matters.
    EXPECT_EQ(closed->revision_type_id, lines[0].revision_type_id);
    EXPECT_EQ(test::query_rows(db.db(),
                               "SELECT position FROM session_line WHERE session_id = '" + id + "' ORDER BY position")
                  .size(),
              c.billed.size());
    // After a case of -100 s the clock moves 101 s forward, a net gain of one second, so each
    // session opens later than the one before.
    advance(std::max<int64_t>(-c.seconds, 0) + 1);  // keep the clock moving forward between cases
  }
}

// The close comes 2401 s after 05:06:07, at 05:46:08. The session row joins the names of all three
// types with " + " but takes type, pricing and rate from the first. Its 42 minutes are 18 + 12 +
// 12, and its 10400 cents are 3600 + 1800 + 5000.
TEST_F(SessionCloseTest, ThreeLinesGoldenRowLinesAndEvent) {
  auto [a, id] = opened();
  std::string k = add_case(a, 1);
  advance(2401);
  auto closed = finish_session(run, id,
                               {CloseLine{type_of("h12000"), {}}, CloseLine{type_of("h9000"), {}},
                                CloseLine{type_of("f5000"), {}}},
                               std::string("  Revisé el contrato \n"), k);
  ASSERT_TRUE(closed.ok()) << describe(closed.error());
  EXPECT_EQ(test::query_rows(db.db(),
                             "SELECT closed_at, close_reason, revision_type_id, revision_type_name_es, "
                             "revision_type_name_en, pricing, rate_cents, currency, duration_s, billed_minutes, "
                             "amount_cents, summary, case_id FROM session"),
            (std::vector<std::string>{"2026-03-04T05:46:08Z|user|t-h12000|ES t-h12000 + ES t-h9000 + ES t-f5000|"
                                      "EN t-h12000 + EN t-h9000 + EN t-f5000|hourly|12000|USD|2401|42|10400|"
                                      "Revisé el contrato|" +
                                      k}));
  // Each line keeps its own copy of the pricing and rate next to the result, and positions count
  // from 1 in the order chosen.
  EXPECT_EQ(test::query_rows(db.db(),
                             "SELECT position, revision_type_id, pricing, rate_cents, billed_minutes, amount_cents "
                             "FROM session_line ORDER BY position"),
            (std::vector<std::string>{"1|t-h12000|hourly|12000|18|3600", "2|t-h9000|hourly|9000|12|1800",
                                      "3|t-f5000|flat|5000|12|5000"}));
  // The payload repeats every line with its names and rates but leaves out the summary. Its keys
  // are in alphabetical order, and the text is compared whole, so a new or renamed key shows up
  // here.
  EXPECT_EQ(
      db.events().back(),
      "session_closed|" + a + "|" + id + "|t-h12000|{\"amount_cents\":10400,\"billed_minutes\":42,\"case_id\":\"" + k +
          "\",\"closed_at\":\"2026-03-04T05:46:08Z\",\"currency\":\"USD\",\"duration_s\":2401,\"lines\":["
          "{\"amount_cents\":3600,\"billed_minutes\":18,\"pricing\":\"hourly\",\"rate_cents\":12000,"
          "\"revision_type_id\":\"t-h12000\",\"revision_type_name_en\":\"EN t-h12000\",\"revision_type_name_es\":\"ES t-h12000\"},"
          "{\"amount_cents\":1800,\"billed_minutes\":12,\"pricing\":\"hourly\",\"rate_cents\":9000,"
          "\"revision_type_id\":\"t-h9000\",\"revision_type_name_en\":\"EN t-h9000\",\"revision_type_name_es\":\"ES t-h9000\"},"
          "{\"amount_cents\":5000,\"billed_minutes\":12,\"pricing\":\"flat\",\"rate_cents\":5000,"
          "\"revision_type_id\":\"t-f5000\",\"revision_type_name_en\":\"EN t-f5000\",\"revision_type_name_es\":\"ES t-f5000\"}],"
          "\"pricing\":\"hourly\",\"rate_cents\":12000,\"reason\":\"user\"}|2026-03-04T05:46:08Z");
  // Closed: content changes need a new session, and another archive can be opened.
  EXPECT_EQ(add_note(run, a, std::nullopt, "x").error(), AppError::no_open_session());
  EXPECT_EQ(preview_close(run, id).error(), AppError::session_closed());
  // A closed session is told apart from an unknown one, which would give not_found.
  EXPECT_EQ(finish_session(run, id, {CloseLine{"consultation", {}}}, std::nullopt, std::nullopt).error(),
            AppError::session_closed());
  open(run, archive("Bea"));
}

TEST_F(SessionCloseTest, RefusalsWriteNothingAndKeepTheSessionOpen) {
  auto [a, id] = opened();
  std::string other = add_case(archive("Bea"), 1);
  std::string gone = add_case(a, 2, true);
  add_type("old", "hourly", 100, false);
  std::string s2000, s2001;
  // Two-byte letters make s2000 4000 bytes long, so the refusal of s2001 comes from its one extra
  // character.
  for (int i = 0; i < 2000; ++i) s2000 += "\u00E9";
  s2001 = s2000 + "x";
  std::vector<CloseLine> nine;
  // The nine types all exist, are active and differ from each other, which leaves their number as
  // the only reason to refuse.
  for (int i = 0; i < 9; ++i) nine.push_back(CloseLine{type_of("h" + std::to_string(100 + i)), {}});
  const CloseLine one{"consultation", {}};
  struct Refusal {
    std::string name;
    std::vector<CloseLine> lines;
    std::optional<std::string> summary, case_id;
    AppError error;
  };
  // Each entry breaks one rule and is otherwise valid, so the error can be matched exactly. The
  // repeated type differs in its typed minutes, which shows that only the id is compared. In the
  // case with too many minutes the first line is fine, so a bad later line must still stop the
  // whole close.
  const std::vector<Refusal> refusals = {
      {"case of another archive", {one}, {}, other, AppError::validation("case belongs to another archive")},
      {"deleted case", {one}, {}, gone, AppError::not_found("case")},
      {"empty case id", {one}, {}, std::string(), AppError::not_found("case")},
      {"no lines", {}, {}, {}, AppError::validation("choose between 1 and 8 types of work")},
      {"nine lines", nine, {}, {}, AppError::validation("choose between 1 and 8 types of work")},
      {"same type twice",
       {one, CloseLine{"consultation", 30}},
       {},
       {},
       AppError::validation("a type of work was chosen twice")},
      {"unknown type", {one, CloseLine{"nope", {}}}, {}, {}, AppError::not_found("revision_type")},
      {"inactive type", {CloseLine{"old", {}}}, {}, {}, AppError::validation("revision type is inactive")},
      {"summary of 2001", {one}, s2001, {}, AppError::validation("summary is too long")},
      {"typed minutes too many on the last line",
       {one, CloseLine{"drafting", 100001}},
       {},
       {},
       AppError::validation("billed time out of range")},
      {"negative typed minutes",
       {CloseLine{"consultation", -1}},
       {},
       {},
       AppError::validation("billed time out of range")},
  };
  // Taken after the archives, cases and types were added, so that only the effects of the refused
  // closes could make a difference.
  auto before = db.snapshot();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(finish_session(run, id, r.lines, r.summary, r.case_id).error(), r.error);
    // A refused close must leave the session usable, so the user can correct the input and try
    // again.
    EXPECT_EQ(run.open_session, id);
  }
  EXPECT_EQ(finish_session(run, "nope", {one}, std::nullopt, std::nullopt).error(), AppError::not_found("session"));
  // Has the right session id but no database, which makes the lock the reason for the error.
  StoreContext locked{nullptr, &db.clock(), id};
  EXPECT_EQ(finish_session(locked, id, {one}, std::nullopt, std::nullopt).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);

  // Comes after the other refusals, because every later write that logs an event would fail too.
  db.break_event_log();
  EXPECT_EQ(finish_session(run, id, {one}, std::nullopt, std::nullopt).error().code(), ErrorCode::database);
  // The context may drop its session only once the database has accepted the close. Clearing it
  // earlier would leave an open row that this run no longer knows about.
  EXPECT_EQ(run.open_session, id);
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionCloseTest, SummaryTrimmingAndLimitAndEightLines) {
  std::string s2000;
  // Each of these characters takes three bytes, so 6000 bytes pass a limit of 2000 characters.
  for (int i = 0; i < 2000; ++i) s2000 += "\u4E2D";
  {
    auto [a, id] = opened("blank");
    auto closed = finish_session(run, id, {CloseLine{"consultation", {}}}, std::string(" \n\t "), std::nullopt);
    ASSERT_TRUE(closed.ok());
    // A summary of blanks is stored as no summary, not as an empty string.
    EXPECT_EQ(closed->summary, std::nullopt);
  }
  {
    auto [a, id] = opened("full");
    auto closed = finish_session(run, id, {CloseLine{"consultation", {}}}, s2000, std::nullopt);
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(closed->summary, s2000);
  }
  {
    auto [a, id] = opened("eight");
    // Eight is the most a close accepts, and the session of 0 s still gives every type a line,
    // even where no minutes are left for it.
    std::vector<CloseLine> eight;
    for (const char* t : {"consultation", "drafting", "review", "research", "meeting", "hearing", "admin", "no_charge"})
      eight.push_back(CloseLine{t, {}});
    auto closed = finish_session(run, id, eight, std::nullopt, std::nullopt);
    ASSERT_TRUE(closed.ok()) << describe(closed.error());
    EXPECT_EQ(closed->lines.size(), 8u);
  }
}

// 1000 s at an increment of 15 minutes is two increments, so the hourly charge shows 30 minutes.
// The flat type "admin" counts whole minutes instead, 16.67 rounded up to 17. Each option is
// priced as if it were the only line, so the options are alternatives and not parts of a sum.
TEST_F(SessionCloseTest, PreviewListsActiveTypesWithTheirCharges) {
  set_increment(15);
  add_type("old", "hourly", 100, false);
  auto [a, id] = opened();
  advance(1000);
  auto p = preview_close(run, id);
  ASSERT_TRUE(p.ok()) << describe(p.error());
  EXPECT_EQ(p->ends_at, "2026-03-04T05:22:47Z");
  EXPECT_EQ(p->duration_s, 1000);
  EXPECT_FALSE(p->orphaned);
  EXPECT_EQ(p->currency, "USD");
  EXPECT_EQ(p->billed_minutes, 30);
  EXPECT_EQ(p->increment_minutes, 15);
  ASSERT_EQ(p->options.size(), 8u);  // the seeded active types; "old" is left out
  EXPECT_EQ(p->options[0].revision_type.id, "consultation");
  EXPECT_EQ(p->options[0].charge, (Charge{30, 0}));
  EXPECT_EQ(p->options[6].revision_type.id, "admin");
  EXPECT_EQ(p->options[6].charge, (Charge{17, 0}));
  EXPECT_EQ(preview_close(run, "nope").error(), AppError::not_found("session"));
  // Damages the stored opening time directly. The preview must then name the bad text instead of
  // working out a duration from it. This comes last because the session can't be previewed
  // afterwards.
  ASSERT_TRUE(db.db().execute("UPDATE session SET opened_at = 'garbage'").ok());
  EXPECT_EQ(preview_close(run, id).error(), AppError::validation("bad timestamp garbage"));
}

}  // namespace
}  // namespace quorvel
