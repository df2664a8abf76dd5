/*
 * Checks moving, copying and soft removal of a saved research item through the answers, the stored
 * rows and the event log. A test starts from a fresh fixture with one item in case-a, makes its
 * change on a controlled clock, then compares the result with SQL reads and the last event. Where
 * nothing may be written, snapshots taken before and after the call must be equal. The event log
 * is broken only at the end of a test, because nothing here mends it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/research/research_item_changes.h"
#include "core/research/research_quotes.h"
#include "research_fixture.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;
using test::outcome;
using test::query_rows;

// One hour after the fixture's fixed time of 05:06:07, so advancing the clock by an hour and
// setting it to this text give the same moment.
constexpr const char* kLaterText = "2026-03-04T06:06:07Z";

// Gives the two calls that answer an item the same return type as removal, so one table can hold
// all three. The item is discarded on success; on failure the error is moved out, since the result
// is not used again.
Status drop(Result<ResearchItem> r) {
  if (!r) return std::move(r).error();
  return ok_status();
}

class ResearchChangeTest : public test::ResearchTest {
 protected:
  // The base constructor has run by now, so the archive, case and session that saving needs exist.
  ResearchChangeTest() { item = save(opinion("77"), case_a); }
  // Answers the first row only; a placeholder text stands for an empty result, so a comparison
  // fails instead of reading a missing row.
  std::string column(const std::string& sql) {
    auto rows = query_rows(db.db(), sql);
    return rows.empty() ? "<none>" : rows.front();
  }
  ResearchItem item;
};

TEST_F(ResearchChangeTest, MoveWritesOnlyWhenTheCaseChanges) {
  // With the clock an hour on, a needless write would show up as a new updated_at in the snapshot.
  db.clock().advance(std::chrono::hours(1));
  for (const std::optional<std::string>& same : {std::optional<std::string>(case_a)}) {
    const auto before = db.snapshot();
    auto r = reassign_research_item(run, item.row.id, same);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(*r, item);
    EXPECT_EQ(db.snapshot(), before);
  }
  auto out = reassign_research_item(run, item.row.id, std::nullopt);
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_EQ(out->row.case_id, std::nullopt);
  EXPECT_EQ(out->row.created_at, kFixedTimeText);
  EXPECT_EQ(column("SELECT updated_at FROM research_item"), kLaterText);
  EXPECT_EQ(db.events().back(), "research_moved|" + a + "|" + session + "|" + item.row.id +
                                    "|{\"from\":\"case-a\",\"to\":null}|" + kLaterText);
  // From no case to no case: nothing.
  const auto before = db.snapshot();
  ASSERT_TRUE(reassign_research_item(db.ctx(), item.row.id, std::nullopt).ok());
  EXPECT_EQ(db.snapshot(), before);
  // Without a session the event carries none.
  ASSERT_TRUE(reassign_research_item(db.ctx(), item.row.id, case_a2).ok());
  EXPECT_EQ(db.events().back(),
            "research_moved|" + a + "|NULL|" + item.row.id + "|{\"from\":null,\"to\":\"case-a2\"}|" + kLaterText);
}

// The failures every change shares: a target in another archive or deleted, a missing item, a
// deleted archive, a locked store, and a refused event that must leave every table as it was.
TEST_F(ResearchChangeTest, FailuresLeaveEveryTableUnchanged) {
  // The quote gives the quote and revision tables rows as well, so a half-done copy or a touched
  // quote would change the snapshot.
  ASSERT_TRUE(insert_research_quote(run, item.row.id, "pasaje", "nota", std::nullopt).ok());
  exec("UPDATE legal_case SET deleted_at = '" + std::string(kFixedTimeText) + "' WHERE id = 'case-a2'");
  using Op = std::function<Status(const StoreContext&, const std::string&, const std::optional<std::string>&)>;
  const std::pair<const char*, Op> ops[] = {
      {"move",
       [](const StoreContext& c, const std::string& id, const std::optional<std::string>& to) -> Status {
         return drop(reassign_research_item(c, id, to));
       }},
      {"copy",
       [](const StoreContext& c, const std::string& id, const std::optional<std::string>& to) -> Status {
         return drop(duplicate_research_item(c, id, to));
       }},
      {"remove",
       [](const StoreContext& c, const std::string& id, const std::optional<std::string>&) -> Status {
         return remove_research_item(c, id);
       }},
  };
  const auto before = db.snapshot();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    const bool moves = std::string(name) != "remove";
    if (moves) {
      EXPECT_EQ(outcome(op(run, item.row.id, case_b)), "validation: invalid input: case belongs to another archive");
      EXPECT_EQ(outcome(op(run, item.row.id, case_a2)), "not_found: case not found");
    }
    EXPECT_EQ(outcome(op(run, "missing", std::nullopt)), "not_found: research item not found");
    EXPECT_EQ(outcome(op(db.locked(), item.row.id, std::nullopt)), "locked: the database is locked");
    EXPECT_EQ(db.snapshot(), before);
  }
  // From here on an event cannot be written. The earlier snapshot still serves as the reference,
  // because the failures above left the tables unchanged.
  db.break_event_log();
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // An empty target makes the move a real change from case-a; moving to case-a would stop before
    // the event and succeed. Only the start of the message is compared, as rfind from position 0
    // gives 0 for a matching prefix.
    EXPECT_EQ(outcome(op(run, item.row.id, std::nullopt)).rfind("database: ", 0), 0u);
    EXPECT_EQ(db.snapshot(), before);
  }
}

TEST_F(ResearchChangeTest, ChangesOfAnItemOfADeletedArchiveFail) {
  // The item row itself stays live, so the errors below come from the check on its archive.
  exec("UPDATE archive SET deleted_at = '" + std::string(kFixedTimeText) + "' WHERE id = '" + a + "'");
  EXPECT_EQ(outcome(reassign_research_item(run, item.row.id, std::nullopt)), "not_found: archive not found");
  EXPECT_EQ(outcome(duplicate_research_item(run, item.row.id, std::nullopt)), "not_found: archive not found");
  EXPECT_EQ(outcome(remove_research_item(run, item.row.id)), "not_found: archive not found");
}

TEST_F(ResearchChangeTest, CopyTakesEveryLiveQuoteWithOneRevisionEach) {
  auto q1 = insert_research_quote(run, item.row.id, "primero", "nota uno", "op-1");
  // The added second puts the first quote at 05:06:07 and the next two at 05:06:08, which fixes
  // their order in the copy.
  db.clock().advance(std::chrono::seconds(1));
  auto q2 = insert_research_quote(run, item.row.id, "segundo", "", std::nullopt);
  auto q3 = insert_research_quote(run, item.row.id, "borrado", "x", std::nullopt);
  ASSERT_TRUE(q1.ok() && q2.ok() && q3.ok());
  // The first quote now has two versions and the third is about to go, so the copy must take the
  // newest note without its history and skip the removed passage.
  ASSERT_TRUE(revise_research_quote(run, q1->id, "nota revisada").ok());
  ASSERT_TRUE(remove_research_quote(run, q3->id).ok());
  db.clock().set(*parse_rfc3339(kLaterText));

  auto copy = duplicate_research_item(run, item.row.id, case_a);  // into its own case
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  EXPECT_NE(copy->row.id, item.row.id);
  EXPECT_EQ(copy->row.case_id, case_a);
  EXPECT_EQ(copy->row.created_at, kLaterText);
  EXPECT_EQ(copy->row.source_id, "77");
  EXPECT_EQ(copy->content, item.content);
  ASSERT_EQ(copy->quotes.size(), 2u);
  EXPECT_EQ(copy->quotes[0].quote, "primero");
  EXPECT_EQ(copy->quotes[0].note, "nota revisada");
  EXPECT_EQ(copy->quotes[0].opinion_id, "op-1");
  EXPECT_EQ(copy->quotes[1].quote, "segundo");
  // The copied quotes start anew: the time of copying, a single revision and the copy as owner,
  // even where the source quote had two versions.
  for (const ResearchQuote& q : copy->quotes) {
    EXPECT_EQ(q.revision_count, 1);
    EXPECT_EQ(q.created_at, kLaterText);
    EXPECT_EQ(q.updated_at, kLaterText);
    EXPECT_EQ(q.item_id, copy->row.id);
    EXPECT_NE(q.id, q1->id);
  }
  EXPECT_EQ(column("SELECT session_id || '|' || updated_at FROM research_item WHERE id = '" + copy->row.id + "'"),
            session + "|" + kLaterText);
  // The copied quotes share one created_at, so q.id decides the order. An empty note leaves two
  // bars side by side in the second expected row.
  EXPECT_EQ(query_rows(db.db(),
                       "SELECT r.session_id || '|' || r.note || '|' || r.created_at FROM "
                       "research_quote_revision r JOIN research_quote q ON q.id = r.quote_id WHERE q.item_id "
                       "= '" +
                           copy->row.id + "' ORDER BY q.created_at, q.id"),
            (std::vector<std::string>{session + "|nota revisada|" + kLaterText, session + "||" + kLaterText}));
  EXPECT_EQ(db.events().back(), "research_copied|" + a + "|" + session + "|" + copy->row.id + "|{\"source\":\"" +
                                    item.row.id + "\",\"to\":\"case-a\"}|" + kLaterText);
  // The source keeps its own quotes and history.
  EXPECT_EQ(load_research_item(run, item.row.id)->quotes.size(), 2u);
  EXPECT_EQ(load_quote_revisions(run, q1->id)->size(), 2u);

  // An item without live quotes, copied as research of the whole archive, without a session.
  ResearchItem bare = save(opinion("88"));
  auto general = duplicate_research_item(db.ctx(), bare.row.id, std::nullopt);
  ASSERT_TRUE(general.ok());
  EXPECT_TRUE(general->quotes.empty());
  EXPECT_EQ(general->row.case_id, std::nullopt);
  // ifnull makes a missing session comparable as text, and it stays distinct from the answer
  // column gives for no row.
  EXPECT_EQ(column("SELECT ifnull(session_id, 'null') FROM research_item WHERE id = '" + general->row.id + "'"),
            "null");
  EXPECT_EQ(db.events().back(), "research_copied|" + a + "|NULL|" + general->row.id + "|{\"source\":\"" + bare.row.id +
                                    "\",\"to\":null}|" + kLaterText);
}

TEST_F(ResearchChangeTest, RemovalIsSoftAndLeavesTheQuotes) {
  auto q = insert_research_quote(run, item.row.id, "pasaje", "", std::nullopt);
  ASSERT_TRUE(q.ok());
  db.clock().set(*parse_rfc3339(kLaterText));
  ASSERT_TRUE(remove_research_item(run, item.row.id).ok());
  // Removal stamps deleted_at with 06:06:07 but does not touch updated_at, which keeps 05:06:07.
  EXPECT_EQ(column("SELECT deleted_at || '|' || updated_at FROM research_item WHERE id = '" + item.row.id + "'"),
            std::string(kLaterText) + "|" + kFixedTimeText);
  EXPECT_EQ(column("SELECT ifnull(deleted_at, 'live') FROM research_quote"), "live");
  EXPECT_EQ(db.events().back(), "research_deleted|" + a + "|" + session + "|" + item.row.id + "|{}|" + kLaterText);
  EXPECT_EQ(outcome(remove_research_item(run, item.row.id)), "not_found: research item not found");
  EXPECT_EQ(outcome(load_research_item(run, item.row.id)), "not_found: research item not found");
  EXPECT_TRUE(load_research_items(run, a, CaseScope{})->empty());
  // Its quotes can no longer be reached.
  EXPECT_EQ(outcome(revise_research_quote(run, q->id, "nueva")), "not_found: research item not found");
  // The empty passage would be refused on its own; the item is looked up before the text is
  // checked.
  EXPECT_EQ(outcome(insert_research_quote(run, item.row.id, "", "", std::nullopt)),
            "not_found: research item not found");
  // Saving the same opinion again makes a new item.
  EXPECT_NE(save(opinion("77"), case_a).row.id, item.row.id);
}

}  // namespace
}  // namespace quorvel
