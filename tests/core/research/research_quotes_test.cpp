/*
 * Checks the quotes kept under a research item: adding, revising the note, soft removal, and the
 * versions that adding and revising leave behind. Each test starts with one item outside any case
 * and without quotes. Changes are checked on the returned quote, by SQL on the stored rows and in
 * the last event; refused or needless ones must leave equal snapshots. The passage hash is
 * compared with the output of the b3sum program, so that tool must be installed for its test to
 * pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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
using test::repeat;

// The first word `b3sum` prints for the file.
std::string b3sum_of_file(const std::filesystem::path& path) {
  std::string out;
  // The --no-names option makes b3sum print the hash alone. If the shell cannot run it, nothing is
  // read, and the caller's length check fails instead of comparing an empty hash.
  FILE* p = popen(("b3sum --no-names '" + path.string() + "'").c_str(), "r");
  if (!p) return out;
  char buf[128];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

class ResearchQuoteTest : public test::ResearchTest {
 protected:
  ResearchQuoteTest() { item = save(opinion("55")); }
  // Adds under the fixture's item. A failure is recorded but does not stop the test, because a
  // function that returns a value cannot use ASSERT; the caller then gets an empty quote.
  ResearchQuote add(const std::string& passage, const std::string& note,
                    const std::optional<std::string>& opinion_id = std::nullopt) {
    auto r = insert_research_quote(run, item.row.id, passage, note, opinion_id);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
    return r.ok() ? *r : ResearchQuote{};
  }
  ResearchItem item;
};

TEST_F(ResearchQuoteTest, AddStoresTrimmedTextsAFirstRevisionAndThePassageHash) {
  const std::string passage = "El derecho a la privacidad — «amplio»\nañade";
  ResearchQuote q = add("  " + passage + " \n", "  nota  ", "  9001 ");
  EXPECT_EQ(q.quote, passage);
  EXPECT_EQ(q.note, "nota");
  EXPECT_EQ(q.opinion_id, "9001");
  EXPECT_EQ(q.created_at, kFixedTimeText);
  EXPECT_EQ(q.updated_at, kFixedTimeText);
  EXPECT_EQ(q.revision_count, 1);
  EXPECT_EQ(compact_json(record_json(q, kResearchQuoteFields)),
            "{\"id\":\"" + q.id + "\",\"item_id\":\"" + item.row.id + "\",\"opinion_id\":\"9001\",\"quote\":\"" +
                "El derecho a la privacidad — «amplio»\\nañade\",\"note\":\"nota\",\"created_at\":\"" + kFixedTimeText +
                "\",\"updated_at\":\"" + kFixedTimeText + "\",\"revision_count\":1}");
  EXPECT_EQ(query_rows(db.db(), "SELECT session_id || '|' || note || '|' || created_at FROM research_quote_revision"),
            std::vector<std::string>{session + "|nota|" + kFixedTimeText});

  const std::filesystem::path file = db.dir() / "passage.txt";
  // Binary mode keeps the line break as one byte. The temporary stream is closed at the end of
  // this statement, so the file is complete before b3sum reads it.
  std::ofstream(file, std::ios::binary) << passage;
  const std::string hash = b3sum_of_file(file);
  ASSERT_EQ(hash.size(), 64u);
  // The event carries the hash and not the passage. The match shows that the trimmed text is
  // hashed, as the file holds no outer spaces.
  EXPECT_EQ(db.events().back(), "research_quote_added|" + a + "|" + session + "|" + q.id + "|{\"item_id\":\"" +
                                    item.row.id + "\",\"quote_hash\":\"" + hash + "\"}|" + kFixedTimeText);
  EXPECT_EQ(load_research_item(run, item.row.id)->quotes, std::vector<ResearchQuote>{q});
}

struct TextCase {
  const char* name;
  std::string passage;
  std::string note;
  std::optional<std::string> opinion_id;
  const char* outcome;
};

TEST_F(ResearchQuoteTest, TextChecksCountCharacters) {
  // 20000 two-byte letters are 40000 bytes and still pass, so the limit is on characters; one
  // character more fails.
  const TextCase cases[] = {
      {"passage of 20000 two-byte letters", repeat("ñ", 20000), "", std::nullopt, "ok"},
      {"passage of 20001", repeat("a", 20001), "", std::nullopt, "validation: invalid input: text is too long"},
      {"blank passage", " \n\t", "nota", std::nullopt, "validation: invalid input: text is required"},
      {"note of 20000", "p", repeat("ü", 20000), std::nullopt, "ok"},
      {"note of 20001", "p", repeat("ü", 20001), std::nullopt, "validation: invalid input: text is too long"},
      {"opinion id of 40", "p", "", repeat("é", 40), "ok"},
      {"opinion id of 41", "p", "", repeat("é", 41), "validation: invalid input: text is too long"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = db.snapshot();
    auto r = insert_research_quote(run, item.row.id, c.passage, c.note, c.opinion_id);
    EXPECT_EQ(outcome(r), c.outcome);
    if (!r.ok()) {
      EXPECT_EQ(db.snapshot(), before);
    }
  }
  // A blank note becomes an empty text but a blank opinion id becomes null; neither is refused,
  // unlike a blank passage.
  ResearchQuote blank = add("p", "   ", "  ");
  EXPECT_EQ(blank.note, "");
  EXPECT_EQ(blank.opinion_id, std::nullopt);
  EXPECT_EQ(load_quote_revisions(run, blank.id)->front().note, "");
}

TEST_F(ResearchQuoteTest, ReviseWritesOnlyANewNote) {
  ResearchQuote q = add("pasaje", "primera");
  // The note is compared after trimming, so the second spelling is also no change and makes no
  // revision.
  for (const char* same : {"primera", "  primera \n"}) {
    const auto before = db.snapshot();
    auto r = revise_research_quote(run, q.id, same);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(*r, q);
    EXPECT_EQ(db.snapshot(), before);
  }
  db.clock().advance(std::chrono::minutes(5));
  // This context has no session, so the event and the new revision carry none, while the first
  // revision keeps its own.
  auto r = revise_research_quote(db.ctx(), q.id, " segunda ");
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->note, "segunda");
  EXPECT_EQ(r->revision_count, 2);
  EXPECT_EQ(r->updated_at, "2026-03-04T05:11:07Z");
  EXPECT_EQ(r->created_at, kFixedTimeText);
  EXPECT_EQ(db.events().back(), "research_quote_updated|" + a + "|NULL|" + q.id + "|{\"item_id\":\"" + item.row.id +
                                    "\"}|2026-03-04T05:11:07Z");
  auto revisions = load_quote_revisions(run, q.id);
  ASSERT_TRUE(revisions.ok());
  ASSERT_EQ(revisions->size(), 2u);
  // Versions come newest first, so the note now in force leads the list.
  EXPECT_EQ((*revisions)[0].note, "segunda");
  EXPECT_EQ((*revisions)[1].note, "primera");
  EXPECT_EQ(compact_json(record_json((*revisions)[1], kQuoteRevisionFields)),
            "{\"id\":\"" + (*revisions)[1].id + "\",\"note\":\"primera\",\"created_at\":\"" + kFixedTimeText + "\"}");
  EXPECT_EQ(query_rows(db.db(), "SELECT ifnull(session_id, 'null') FROM research_quote_revision ORDER BY created_at"),
            (std::vector<std::string>{session, "null"}));
}

TEST_F(ResearchQuoteTest, RemovalIsSoftAndKeepsTheVersions) {
  ResearchQuote q = add("pasaje", "uno");
  ASSERT_TRUE(revise_research_quote(run, q.id, "dos").ok());
  // Adding and revising both happen at 05:06:07, so the removal at 05:06:10 can be told from
  // updated_at, which does not move.
  db.clock().advance(std::chrono::seconds(3));
  ASSERT_TRUE(remove_research_quote(run, q.id).ok());
  EXPECT_EQ(query_rows(db.db(), "SELECT deleted_at || '|' || updated_at FROM research_quote"),
            std::vector<std::string>{std::string("2026-03-04T05:06:10Z|") + kFixedTimeText});
  EXPECT_EQ(db.events().back(), "research_quote_deleted|" + a + "|" + session + "|" + q.id + "|{\"item_id\":\"" +
                                    item.row.id + "\"}|2026-03-04T05:06:10Z");
  EXPECT_EQ(outcome(remove_research_quote(run, q.id)), "not_found: quote not found");
  EXPECT_EQ(outcome(revise_research_quote(run, q.id, "tres")), "not_found: quote not found");
  // The versions can still be read by the quote's id after its removal; an unknown id gives an
  // empty list, not an error.
  EXPECT_EQ(load_quote_revisions(run, q.id)->size(), 2u);
  EXPECT_TRUE(load_quote_revisions(run, "no-such-quote")->empty());
  EXPECT_TRUE(load_research_item(run, item.row.id)->quotes.empty());
  EXPECT_EQ(get_research_item_row(run, item.row.id)->quote_count, 0);
}

TEST_F(ResearchQuoteTest, FailuresWriteNothing) {
  ResearchQuote q = add("pasaje", "uno");
  const auto before = db.snapshot();
  // Locked comes first, whatever the texts.
  EXPECT_EQ(outcome(insert_research_quote(db.locked(), item.row.id, "", "", std::nullopt)),
            "locked: the database is locked");
  EXPECT_EQ(outcome(revise_research_quote(db.locked(), q.id, repeat("x", 20001))), "locked: the database is locked");
  EXPECT_EQ(outcome(remove_research_quote(db.locked(), q.id)), "locked: the database is locked");
  EXPECT_EQ(outcome(load_quote_revisions(db.locked(), q.id)), "locked: the database is locked");
  EXPECT_EQ(outcome(insert_research_quote(run, "missing", "p", "", std::nullopt)),
            "not_found: research item not found");
  // From here on each change fails when its event is refused. The equal snapshot at the end shows
  // that no quote or revision row is left changed.
  db.break_event_log();
  EXPECT_EQ(outcome(insert_research_quote(run, item.row.id, "p", "", std::nullopt)).rfind("database: ", 0), 0u);
  EXPECT_EQ(outcome(revise_research_quote(run, q.id, "dos")).rfind("database: ", 0), 0u);
  EXPECT_EQ(outcome(remove_research_quote(run, q.id)).rfind("database: ", 0), 0u);
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(ResearchQuoteTest, QuotesOfTheSameSecondComeByIdAndArchivesAreChecked) {
  // Ids made in one second still sort in creation order; rows written directly sort by id.
  exec(
      "INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at) VALUES "
      "('q-b', '" +
      item.row.id + "', 'b', '', '" + kFixedTimeText + "', '" + kFixedTimeText +
      "'), "
      "('q-a', '" +
      item.row.id + "', 'a', '', '" + kFixedTimeText + "', '" + kFixedTimeText + "')");
  // q-b was inserted first, so q-a in front shows sorting by id and not by insertion.
  auto quotes = load_item_quotes(db.db(), item.row.id);
  ASSERT_TRUE(quotes.ok());
  ASSERT_EQ(quotes->size(), 2u);
  EXPECT_EQ((*quotes)[0].id, "q-a");
  // The count comes from the stored revisions, and quotes written directly have none.
  EXPECT_EQ((*quotes)[0].revision_count, 0);
  // Adding a quote also checks the archive of its item, so a deleted archive refuses it even
  // though the item is live.
  exec("UPDATE archive SET deleted_at = '" + std::string(kFixedTimeText) + "' WHERE id = '" + a + "'");
  EXPECT_EQ(outcome(insert_research_quote(run, item.row.id, "p", "", std::nullopt)), "not_found: archive not found");
}

}  // namespace
}  // namespace quorvel
