/*
 * Checks saving, finding and listing research items: what is stored, answered and logged, when a
 * second save finds the first item, which texts and contents are refused, and how lists are
 * ordered and counted. Saves go through the fixture's helper where success is expected, and call
 * save_research_item directly where the error, the context or the archive is under test. Texts are
 * checked late: a bad target is reported first, and an existing live item is answered without
 * looking at them. Tests of limits therefore need a new source id for each save.
 */
#include <gtest/gtest.h>

#include <chrono>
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

class ResearchItemTest : public test::ResearchTest {};

TEST_F(ResearchItemTest, SaveStoresTrimmedTextsTheEventAndAnswersTheItem) {
  NewResearchItem n = opinion("  4242 ", "  Roe v. Wade \n");
  n.citation = " 410 U.S. 113 ";
  // Optional texts that are blank after trimming are stored as null, as if never given.
  n.court = "   ";
  n.court_id = "scotus";
  n.date_filed = "1973-01-22";
  n.url = "/opinion/4242/roe-v-wade/";
  // The keys are added as kind, author, html, but come out sorted as author, html, kind in the
  // record text below.
  n.content["opinions"].push_back(Json{{"kind", "lead"}, {"author", "Blackmun"}, {"html", "<p>Texto</p>"}});
  ResearchItem item = save(n, case_a);

  EXPECT_EQ(item.row.source_id, "4242");
  EXPECT_EQ(item.row.title, "Roe v. Wade");
  EXPECT_EQ(item.row.citation, "410 U.S. 113");
  EXPECT_EQ(item.row.court, std::nullopt);
  EXPECT_EQ(item.row.docket_number, std::nullopt);
  EXPECT_EQ(item.row.created_at, kFixedTimeText);
  EXPECT_EQ(item.content, n.content);
  EXPECT_TRUE(item.quotes.empty());
  EXPECT_EQ(query_rows(db.db(), "SELECT session_id || '|' || content_json || '|' || updated_at FROM research_item"),
            std::vector<std::string>{session + "|" + canonical_json(n.content) + "|" + kFixedTimeText});
  EXPECT_EQ(db.events().back(), "research_saved|" + a + "|" + session + "|" + item.row.id +
                                    "|{\"case_id\":\"case-a\",\"kind\":\"opinion\",\"source\":\"courtlistener\","
                                    "\"source_id\":\"4242\"}|" +
                                    kFixedTimeText);
  // The record follows the order of its field list, and unset fields appear as null instead of
  // being left out.
  EXPECT_EQ(compact_json(record_json(item, kResearchItemFields)),
            "{\"id\":\"" + item.row.id + "\",\"archive_id\":\"" + a +
                "\",\"case_id\":\"case-a\",\"kind\":\"opinion\",\"source\":\"courtlistener\",\"source_id\":\"4242\","
                "\"title\":\"Roe v. Wade\",\"citation\":\"410 U.S. 113\",\"court\":null,\"court_id\":\"scotus\","
                "\"date_filed\":\"1973-01-22\",\"docket_number\":null,\"url\":\"/opinion/4242/roe-v-wade/\","
                "\"created_at\":\"" +
                std::string(kFixedTimeText) +
                "\",\"quote_count\":0,\"content\":{\"opinions\":[{\"author\":\"Blackmun\",\"html\":\"<p>Texto</p>\","
                "\"kind\":\"lead\"}]},\"quotes\":[]}");
  EXPECT_EQ(compact_json(record_json(item.row, kResearchItemSummaryFields)).find("content"), std::string::npos);
}

// One pair of saves. The first is an opinion with source id 1 in the first archive; the fields say
// how the second differs and whether it should get the same item back.
struct KeyCase {
  const char* name;
  const char* first_case;   // null: no case
  const char* second_case;  // null: no case
  ResearchKind second_kind;
  const char* second_source;
  bool delete_first;
  bool other_archive;
  bool same_item;
};

// The de-duplication key: archive, case (none matches only none), kind and source id of a live item.
TEST_F(ResearchItemTest, SavingAgainFindsTheLiveItemOfTheSameKey) {
  // After the first two rows, each one changes a single part of the key, or removes the first
  // item, and expects a new item.
  const KeyCase cases[] = {
      {"same archive and case", "case-a", "case-a", ResearchKind::opinion, "1", false, false, true},
      {"no case on both", nullptr, nullptr, ResearchKind::opinion, "1", false, false, true},
      {"case, then none", "case-a", nullptr, ResearchKind::opinion, "1", false, false, false},
      {"none, then a case", nullptr, "case-a", ResearchKind::opinion, "1", false, false, false},
      {"another case", "case-a", "case-a2", ResearchKind::opinion, "1", false, false, false},
      {"another kind", "case-a", "case-a", ResearchKind::docket, "1", false, false, false},
      {"another source id", "case-a", "case-a", ResearchKind::opinion, "2", false, false, false},
      {"first removed", "case-a", "case-a", ResearchKind::opinion, "1", true, false, false},
      {"another archive", nullptr, nullptr, ResearchKind::opinion, "1", false, true, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own source ids: earlier rows never match.
    const std::string prefix = std::string(c.name) + "-";
    // A std::string must not be built from a null pointer, so null becomes an empty optional
    // first.
    auto opt = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    // The longest name has 21 characters, so the source id with its prefix reaches 23 and stays
    // under the limit of 40.
    ResearchItem first = save(opinion(prefix + "1"), opt(c.first_case));
    if (c.delete_first) {
      ASSERT_TRUE(remove_research_item(run, first.row.id).ok());
    }
    // Counted after the removal, which logs an event of its own.
    const size_t events = event_count();
    NewResearchItem again = opinion(prefix + c.second_source, "Otro título");
    again.kind = c.second_kind;
    again.citation = repeat("c", 501);  // not checked when the item exists
    if (c.same_item) {
      auto found = save_research_item(run, a, opt(c.second_case), again);
      ASSERT_TRUE(found.ok()) << describe(found.error());
      EXPECT_EQ(found->row.id, first.row.id);
      // The stored title wins: a repeated save does not overwrite the item with the new texts.
      EXPECT_EQ(found->row.title, "Roe v. Wade");
      EXPECT_EQ(event_count(), events);
    } else {
      // A new item is checked in full, and 501 characters would exceed the citation limit of 500.
      again.citation.reset();
      // The other-archive row uses no case on either side, because a case of the first archive
      // would be refused for the second.
      auto made = save_research_item(run, c.other_archive ? b : a, opt(c.second_case), again);
      ASSERT_TRUE(made.ok()) << describe(made.error());
      EXPECT_NE(made->row.id, first.row.id);
      EXPECT_EQ(event_count(), events + 1);
    }
  }
}

struct LimitCase {
  const char* field;
  size_t chars;
  bool accepted;
};

// Limits count characters: every text is made of two-byte letters.
TEST_F(ResearchItemTest, CharacterLimitsAtTheirBoundaries) {
  // Each field is tried at its limit and one above it: a title of 1000 characters passes and one
  // of 1001 fails.
  const LimitCase cases[] = {
      {"source_id", 40, true},      {"source_id", 41, false},      {"title", 1000, true},    {"title", 1001, false},
      {"citation", 500, true},      {"citation", 501, false},      {"court", 300, true},     {"court", 301, false},
      {"court_id", 40, true},       {"court_id", 41, false},       {"date_filed", 40, true}, {"date_filed", 41, false},
      {"docket_number", 200, true}, {"docket_number", 201, false}, {"url", 500, true},       {"url", 501, false},
  };
  int serial = 0;
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.chars));
    // 40 of these letters make 80 bytes, so a limit that counted bytes would refuse the accepted
    // rows.
    const std::string text = repeat("é", c.chars);
    // The ids src-1, src-2 and so on keep the saves apart. With a repeated id the save would find
    // the earlier item and skip the length checks.
    NewResearchItem n = opinion("src-" + std::to_string(++serial));
    const std::string f = c.field;
    if (f == "source_id") n.source_id = text;
    if (f == "title") n.title = text;
    if (f == "citation") n.citation = text;
    if (f == "court") n.court = text;
    if (f == "court_id") n.court_id = text;
    if (f == "date_filed") n.date_filed = text;
    if (f == "docket_number") n.docket_number = text;
    if (f == "url") n.url = text;
    const auto before = db.snapshot();
    auto r = save_research_item(run, a, std::nullopt, n);
    if (c.accepted) {
      EXPECT_EQ(outcome(r), "ok");
    } else {
      EXPECT_EQ(outcome(r), "validation: invalid input: text is too long");
      EXPECT_EQ(db.snapshot(), before);
    }
  }
  // Trimming also removes the no-break space U+00A0, so this title counts as blank.
  NewResearchItem blank = opinion("blank", " \t\u00a0\n");
  EXPECT_EQ(outcome(save_research_item(run, a, std::nullopt, blank)), "validation: invalid input: text is required");
  NewResearchItem no_source = opinion("   ");
  EXPECT_EQ(outcome(save_research_item(run, a, std::nullopt, no_source)),
            "validation: invalid input: text is required");
}

TEST_F(ResearchItemTest, ContentSizeAndNestingLimits) {
  // A JSON string of n bytes in all: its quotes and n - 2 letters.
  auto sized = [](size_t n) { return Json(std::string(n - 2, 'x')); };
  NewResearchItem exact = opinion("exact");
  // The limit is inclusive: content of exactly kResearchContentMaxBytes passes and one byte more
  // fails.
  exact.content = sized(kResearchContentMaxBytes);
  EXPECT_EQ(outcome(save_research_item(run, a, std::nullopt, exact)), "ok");
  NewResearchItem over = opinion("over");
  over.content = sized(kResearchContentMaxBytes + 1);
  EXPECT_EQ(outcome(save_research_item(run, a, std::nullopt, over)), "validation: invalid input: content is too large");

  // As deep as the reader reads back, and one level more.
  auto nested = [](int levels) {
    // One level is an empty array and each pass wraps it once more, so three levels give [[[]]].
    Json v = Json::array();
    for (int i = 1; i < levels; ++i) v = Json::array({std::move(v)});
    return v;
  };
  NewResearchItem deep = opinion("deep");
  deep.content = Json::object();
  // The enclosing object counts as a level, so this content reaches kJsonMaxDepth exactly; the
  // deeper one below passes it by one.
  deep.content["hit"] = nested(kJsonMaxDepth - 1);
  ResearchItem kept = save(deep);
  EXPECT_EQ(kept.content, deep.content);
  NewResearchItem deeper = opinion("deeper");
  deeper.content = Json::object();
  deeper.content["hit"] = nested(kJsonMaxDepth);
  const auto before = db.snapshot();
  EXPECT_EQ(outcome(save_research_item(run, a, std::nullopt, deeper)),
            "validation: invalid input: content is too deeply nested");
  EXPECT_EQ(db.snapshot(), before);

  // Stored text far deeper than that (as another computer might send it) reads as null.
  const std::string id = kept.row.id;
  // Writing the row directly bypasses the checks of a save, which would refuse this nesting.
  exec("UPDATE research_item SET content_json = '" + std::string(200000, '[') + std::string(200000, ']') +
       "' WHERE id = '" + id + "'");
  auto loaded = load_research_item(run, id);
  // Loading does not fail on content it cannot read: the rest of the item is still answered and
  // only the content becomes null.
  ASSERT_TRUE(loaded.ok()) << describe(loaded.error());
  EXPECT_TRUE(loaded->content.is_null());
  EXPECT_NE(compact_json(record_json(*loaded, kResearchItemFields)).find("\"content\":null"), std::string::npos);
  exec("UPDATE research_item SET content_json = '{\"opinions\":' WHERE id = '" + id + "'");
  EXPECT_TRUE(load_research_item(run, id)->content.is_null());
}

TEST_F(ResearchItemTest, TargetChecksComeBeforeTheTexts) {
  // The blank title would be refused as well, so the errors below show which check runs first.
  NewResearchItem bad = opinion("1", "   ");
  EXPECT_EQ(outcome(save_research_item(run, a, "case-b", bad)),
            "validation: invalid input: case belongs to another archive");
  EXPECT_EQ(outcome(save_research_item(run, a, "missing", bad)), "not_found: case not found");
  EXPECT_EQ(outcome(save_research_item(run, "missing", std::nullopt, bad)), "not_found: archive not found");
  EXPECT_EQ(outcome(save_research_item(db.locked(), a, std::nullopt, opinion("1"))), "locked: the database is locked");

  // check_save_target makes the same checks on archive and case, but takes no item and logs
  // nothing.
  EXPECT_EQ(outcome(check_save_target(run, a, case_a)), "ok");
  EXPECT_EQ(outcome(check_save_target(run, a, std::nullopt)), "ok");
  EXPECT_EQ(outcome(check_save_target(run, a, case_b)), "validation: invalid input: case belongs to another archive");
  EXPECT_EQ(outcome(check_save_target(db.locked(), a, std::nullopt)), "locked: the database is locked");
  exec("UPDATE legal_case SET deleted_at = '" + std::string(kFixedTimeText) + "' WHERE id = 'case-a2'");
  EXPECT_EQ(outcome(check_save_target(run, a, case_a2)), "not_found: case not found");
  exec("UPDATE archive SET deleted_at = '" + std::string(kFixedTimeText) + "' WHERE id = '" + b + "'");
  EXPECT_EQ(outcome(check_save_target(run, b, std::nullopt)), "not_found: archive not found");
  // None of the calls above saved or logged anything, and the direct SQL does not log either.
  EXPECT_EQ(event_count(), 2u);  // the two archive_created
}

// No session is needed; this run's session is recorded only when it is on the item's archive.
TEST_F(ResearchItemTest, SessionIdOnlyFromThisRunsSessionOnTheArchive) {
  const std::string other = db.add_session(b, kFixedTimeText, true);
  struct Case {
    const char* name;
    StoreContext ctx;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"on the archive", db.ctx(session), session},
      {"none", db.ctx(), std::nullopt},
      {"on another archive", db.ctx(other), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name doubles as the source id, so each round makes a new item with its own event.
    auto r = save_research_item(c.ctx, a, std::nullopt, opinion(c.name));
    ASSERT_TRUE(r.ok()) << describe(r.error());
    // An empty text stands for no session here, matching what ifnull answers in the SQL.
    const std::string sid = c.expected.value_or("");
    EXPECT_EQ(query_rows(db.db(), "SELECT ifnull(session_id, '') FROM research_item WHERE id = '" + r->row.id + "'"),
              std::vector<std::string>{sid});
    EXPECT_EQ(query_rows(db.db(), "SELECT ifnull(session_id, '') FROM event_log ORDER BY seq DESC LIMIT 1"),
              std::vector<std::string>{sid});
  }
}

TEST_F(ResearchItemTest, ListsByScopeNewestFirstWithLiveQuoteCounts) {
  ResearchItem general = save(opinion("g"));
  // The general item is at 05:06:07 and the next three share 05:06:08, so the order among those
  // three rests on the id.
  db.clock().advance(std::chrono::seconds(1));
  ResearchItem in_a = save(opinion("x"), case_a);
  ResearchItem in_a_same_second = save(opinion("y"), case_a);
  ResearchItem removed = save(opinion("z"), case_a);
  ASSERT_TRUE(remove_research_item(run, removed.row.id).ok());
  ASSERT_TRUE(insert_research_quote(run, in_a.row.id, "uno", "", std::nullopt).ok());
  auto gone = insert_research_quote(run, in_a.row.id, "dos", "", std::nullopt);
  ASSERT_TRUE(gone.ok());
  ASSERT_TRUE(remove_research_quote(run, gone->id).ok());

  auto ids = [&](const std::string& filter) {
    std::vector<std::string> out;
    auto rows = load_research_items(run, a, parse_case_scope(filter));
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // answers a list.
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  };
  // Newest first, and within one second the later id first: y, x, then g.
  const std::vector<std::string> everything{in_a_same_second.row.id, in_a.row.id, general.row.id};
  EXPECT_EQ(ids(""), everything);
  EXPECT_EQ(ids("all"), everything);
  EXPECT_EQ(ids("general"), std::vector<std::string>{general.row.id});
  EXPECT_EQ(ids(case_a), (std::vector<std::string>{in_a_same_second.row.id, in_a.row.id}));
  // The filter words are matched exactly. ALL is taken as a case id, and no item is in such a
  // case.
  EXPECT_TRUE(ids("ALL").empty());
  // An unknown archive gives an empty list, not an error, while a locked store is an error.
  EXPECT_TRUE(load_research_items(run, "no-such-archive", CaseScope{})->empty());
  EXPECT_EQ(get_research_item_row(run, in_a.row.id)->quote_count, 1);
  EXPECT_EQ(load_research_items(run, a, CaseScope{})->at(1).quote_count, 1);
  EXPECT_EQ(outcome(load_research_items(db.locked(), a, CaseScope{})), "locked: the database is locked");
  EXPECT_EQ(outcome(get_research_item_row(run, removed.row.id)), "not_found: research item not found");
}

}  // namespace
}  // namespace quorvel
