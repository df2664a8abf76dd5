/*
 * Tests the life of a work session: opening, heartbeat, finding the current one, recovery after a
 * killed run, and the lists. A StoreContext stands for one run, and its open_session is the id
 * that run holds; the database row says whether the session is really open. Much of the behaviour
 * comes from comparing the two: a held open session is the run's own, an open one that is not held
 * is orphaned, and a held one found closed is dropped. Time moves only through advance, so
 * expected timestamps can be exact.
 */
#include "core/work/sessions.h"

#include <gtest/gtest.h>

#include "core/work/session_close.h"
#include "core/work/session_lists.h"
#include "platform/uuid.h"
#include "store/unlock.h"
#include "work_fixture.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

// Adds nothing to the fixture; it gives these tests their own suite name.
class SessionsTest : public test::WorkTest {};

TEST_F(SessionsTest, OpenWritesTheRowAndOneEventAndAnswersTheSameSessionAgain) {
  std::string a = archive("Ana");
  auto first = start_session(run, a);
  ASSERT_TRUE(first.ok()) << describe(first.error());
  const std::string id = first->session.id;
  EXPECT_TRUE(is_uuid_text(id));
  EXPECT_EQ(run.open_session, id);
  // Fields not set here keep their defaults, so the comparison also proves that a new session has
  // no closing data, no lines and no corrections.
  Session expected;
  expected.id = id;
  expected.archive_id = a;
  expected.opened_at = kFixedTimeText;
  expected.last_heartbeat_at = kFixedTimeText;
  EXPECT_EQ(*first, (CurrentSession{expected, "Ana", false}));
  EXPECT_EQ(compact_json(record_json(*first, kCurrentSessionFields)),
            "{\"session\":{\"id\":\"" + id + "\",\"archive_id\":\"" + a +
                "\",\"opened_at\":\"2026-03-04T05:06:07Z\",\"last_heartbeat_at\":\"2026-03-04T05:06:07Z\","
                "\"closed_at\":null,\"close_reason\":null,\"revision_type_id\":null,\"revision_type_name_es\":null,"
                "\"revision_type_name_en\":null,\"pricing\":null,\"rate_cents\":null,\"currency\":null,"
                "\"duration_s\":null,\"billed_minutes\":null,\"amount_cents\":null,\"summary\":null,\"case_id\":null,"
                "\"edit_count\":0,\"lines\":[]},\"archive_name\":\"Ana\",\"orphaned\":false}");
  // Opening the same archive again while its session is held answers that session. The 30 seconds
  // would show in a second event, but none is written.
  advance(30);
  auto again = start_session(run, a);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->session.id, id);
  auto events = db.events();
  ASSERT_EQ(events.size(), 2u);  // archive_created, session_opened
  EXPECT_EQ(events[1], "session_opened|" + a + "|" + id + "|NULL|{}|" + kFixedTimeText);
}

TEST_F(SessionsTest, OpenRefusals) {
  std::string a = archive("Ana"), b = archive("Bea"), gone = archive("Gone");
  // The archive is only marked as deleted; its row stays, yet opening answers the same error as
  // for an unknown id.
  ASSERT_TRUE(db.db().execute("UPDATE archive SET deleted_at = ?1 WHERE id = ?2", kFixedTimeText, gone).ok());
  EXPECT_EQ(start_session(run, "nope").error(), AppError::not_found("archive"));
  EXPECT_EQ(start_session(run, gone).error(), AppError::not_found("archive"));
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM session"), 0);
  std::string on_a = open(run, a);
  auto before = db.snapshot();
  // The held session is on another archive, so the call is refused and run keeps what it held.
  EXPECT_EQ(start_session(run, b).error(), AppError::session_already_open());
  EXPECT_EQ(run.open_session, on_a);
  StoreContext locked = db.locked();
  EXPECT_EQ(start_session(locked, a).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionsTest, FailedOpenLeavesNothingAndNoHeldSession) {
  std::string a = archive("Ana");
  auto before = db.snapshot();
  // With the log broken, the session row cannot stay without its event. The held id must stay
  // empty too, or the run would point to a session that does not exist.
  db.break_event_log();
  EXPECT_EQ(start_session(run, a).error().code(), ErrorCode::database);
  EXPECT_EQ(run.open_session, std::nullopt);
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionsTest, HeldSessionFoundClosedIsForgottenAndANewOneOpens) {
  std::string a = archive("Ana");
  std::string first = open(run, a);
  // Closes the row behind the run's back, so run still holds the id of a closed session. The next
  // open drops that id and starts a new session.
  ASSERT_TRUE(db.db().execute("UPDATE session SET closed_at = opened_at, close_reason = 'user'").ok());
  std::string second = open(run, a);
  EXPECT_NE(second, first);
  EXPECT_EQ(run.open_session, second);
  // A held id without a row is different from a closed one: it is reported as an error, not
  // dropped, even though the second session is still open in the database.
  run.open_session = "missing";
  EXPECT_EQ(start_session(run, a).error(), AppError::not_found("session"));
}

TEST_F(SessionsTest, HeartbeatMovesOnlyThisRunsOpenSession) {
  std::string a = archive("Ana");
  StoreContext none = db.locked();
  EXPECT_TRUE(touch_session(none).ok());  // no session held: nothing, even while locked
  EXPECT_TRUE(touch_session(run).ok());
  std::string id = open(run, a);
  advance(90);
  ASSERT_TRUE(touch_session(run).ok());
  // 90 seconds after the opening at 05:06:07.
  EXPECT_EQ(get_session(run, id)->last_heartbeat_at, "2026-03-04T05:07:37Z");
  // A context without a database counts as locked. This one holds a session, so the heartbeat has
  // something to write and must report the lock.
  StoreContext locked{nullptr, &db.clock(), id};
  EXPECT_EQ(touch_session(locked).error(), AppError::locked());
  auto closed = finish_session(run, id, {CloseLine{"consultation", std::nullopt}}, std::nullopt, std::nullopt);
  ASSERT_TRUE(closed.ok()) << describe(closed.error());
  auto before = db.snapshot();
  // Holds the id of a session that is closed by now. The heartbeat succeeds but must not touch the
  // row, or a closed session would get a later heartbeat.
  StoreContext stale = db.ctx(id);
  advance(60);
  EXPECT_TRUE(touch_session(stale).ok());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(SessionsTest, CurrentSessionPrefersThisRunsThenTheOldest) {
  std::string a = archive("Ana"), b = archive("Bea");
  EXPECT_EQ(*find_open_session(run), std::nullopt);
  // Neither session is held by run, so both are orphans to it, and the one opened first is
  // answered.
  std::string older = db.add_session(a, "2026-03-01T00:00:00Z", true);
  std::string newer = db.add_session(b, "2026-03-02T00:00:00Z", true);
  auto found = find_open_session(run);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->session.id, older);
  EXPECT_EQ((*found)->archive_name, "Ana");
  EXPECT_TRUE((*found)->orphaned);
  // A held session goes before an older one and is not an orphan to the run that holds it.
  StoreContext mine = db.ctx(newer);
  found = find_open_session(mine);
  EXPECT_EQ((*found)->session.id, newer);
  EXPECT_FALSE((*found)->orphaned);
  EXPECT_EQ(find_open_session(db.locked()).error(), AppError::locked());
}

// A session left open by a run that was killed: the next run (its own connection, no held id)
// finds it orphaned, cannot open any archive until it is closed, and closes it as recovered at
// its last heartbeat. Locking is refused only while this run holds an open session.
TEST_F(SessionsTest, OrphanOfAnEarlierRunIsFoundAndRecovered) {
  std::string a = archive("Ana"), b = archive("Bea");
  std::string left = open(run, a);
  advance(600);
  ASSERT_TRUE(touch_session(run).ok());  // last heartbeat 05:16:07
  // lock_vault looks at the application state, not at a StoreContext, so the held id is copied
  // over.
  AppInner first_run;
  first_run.open_session = run.open_session;
  EXPECT_EQ(lock_vault(first_run).error(), AppError::session_already_open());

  // A second connection to the same file, with no held id, plays the next run.
  Database second = test::open_or_fail(db.dir() / "quorvel.db");
  StoreContext next{&second, &db.clock(), std::nullopt};
  // The clock is now at 07:16:07, two hours after the last heartbeat. The session must end at the
  // heartbeat, so this idle time is not billed.
  advance(7200);
  auto found = find_open_session(next);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->session.id, left);
  EXPECT_TRUE((*found)->orphaned);
  // Even the orphan's own archive is refused: the session is not taken over, it has to be closed
  // first.
  EXPECT_EQ(start_session(next, a).error(), AppError::orphan_session_pending());
  EXPECT_EQ(start_session(next, b).error(), AppError::orphan_session_pending());
  auto preview = preview_close(next, left);
  ASSERT_TRUE(preview.ok());
  EXPECT_TRUE(preview->orphaned);
  EXPECT_EQ(preview->ends_at, "2026-03-04T05:16:07Z");
  EXPECT_EQ(preview->duration_s, 600);

  auto closed = finish_session(next, left, {CloseLine{"consultation", std::nullopt}}, std::nullopt, std::nullopt);
  ASSERT_TRUE(closed.ok()) << describe(closed.error());
  EXPECT_EQ(closed->close_reason, "recovered");
  EXPECT_EQ(closed->closed_at, "2026-03-04T05:16:07Z");
  EXPECT_EQ(closed->duration_s, 600);
  // 600 seconds are 10 minutes, billed as 12.
  EXPECT_EQ(closed->billed_minutes, 12);
  EXPECT_EQ(next.open_session, std::nullopt);
  // The event is dated when the recovery took place, 07:16:07, while its payload keeps the time at
  // which the session ended, 05:16:07.
  auto last =
      test::query_rows(second,
                       "SELECT at, json_extract(payload, '$.closed_at') FROM event_log ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(last, (std::vector<std::string>{"2026-03-04T07:16:07Z|2026-03-04T05:16:07Z"}));

  // This run holds no session, so locking is allowed.
  AppInner next_run;
  EXPECT_TRUE(lock_vault(next_run).ok());
  std::string fresh = open(next, b);
  EXPECT_EQ(next.open_session, fresh);
}

TEST_F(SessionsTest, ListShowsOpenAndClosedNewestFirstWithLinesAndCorrections) {
  std::string a = archive("Ana");
  EXPECT_TRUE(list_archive_sessions(run, a)->empty());
  // An unknown archive gives an empty list, not an error.
  EXPECT_TRUE(list_archive_sessions(run, "nope")->empty());
  std::string first = open(run, a);
  advance(60);
  ASSERT_TRUE(finish_session(run, first, {CloseLine{"consultation", std::nullopt}, CloseLine{"admin", std::nullopt}},
                             std::nullopt, std::nullopt)
                  .ok());
  // The revisions are written straight to the table, without any real correction. The count of 3
  // below therefore follows the rows of session_revision.
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(db.db()
                    .execute("INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json) "
                             "VALUES (?1, ?2, ?3, '{}', '{}')",
                             "rev-" + std::to_string(k), first, kFixedTimeText)
                    .ok());
  }
  // Puts the second opening later than the first, so newest first has one clear answer.
  advance(60);
  std::string second = open(run, a);
  auto listed = list_archive_sessions(run, a);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, second);
  EXPECT_TRUE((*listed)[0].lines.empty());
  EXPECT_EQ((*listed)[0].edit_count, 0);
  EXPECT_EQ((*listed)[1].id, first);
  EXPECT_EQ((*listed)[1].edit_count, 3);
  // Lines come back in the order they were given at the close.
  ASSERT_EQ((*listed)[1].lines.size(), 2u);
  EXPECT_EQ((*listed)[1].lines[1].revision_type_id, "admin");
  EXPECT_EQ(list_archive_sessions(db.locked(), a).error(), AppError::locked());
}

TEST_F(SessionsTest, TimestampsAndSessionReads) {
  // An offset is converted to UTC: 07:06:07 at +02:00 is 05:06:07Z, the fixture's start time.
  EXPECT_EQ(parse_timestamp("2026-03-04T07:06:07+02:00").value(), test::fixed_time());
  EXPECT_EQ(parse_timestamp("yesterday").error(), AppError::validation("bad timestamp yesterday"));
  EXPECT_EQ(get_session(run, "nope").error(), AppError::not_found("session"));
  // The id is unknown too, so this shows that the lock is checked before the lookup.
  EXPECT_EQ(get_session(db.locked(), "nope").error(), AppError::locked());
}

}  // namespace
}  // namespace quorvel
