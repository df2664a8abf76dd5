/*
 * Tests corrections to a session that is already closed. amend_session replaces the lines and the
 * summary, amend_session_amounts changes only the amounts, and list_session_revisions reads back
 * the history that both leave. A correction that changes something updates the session, adds a
 * session_revision row with the state before and after, and logs a session_edited event. Snapshots
 * of the database show that refused, failed or empty corrections write nothing. The times in the
 * expected texts follow from the fixture's clock, which the tests move by hand.
 */
#include "core/work/session_edits.h"

#include <gtest/gtest.h>

#include "core/work/session_close.h"
#include "core/work/work_types.h"
#include "work_fixture.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

// Starts each test with a session of archive a that was closed with two lines, and with no session
// held by run; id is that closed session. The types must exist before the close, because its lines
// name them. same() repeats what the close stored, so a test can alter one value and leave the
// rest equal.
class SessionEditsTest : public test::WorkTest {
 protected:
  void SetUp() override {
    add_type("h", "hourly", 12000);
    add_type("f", "flat", 5000);
    a = archive("Ana");
    id = open(run, a);
    // 1900 seconds are 31 min 40 s and are billed as 36 minutes, 18 for each line. The hourly line
    // costs 18 / 60 x 12000 = 3600 cents; the flat line costs its rate of 5000 whatever the time.
    advance(1900);
    auto closed =
        finish_session(run, id, {CloseLine{"h", {}}, CloseLine{"f", {}}}, std::string("trabajo"), std::nullopt);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a session
    // that did not close as expected.
    ASSERT_TRUE(closed.ok()) << describe(closed.error());
    ASSERT_EQ(closed->amount_cents, 3600 + 5000);
  }
  SessionEdit same() { return SessionEdit{{{"h", 18, 3600}, {"f", 18, 5000}}, std::string("trabajo"), std::nullopt}; }
  std::string a, id;
};

// A reason alone is no correction: when the values equal the stored ones, both functions succeed
// and answer the unchanged session, with edit_count still 0.
TEST_F(SessionEditsTest, SameValuesWriteNothing) {
  auto before = db.snapshot();
  SessionEdit e = same();
  e.reason = "no change";
  auto r = amend_session(run, id, e);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->edit_count, 0);
  auto r2 = amend_session_amounts(run, id, {3600, 5000}, std::string("again"));
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(*r2, *r);
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionEditsTest, OneAmountChangedGoldenRevisionAndEvent) {
  SessionEdit e = same();
  e.lines[0].amount_cents = 4000;
  // The reason is trimmed before it is stored, so the revision and the event below both hold it
  // without the spaces.
  e.reason = "  descuento  ";
  // The close was at 05:37:47, so 100 seconds later gives 05:39:27 as the time of the revision and
  // of the event.
  advance(100);
  auto r = amend_session(run, id, e);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->amount_cents, 9000);
  EXPECT_EQ(r->edit_count, 1);
  EXPECT_EQ(r->lines[0].amount_cents, 4000);
  EXPECT_EQ(r->lines[0].billed_minutes, 18);
  EXPECT_EQ(r->closed_at, "2026-03-04T05:37:47Z");  // the close is untouched
  // The state is compared as exact text, so the alphabetical order of the keys counts. The
  // top-level type, pricing and rate are those of the first line, the names of the lines are
  // joined with " + ", and minutes and amount are sums: 18 + 18 = 36 and 3600 + 5000 = 8600.
  const std::string before =
      "{\"amount_cents\":8600,\"billed_minutes\":36,\"lines\":["
      "{\"amount_cents\":3600,\"billed_minutes\":18,\"pricing\":\"hourly\",\"rate_cents\":12000,\"revision_type_id\":\"h\","
      "\"revision_type_name_en\":\"EN h\",\"revision_type_name_es\":\"ES h\"},"
      "{\"amount_cents\":5000,\"billed_minutes\":18,\"pricing\":\"flat\",\"rate_cents\":5000,\"revision_type_id\":\"f\","
      "\"revision_type_name_en\":\"EN f\",\"revision_type_name_es\":\"ES f\"}],"
      "\"pricing\":\"hourly\",\"rate_cents\":12000,\"revision_type_id\":\"h\",\"revision_type_name_en\":\"EN h + EN f\","
      "\"revision_type_name_es\":\"ES h + ES f\",\"summary\":\"trabajo\"}";
  std::string after = before;
  // find gives the first match: 8600 occurs only as the total, and the first 3600 is the amount of
  // line h. The new total is 4000 + 5000 = 9000.
  after.replace(after.find("8600"), 4, "9000");
  after.replace(after.find("3600"), 4, "4000");
  auto revs = test::query_rows(
      db.db(),
      "SELECT session_id, edited_at, editing_session_id, before_json, after_json, reason FROM session_revision");
  EXPECT_EQ(revs, (std::vector<std::string>{id + "|2026-03-04T05:39:27Z|NULL|" + before + "|" + after + "|descuento"}));
  // The third column is the session held while editing, here none; the corrected session stands in
  // the fourth.
  EXPECT_EQ(db.events().back(), "session_edited|" + a + "|NULL|" + id + "|{\"after\":" + after +
                                    ",\"before\":" + before + ",\"reason\":\"descuento\"}|2026-03-04T05:39:27Z");
  auto listed = list_session_revisions(run, id);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(canonical_json((*listed)[0].before), before);
  EXPECT_EQ(canonical_json((*listed)[0].after), after);
  EXPECT_EQ((*listed)[0].reason, "descuento");
  // The history is append-only.
  EXPECT_FALSE(db.db().exec("UPDATE session_revision SET reason = 'x'").ok());
  EXPECT_FALSE(db.db().exec("DELETE FROM session_revision").ok());
}

TEST_F(SessionEditsTest, RevisionsChainNewestFirstAndRecordTheEditingSession) {
  std::string b = archive("Bea");
  // Run now holds a session on another archive while it corrects the closed one.
  std::string on_b = open(run, b);
  ASSERT_TRUE(amend_session_amounts(run, id, {1, 2}, std::nullopt).ok());
  advance(1);
  // same() has the amounts of the close, so this edit also moves 1 and 2 back to 3600 and 5000.
  SessionEdit e = same();
  e.summary.reset();  // clearing the summary alone is a correction
  auto r = amend_session(run, id, e);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->summary, std::nullopt);
  EXPECT_EQ(r->edit_count, 2);
  auto revs = list_session_revisions(run, id);
  ASSERT_EQ(revs->size(), 2u);
  EXPECT_EQ((*revs)[0].after["summary"], Json(nullptr));
  // The state before the newer revision is the state after the older one, so the history can be
  // followed back to the close without gaps.
  EXPECT_EQ((*revs)[0].before, (*revs)[1].after);
  EXPECT_EQ((*revs)[1].reason, std::nullopt);
  EXPECT_EQ(test::query_rows(db.db(), "SELECT DISTINCT editing_session_id FROM session_revision"),
            std::vector<std::string>{on_b});
  // The event log files both corrections under the session held at the time, not under the
  // corrected one.
  EXPECT_EQ(test::query_rows(db.db(), "SELECT session_id FROM event_log WHERE kind = 'session_edited'"),
            (std::vector<std::string>{on_b, on_b}));
  EXPECT_TRUE(list_session_revisions(run, "nope")->empty());
  EXPECT_EQ(list_session_revisions(db.locked(), id).error(), AppError::locked());
}

TEST_F(SessionEditsTest, LinesKeepTheirBilledTypeValuesAndNewTypesTakeTheCurrentOnes) {
  // The type changes after the close. Line h must still show the name and the rate of 12000 it was
  // billed with, while a type new to the session takes its values from the table.
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET name_es = 'Nuevo', rate_cents = 1 WHERE id = 'h'").ok());
  // The type is inactive, yet a correction may use it.
  add_type("gone", "flat", 700, false);
  // Minutes and amounts are stored as given, not worked out from the rate: 60 minutes of h at
  // 12000 stay at 0 cents. The totals become 5 + 60 = 65 minutes and 10 + 0 = 10 cents.
  auto r = amend_session(run, id, SessionEdit{{{"gone", 5, 10}, {"h", 60, 0}}, std::nullopt, std::nullopt});
  ASSERT_TRUE(r.ok()) << describe(r.error());
  ASSERT_EQ(r->lines.size(), 2u);
  EXPECT_EQ(r->lines[0], (SessionLine{"gone", "ES gone", "EN gone", Pricing::flat, 700, 5, 10}));
  EXPECT_EQ(r->lines[1], (SessionLine{"h", "ES h", "EN h", Pricing::hourly, 12000, 60, 0}));
  // The first line now names another type, so the session's own type, pricing and rate follow it.
  EXPECT_EQ(r->revision_type_id, "gone");
  EXPECT_EQ(r->pricing, "flat");
  EXPECT_EQ(r->rate_cents, 700);
  EXPECT_EQ(r->revision_type_name_es, "ES gone + ES h");
  EXPECT_EQ(r->billed_minutes, 65);
  EXPECT_EQ(r->amount_cents, 10);
  EXPECT_EQ(test::query_rows(db.db(),
                             "SELECT position, revision_type_id FROM session_line WHERE session_id = '" + id + "'"),
            (std::vector<std::string>{"1|gone", "2|h"}));
}

TEST_F(SessionEditsTest, LimitsOfLinesAndTexts) {
  std::string r500(500, 'r'), r501(501, 'r'), s2001(2001, 's');
  auto edit = [&](std::vector<LineEdit> lines, std::optional<std::string> reason = std::nullopt,
                  std::optional<std::string> summary = std::string("trabajo")) {
    return SessionEdit{std::move(lines), std::move(summary), std::move(reason)};
  };
  // Nine different types that all exist, so the only rule broken is the limit of eight.
  std::vector<LineEdit> nine;
  for (const char* t :
       {"consultation", "drafting", "review", "research", "meeting", "hearing", "admin", "no_charge", "h"})
    nine.push_back({t, 1, 1});
  struct Case {
    std::string name;
    SessionEdit edit;
    std::optional<AppError> error;  // none: accepted
  };
  // The cases run in turn on the same session, so accepted ones build on each other. The first and
  // the last are accepted, and each differs from what is stored at that point, so each adds a
  // revision.
  const std::vector<Case> cases = {
      {"100000 minutes and 10^10 cents", edit({{"h", 100000, 10'000'000'000}}), {}},
      {"100001 minutes", edit({{"h", 100001, 0}}), AppError::validation("time or amount out of range")},
      {"-1 minutes", edit({{"h", -1, 0}}), AppError::validation("time or amount out of range")},
      {"10^10 + 1 cents", edit({{"h", 0, 10'000'000'001}}), AppError::validation("time or amount out of range")},
      {"negative cents", edit({{"h", 0, -1}}), AppError::validation("time or amount out of range")},
      {"no lines", edit({}), AppError::validation("choose between 1 and 8 types of work")},
      {"nine lines", edit(nine), AppError::validation("choose between 1 and 8 types of work")},
      {"same type twice", edit({{"h", 1, 1}, {"h", 2, 2}}), AppError::validation("a type of work was chosen twice")},
      {"unknown type", edit({{"nope", 1, 1}}), AppError::not_found("revision type")},
      {"reason of 501", edit({{"h", 1, 1}}, r501), AppError::validation("text is too long")},
      {"summary of 2001", edit({{"h", 1, 1}}, std::nullopt, s2001), AppError::validation("text is too long")},
      {"reason of 500", edit({{"h", 2, 2}}, r500), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = db.snapshot();
    auto r = amend_session(run, id, c.edit);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(db.snapshot(), before);
    } else {
      EXPECT_TRUE(r.ok()) << describe(r.error());
    }
  }
  EXPECT_EQ(list_session_revisions(run, id)->front().reason, r500);
  // The third correction after the two accepted cases, hence edit_count 3. A reason made of spaces
  // is trimmed to nothing and stored as none.
  EXPECT_EQ(amend_session(run, id, edit({{"h", 1, 1}}, std::string("   "))).value().edit_count, 3);
  EXPECT_EQ(list_session_revisions(run, id)->front().reason, std::nullopt);
}

TEST_F(SessionEditsTest, AmountRefusalsAndWhichSessionsCanBeEdited) {
  auto before = db.snapshot();
  EXPECT_EQ(amend_session_amounts(run, id, {1}, std::nullopt).error(),
            AppError::validation("one amount per type of work"));
  EXPECT_EQ(amend_session_amounts(run, id, {1, -5}, std::nullopt).error(), AppError::validation("amount out of range"));
  EXPECT_EQ(amend_session_amounts(run, id, {1, 10'000'000'001}, std::nullopt).error(),
            AppError::validation("amount out of range"));
  EXPECT_EQ(amend_session_amounts(run, id, {1, 2}, std::string(501, 'x')).error(),
            AppError::validation("text is too long"));
  EXPECT_EQ(amend_session(run, "nope", same()).error(), AppError::not_found("session"));
  EXPECT_EQ(amend_session_amounts(run, "nope", {1, 2}, std::nullopt).error(), AppError::not_found("session"));
  EXPECT_EQ(amend_session(db.locked(), id, same()).error(), AppError::locked());
  std::string open_one = db.add_session(a, "2026-03-05T00:00:00Z", true);
  EXPECT_EQ(amend_session(run, open_one, same()).error(), AppError::validation("only closed sessions can be edited"));
  // The empty list does not match the lines of a closed session either, but the answer is about
  // the session's state: that is checked before the number of amounts.
  EXPECT_EQ(amend_session_amounts(run, open_one, {}, std::nullopt).error(),
            AppError::validation("only closed sessions can be edited"));
  // A closing time set by hand is not enough: this session never went through finish_session and
  // is still refused.
  ASSERT_TRUE(db.db().exec("UPDATE session SET closed_at = opened_at WHERE closed_at IS NULL").ok());
  EXPECT_EQ(amend_session(run, open_one, same()).error(), AppError::validation("only closed sessions can be edited"));
  // Taken again because the direct writes above changed the database.
  before = db.snapshot();
  // From here the event cannot be written. Both corrections are valid, so they get as far as the
  // log, and the session and its revision must then be undone with it.
  db.break_event_log();
  EXPECT_EQ(amend_session_amounts(run, id, {1, 2}, std::nullopt).error().code(), ErrorCode::database);
  SessionEdit e = same();
  e.lines[0].billed_minutes = 7;
  EXPECT_EQ(amend_session(run, id, e).error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionEditsTest, AmountsKeepEverythingElse) {
  auto r = amend_session_amounts(run, id, {100, 200}, std::string("ajuste"));
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->summary, "trabajo");
  EXPECT_EQ(r->billed_minutes, 36);
  EXPECT_EQ(r->amount_cents, 300);
  EXPECT_EQ(r->lines[1], (SessionLine{"f", "ES f", "EN f", Pricing::flat, 5000, 18, 200}));
  // The comparison stops after seven characters because the generated id follows.
  EXPECT_EQ(compact_json(record_json(list_session_revisions(run, id)->front(), kSessionRevisionFields)).substr(0, 7),
            "{\"id\":\"");
}

}  // namespace
}  // namespace quorvel
