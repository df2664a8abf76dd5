// Saving opinion and docket hits through the commands against the case-law stand-in.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "core/archives/archives.h"
#include "research/research_world.h"
#include "research/saved_hits.h"

namespace quorvel::test {
namespace {

// Gives each test one archive to save into and a second one that owns a case of its own, for the
// checks on cases belonging to another archive.
class SaveCommandsTest : public ::testing::Test {
 protected:
  SaveCommandsTest() {
    auto guard = w_.state->lock();
    guard->clock = std::make_shared<SystemClock>();
    // The context points into the locked state, at its database and clock, so it is used only
    // while guard is held.
    auto made = insert_archive(StoreContext{&guard->unlocked->db, guard->clock.get(), std::nullopt},
                               ArchiveInput{ArchiveKind::person, "Ana", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok());
    archive_ = made->archive.id;
    auto other = insert_archive(StoreContext{&guard->unlocked->db, guard->clock.get(), std::nullopt},
                                ArchiveInput{ArchiveKind::person, "Bea", std::nullopt, std::nullopt, std::nullopt});
    other_archive_ = other->archive.id;
    // case-a belongs to the fixture's own archive and case-b to the other one. Plain SQL is enough
    // because only the ids and the owning archive matter to these tests.
    for (const auto& [id, arch] : {std::pair{"case-a", archive_}, std::pair{"case-b", other_archive_}})
      EXPECT_TRUE(guard->unlocked->db
                      .exec(std::string("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, "
                                        "updated_at) VALUES ('") +
                            id + "', '" + arch + "', 1, 'Case', '2026-03-04', 'x', 'x')")
                      .ok());
  }

  // Carries values that saving has to treat with care: an id with leading zeros, a padded name, a
  // negative count, a url on another host, a snippet with markup and an unknown member. The
  // opinion references are numbered from "1" up to the count asked for.
  static Json opinion_hit(size_t opinions) {
    Json refs = Json::array();
    for (size_t i = 1; i <= opinions; ++i)
      refs.push_back({{"id", std::to_string(i)}, {"kind", "ref-kind"}, {"pdf_path", nullptr}});
    return {{"cluster_id", "0042"},
            {"case_name", "  Roe v. Wade "},
            {"court", "Supreme Court"},
            {"court_id", "scotus"},
            {"court_citation", nullptr},
            {"date_filed", "1973-01-22"},
            {"citations", {"410 U.S. 113", "93 S. Ct. 705"}},
            {"cite_count", -3},
            {"status", "Published"},
            {"url", "https://evil.example/x"},
            {"snippet", "<mark>Roe</mark>"},
            {"opinions", refs},
            {"extra", 1}};
  }
  // The reply has only a type and plain text, so the saved html must be built from the text.
  void serve_opinion(const std::string& id, const std::string& type) {
    w_.public_.on_json(ResearchWorld::public_path("opinions/" + id + "/"),
                       R"({"type":")" + type + R"(","plain_text":"text )" + id + R"("})");
  }
  // case_id is pasted in as raw JSON: pass null, or a string with its own quotes, such as
  // "case-a".
  RecordedCall::Answer save_opinion(const Json& hit, const std::string& case_id = "null") {
    return w_.call("research_save_opinion",
                   R"({"archiveId":")" + archive_ + R"(","caseId":)" + case_id + R"(,"hit":)" + hit.dump() + "}");
  }
  // Filings are numbered from 1 and the even ones are available. The fields left out of each
  // filing let a test see what the saved snapshot puts in their place.
  static Json docket_hit(size_t filings) {
    Json docs = Json::array();
    for (size_t i = 1; i <= filings; ++i)
      docs.push_back(
          {{"id", std::to_string(i)}, {"description", "Filing"}, {"available", i % 2 == 0}, {"page_count", nullptr}});
    return {{"docket_id", "77"}, {"case_name", "Doe v. Smith"},      {"court", "D. Mass."},
            {"court_id", "mad"}, {"url", "/docket/77/doe-v-smith/"}, {"documents", docs},
            {"more_docs", true}};
  }
  // An empty archive argument stands for the fixture's own archive.
  RecordedCall::Answer save_docket(const Json& hit, const std::string& archive = "") {
    return w_.call("research_save_docket",
                   R"({"archiveId":")" + (archive.empty() ? archive_ : archive) + R"(","hit":)" + hit.dump() + "}");
  }
  // Works on error objects only. An argument fault is a bare JSON string, on which value() throws,
  // so tests of such faults look at the JSON directly.
  static std::string error_code(const RecordedCall::Answer& a) { return Json::parse(a.json).value("code", ""); }
  static std::string error_message(const RecordedCall::Answer& a) { return Json::parse(a.json).value("message", ""); }
  // Counts the rows of all archives and cases together, so it also shows items saved in the wrong
  // place.
  int64_t items() {
    auto guard = w_.state->lock();
    return guard->unlocked->db.query_int("SELECT count(*) FROM research_item").value();
  }

  ResearchWorld w_;
  std::string archive_, other_archive_;
};

TEST(SavedHits, StrictReadersTakeObjectsAndArraysAndRefuseLooseValues) {
  const Json ref = {{"id", "5"}, {"kind", "010combined"}, {"pdf_path", nullptr}};
  // Leaves out the optional members, among them court_citation, and uses the largest signed 64-bit
  // count, which must come through exactly.
  const Json object = {{"cluster_id", "1"}, {"case_name", "A"},           {"court", "C"},
                       {"court_id", "c"},   {"citations", Json::array()}, {"cite_count", 9223372036854775807LL},
                       {"snippet", ""},     {"opinions", {ref}}};
  auto read = read_opinion_hit(object);
  ASSERT_TRUE(read.value) << read.reason;
  EXPECT_EQ(read.value->cite_count, INT64_MAX);
  EXPECT_EQ(read.value->court_citation, std::nullopt);
  // The same hit by position: the array has fourteen places, and null stands where the object
  // leaves a member out. The innermost list has three elements, so the JSON library makes it an
  // array and not a key and value pair.
  const Json array = {"1",
                      "A",
                      "C",
                      "c",
                      nullptr,
                      nullptr,
                      nullptr,
                      Json::array(),
                      9223372036854775807LL,
                      nullptr,
                      nullptr,
                      nullptr,
                      "",
                      {{"5", "010combined", nullptr}}};
  auto from_array = read_opinion_hit(array);
  ASSERT_TRUE(from_array.value) << from_array.reason;
  // Both forms must read to the same value, so the code after the reader need not know which one
  // arrived.
  EXPECT_EQ(*from_array.value, *read.value);

  // Changes one member of a fresh copy of the valid object and tells whether it is still accepted.
  // A discarded value stands for removing the member.
  auto with = [&](const char* member, Json v) {
    Json o = object;
    if (v.is_discarded()) o.erase(member);
    else o[member] = std::move(v);
    return read_opinion_hit(o).value.has_value();
  };
  EXPECT_FALSE(with("cluster_id", 1));
  EXPECT_FALSE(with("cluster_id", Json(Json::value_t::discarded)));
  EXPECT_FALSE(with("court_citation", 5));
  EXPECT_TRUE(with("court_citation", "1 U.S. 1"));
  // A count must be written as an integer: 1.0 and 1e3 are refused although their values are
  // whole.
  EXPECT_FALSE(with("cite_count", 1.0));
  EXPECT_FALSE(with("cite_count", 1e3));
  // This is one more than INT64_MAX, so it is refused and not wrapped to a negative number.
  EXPECT_FALSE(with("cite_count", Json::parse("9223372036854775808")));
  EXPECT_TRUE(with("cite_count", -1));
  EXPECT_FALSE(with("citations", {1}));
  // The braces build an array holding one object with an id but no kind, which shows that the
  // nested references are checked as strictly as the hit itself.
  EXPECT_FALSE(with("opinions", {{{"id", "5"}}}));
  EXPECT_FALSE(with("opinions", {{{"id", 5}, {"kind", "k"}}}));
  // An array that ends early is refused; the missing places are not filled with defaults.
  EXPECT_FALSE(read_opinion_hit(Json::array({"1", "A"})).value);
  EXPECT_FALSE(read_opinion_hit("hit").value);

  const Json doc = {{"id", "1"}, {"description", "d"}, {"available", false}};
  const Json docket = {{"docket_id", "1"}, {"case_name", "A"},   {"court", "C"},
                       {"court_id", "c"},  {"documents", {doc}}, {"more_docs", false}};
  ASSERT_TRUE(read_docket_hit(docket).value);
  // Both members are required: a missing list is not read as empty, nor a missing flag as false.
  for (const char* gone : {"more_docs", "documents"}) {
    Json d = docket;
    d.erase(gone);
    EXPECT_FALSE(read_docket_hit(d).value) << gone;
  }
  Json s = docket;
  s["more_docs"] = "true";
  EXPECT_FALSE(read_docket_hit(s).value);
  for (const char* gone : {"available", "description"}) {
    Json d = docket;
    d["documents"][0].erase(gone);
    EXPECT_FALSE(read_docket_hit(d).value) << gone;
  }
  Json pages = docket;
  pages["documents"][0]["page_count"] = 12.5;
  EXPECT_FALSE(read_docket_hit(pages).value);
  // Only the type is checked, not the range: 12.5 is refused, while -2 is accepted and kept.
  pages["documents"][0]["page_count"] = -2;
  EXPECT_EQ(read_docket_hit(pages).value->documents[0].page_count, -2);
}

TEST_F(SaveCommandsTest, AnOpinionHitIsSavedInBothFormsWithItsSnapshotInNameOrder) {
  w_.set_token("tok");
  // An empty type makes the saved opinion keep the kind from the hit, here "ref-kind". The second
  // one answers "020lead", which replaces it.
  serve_opinion("1", "");
  serve_opinion("2", "020lead");
  auto saved = save_opinion(opinion_hit(2));
  ASSERT_TRUE(saved.ok) << saved.json;
  auto item = Json::parse(saved.json);
  EXPECT_EQ(item["source_id"], "0042");
  // The row gets the trimmed name, while the snapshot below keeps the spaces as they came.
  EXPECT_EQ(item["title"], "Roe v. Wade");
  EXPECT_EQ(item["citation"], "410 U.S. 113; 93 S. Ct. 705");
  // The address on another host is dropped from the row, although the snapshot still records it.
  EXPECT_EQ(item["url"], nullptr);
  EXPECT_EQ(item["kind"], "opinion");
  {
    // The block ends the statement and the lock before the next save, which needs the state
    // itself.
    auto guard = w_.state->lock();
    auto st = guard->unlocked->db.prepare("SELECT content_json FROM research_item");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(st->step().value());
    const std::string stored = st->required_text(0).value();
    // Compared as text, because the order of members is part of the check. The unknown member is
    // gone, the missing docket_number and judge are written as null, and the snippet is emptied.
    EXPECT_EQ(
        stored,
        R"({"hit":{"case_name":"  Roe v. Wade ","citations":["410 U.S. 113","93 S. Ct. 705"],"cite_count":-3,)"
        R"("cluster_id":"0042","court":"Supreme Court","court_citation":null,"court_id":"scotus",)"
        R"("date_filed":"1973-01-22","docket_number":null,"judge":null,"opinions":[)"
        R"({"id":"1","kind":"ref-kind","pdf_path":null},{"id":"2","kind":"ref-kind","pdf_path":null}],)"
        R"("snippet":"","status":"Published","url":"https://evil.example/x"},"opinions":[)"
        R"({"author":null,"html":"<pre class=\"op-plain\">text 1</pre>","id":"1","kind":"ref-kind","pdf_path":null},)"
        R"({"author":null,"html":"<pre class=\"op-plain\">text 2</pre>","id":"2","kind":"020lead","pdf_path":null}]})");
  }

  // The array form of the same hit, into the same place: the first item, nothing fetched anew.
  const Json h = opinion_hit(2);
  Json refs = Json::array();
  // Three values in braces become an array, which gives each reference its positional form.
  for (const auto& r : h["opinions"]) refs.push_back({r["id"], r["kind"], r["pdf_path"]});
  const Json as_array = {h["cluster_id"],
                         h["case_name"],
                         h["court"],
                         h["court_id"],
                         h["court_citation"],
                         h["date_filed"],
                         nullptr,
                         h["citations"],
                         h["cite_count"],
                         h["status"],
                         nullptr,
                         h["url"],
                         h["snippet"],
                         refs};
  auto again = save_opinion(as_array);
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(Json::parse(again.json)["id"], item["id"]);
  EXPECT_EQ(items(), 1);
  // One request after two saves: the repeated save did not ask the service again.
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("opinions/1/")), 1u);

  // Another case of the archive is another item.
  auto in_case = save_opinion(opinion_hit(2), R"("case-a")");
  ASSERT_TRUE(in_case.ok) << in_case.json;
  EXPECT_NE(Json::parse(in_case.json)["id"], item["id"]);
  EXPECT_EQ(items(), 2);
}

TEST_F(SaveCommandsTest, RefusalsComeBeforeAnyRequestAndStoreNothing) {
  w_.set_token("tok");
  for (int i = 1; i <= 13; ++i) serve_opinion(std::to_string(i), "k");
  // The archive does not exist either, so this answer shows that the number of opinions is checked
  // before the archive is looked up.
  auto thirteen = w_.call("research_save_opinion", R"({"archiveId":"no-such","hit":)" + opinion_hit(13).dump() + "}");
  EXPECT_EQ(error_message(thirteen), "invalid input: too many opinions");
  Json spaced = opinion_hit(1);
  // The id is not trimmed: "42 " is refused, whereas "0042" is accepted with its zeros.
  spaced["cluster_id"] = "42 ";
  EXPECT_EQ(error_message(save_opinion(spaced)), "invalid input: invalid id");
  EXPECT_EQ(error_message(save_opinion(opinion_hit(1), R"("case-b")")),
            "invalid input: case belongs to another archive");
  // An empty caseId is looked up like any other id and not taken as null, so no case is found.
  EXPECT_EQ(error_code(save_opinion(opinion_hit(1), R"("")")), "not_found");
  // The opinions were ready to be served, so an empty log shows that the refusals came from the
  // checks and not from a failed fetch.
  EXPECT_TRUE(w_.public_.log().empty());
  EXPECT_EQ(items(), 0);

  // Twelve is the limit itself. The waits between so many fetches cost no real time, since nothing
  // holds the fake sleeper.
  auto twelve = save_opinion(opinion_hit(12));
  ASSERT_TRUE(twelve.ok) << twelve.json;
  EXPECT_EQ(Json::parse(twelve.json)["content"]["opinions"].size(), 12u);

  // A failing opinion fails the save; the ones before it stay cached.
  Json failing = opinion_hit(3);
  // A new cluster id keeps this from matching the item just saved, which would be returned without
  // fetching anything.
  failing["cluster_id"] = "43";
  failing["opinions"][2]["id"] = "999";
  EXPECT_EQ(error_code(save_opinion(failing)), "not_found");
  // Still the one item from before: the opinions that did arrive are not stored as a partial item.
  EXPECT_EQ(items(), 1);

  Json bad_arg = opinion_hit(1);
  bad_arg["cite_count"] = 1.5;
  // The count is refused while the arguments are read, so the answer is a bare string and not an
  // error object.
  auto refused = save_opinion(bad_arg);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(Json::parse(refused.json).is_string()) << refused.json;
}

TEST_F(SaveCommandsTest, AnEmptyClusterStillNeedsACredential) {
  // There is nothing to fetch, yet the save asks for a credential before it gets that far.
  EXPECT_EQ(error_code(save_opinion(opinion_hit(0))), "source_auth");
  w_.set_token("tok");
  auto saved = save_opinion(opinion_hit(0));
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(Json::parse(saved.json)["content"]["opinions"], Json::array());
}

TEST_F(SaveCommandsTest, NoLockIsHeldWhileAnOpinionIsFetched) {
  w_.set_token("tok");
  for (int i = 1; i <= 6; ++i) serve_opinion(std::to_string(i), "k");
  // The sixth fetch waits for its window slot; the save holds no lock meanwhile.
  w_.hold_sleeps();
  // Runs on a thread of its own, because the save will block in the held sleeper while the test
  // goes on.
  auto pending = std::async(std::launch::async, [&] { return save_opinion(opinion_hit(6)); });
  ASSERT_TRUE(w_.wait_for_sleeps(1));
  // Saving a docket needs the state and the store but no network, so it would block here if the
  // waiting save kept the lock.
  auto docket = save_docket(docket_hit(1));
  EXPECT_TRUE(docket.ok) << docket.json;
  w_.release_sleeps();
  // Collected only after the sleeps are released; before that the save could not finish.
  auto saved = pending.get();
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(items(), 2);
}

TEST_F(SaveCommandsTest, DocketsOfUpTo200FilingsAreSavedWithoutNetwork) {
  // No token has been set, so this also shows that saving a docket needs no credential.
  auto saved = save_docket(docket_hit(200));
  ASSERT_TRUE(saved.ok) << saved.json;
  auto item = Json::parse(saved.json);
  EXPECT_EQ(item["kind"], "docket");
  EXPECT_EQ(item["citation"], nullptr);
  // A relative address is kept in the row, unlike the foreign one of the opinion hit.
  EXPECT_EQ(item["url"], "/docket/77/doe-v-smith/");
  EXPECT_EQ(item["content"]["hit"]["documents"].size(), 200u);
  // Index 1 is the filing with id 2, which is even and therefore available. The members missing
  // from the hit appear as null, and all of them are in name order.
  EXPECT_EQ(compact_json(item["content"]["hit"]["documents"][1]),
            R"({"attachment_number":null,"available":true,"description":"Filing","document_number":null,)"
            R"("entry_date":null,"entry_number":null,"id":"2","page_count":null,"pdf_path":null,"url":null})");
  // Three filings instead of 200 still give the first item, so a docket is recognised by its id
  // and not by its contents.
  EXPECT_EQ(Json::parse(save_docket(docket_hit(3)).json)["id"], item["id"]);

  // 201 is one over the limit, and that is reported before the unknown archive.
  EXPECT_EQ(error_message(save_docket(docket_hit(201), "no-such")), "invalid input: too many documents");
  Json bad = docket_hit(201);
  // With both faults present the id is the one reported, so it is checked before the number of
  // documents.
  bad["docket_id"] = "x";
  EXPECT_EQ(error_message(save_docket(bad)), "invalid input: invalid id");
  EXPECT_EQ(items(), 1);
  EXPECT_TRUE(w_.public_.log().empty());
}

}  // namespace
}  // namespace quorvel::test
