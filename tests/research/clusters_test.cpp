// Clusters read into opinion hits, and research_cluster against the stand-in, its docket
// request failing or not.
#include "research/clusters.h"

#include <gtest/gtest.h>

#include "research/research_world.h"

namespace quorvel {
namespace {

using test::ResearchWorld;

TEST(ClusterReaders, CitationsIdsAndCourtIds) {
  // The volume may be a number or text, but all three parts are needed: without a page there is no
  // citation at all, not a partial one.
  EXPECT_EQ(format_citation(Json{{"volume", 410}, {"reporter", "U.S."}, {"page", "113"}}), "410 U.S. 113");
  EXPECT_EQ(format_citation(Json{{"volume", 410}, {"reporter", "U.S."}}), std::nullopt);
  // Tags are removed and entities decoded, so the reporter becomes "F. & Co".
  EXPECT_EQ(format_citation(Json{{"volume", "1"}, {"reporter", "<b>F.</b> &amp; Co"}, {"page", "2"}}), "1 F. & Co 2");

  // The id is the run of digits right after a segment named exactly "dockets", with or without a
  // closing slash. A letter among the digits (42a), an empty id or the segment "docket" gives
  // nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> dockets{
      {"https://x/api/rest/v4/dockets/4242/", "4242"},      {"https://x/api/rest/v4/dockets/4242", "4242"},
      {"https://x/api/rest/v4/docket/4242/", std::nullopt}, {"https://x/api/rest/v4/dockets/42a/", std::nullopt},
      {"https://x/api/rest/v4/dockets//", std::nullopt},
  };
  for (const auto& [address, id] : dockets) EXPECT_EQ(id_after_segment(address, "dockets"), id) << address;
  // The docket_id member wins over the docket address: 7 is answered, not 8. The address serves
  // only when the member is absent.
  EXPECT_EQ(cluster_docket_id(Json{{"docket_id", 7}, {"docket", "/dockets/8/"}}), "7");
  EXPECT_EQ(cluster_docket_id(Json{{"docket", "/api/rest/v4/dockets/8/"}}), "8");

  EXPECT_EQ(docket_court_id(Json{{"court", "https://x/api/rest/v4/courts/scotus/"}}), "scotus");
  EXPECT_EQ(docket_court_id(Json{{"court_id", "ca9"}, {"court", "/courts/scotus/"}}), "ca9");
  // The text runs from the first "/courts/" to the next one, so an inner slash is kept. With no
  // such segment the answer is an empty string, unlike the docket id, which is then absent.
  EXPECT_EQ(docket_court_id(Json{{"court", "https://x/courts/a/b/courts/c/"}}), "a/b");
  EXPECT_EQ(docket_court_id(Json{{"court", "https://x/court/a/"}}), "");
}

TEST(ClusterReaders, TheHitOfAClusterAndItsDocket) {
  // The members are mixed on purpose: a count given as text, a citation without a page, a citation
  // that is no object, and a number among the opinion addresses. The unusable list items are left
  // out of the hit, and the rest of the cluster is still read.
  const Json cluster = Json::parse(R"({
    "case_name_full": "Roe <i>v.</i> Wade", "date_filed": "1973-01-22T00:00:00Z",
    "citations": [{"volume": 410, "reporter": "U.S.", "page": "113"}, {"volume": 1, "reporter": "L. Ed."}, "x"],
    "citation_count": "5000", "precedential_status": "Published", "judges": "Blackmun",
    "absolute_url": "/opinion/108713/roe-v-wade/",
    "sub_opinions": ["https://x/api/rest/v4/opinions/108713/", 5, "https://x/api/rest/v4/opinions/9/"]})");
  const Json docket = Json::parse(R"({"court": "https://x/api/rest/v4/courts/scotus/", "docket_number": " 70-18 "})");
  OpinionHit hit = cluster_hit("108713", cluster, docket);
  EXPECT_EQ(hit.case_name, "Roe v. Wade");
  EXPECT_EQ(hit.court_id, "scotus");
  // The docket carries only the court's address; the full name is looked up by the id taken from
  // it.
  EXPECT_EQ(hit.court, "Supreme Court of the United States");
  EXPECT_EQ(hit.docket_number, "70-18");
  EXPECT_EQ(hit.date_filed, "1973-01-22");
  EXPECT_EQ(hit.citations, std::vector<std::string>{"410 U.S. 113"});
  EXPECT_EQ(hit.cite_count, 5000);
  EXPECT_EQ(hit.url, "/opinion/108713/roe-v-wade/");
  EXPECT_EQ(hit.opinions, (std::vector<OpinionRef>{{"108713", "", std::nullopt}, {"9", "", std::nullopt}}));

  // An empty cluster without a docket still gives every field: a dash for the name, empty lists, a
  // zero count, and null where a value is unknown.
  OpinionHit bare = cluster_hit("1", Json::object(), std::nullopt);
  EXPECT_EQ(compact_json(record_json(bare, kOpinionHitFields)),
            R"({"cluster_id":"1","case_name":"—","court":"","court_id":"","court_citation":null,"date_filed":null,)"
            R"("docket_number":null,"citations":[],"cite_count":0,"status":null,"judge":null,"url":null,"snippet":"",)"
            R"("opinions":[]})");
  // A court id with no known name stands in for the court's name.
  EXPECT_EQ(cluster_hit("1", Json{{"case_name", "A"}, {"case_name_full", "B"}}, Json{{"court_id", "zz-none"}}).court,
            "zz-none");
}

class ClusterCommandTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so routes, log, token and store lock do not
  // carry over.
  ClusterCommandTest() { w_.set_token("tok"); }
  ResearchWorld w_;
};

TEST_F(ClusterCommandTest, AClusterAnswersWithItsDocketAndWithoutIt) {
  // The cluster names its docket by address, so the id 4242 cut from it decides the second
  // request's path.
  w_.public_.on_json(ResearchWorld::public_path("clusters/5/"),
                     R"({"case_name":"A v. B","docket":"https://x/api/rest/v4/dockets/4242/"})");
  w_.public_.on_json(ResearchWorld::public_path("dockets/4242/"), R"({"court_id":"scotus","docket_number":"1-2"})");
  auto with = w_.call("research_cluster", R"({"id":"5"})");
  ASSERT_TRUE(with.ok) << with.json;
  EXPECT_NE(with.json.find(R"("court":"Supreme Court of the United States","court_id":"scotus")"), std::string::npos)
      << with.json;
  EXPECT_NE(with.json.find(R"("docket_number":"1-2")"), std::string::npos);

  // The docket request fails (404, then a paused window): the cluster still answers.
  w_.public_.on_json(ResearchWorld::public_path("clusters/6/"), R"({"case_name":"C v. D","docket_id":77})");
  w_.public_.on(ResearchWorld::public_path("dockets/77/"), {429, {{"Retry-After", "30"}}, "", false});
  w_.public_.on_json(ResearchWorld::public_path("clusters/7/"), R"({"case_name":"E v. F","docket_id":78})");
  w_.public_.on_json(ResearchWorld::public_path("dockets/78/"), R"({"court_id":"scotus"})");
  auto paused_docket = w_.call("research_cluster", R"({"id":"6"})");
  ASSERT_TRUE(paused_docket.ok) << paused_docket.json;
  EXPECT_NE(paused_docket.json.find(R"("court":"","court_id":"")"), std::string::npos) << paused_docket.json;
  EXPECT_NE(paused_docket.json.find(R"("docket_number":null)"), std::string::npos);
  // The pause set off by docket 77 outlasts that call: cluster 7 is refused as rate_limited
  // although its route exists, so its docket is never asked for.
  auto paused = w_.call("research_cluster", R"({"id":"7"})");
  EXPECT_NE(paused.json.find(R"("code":"rate_limited")"), std::string::npos) << paused.json;
  EXPECT_EQ(w_.public_.count(ResearchWorld::public_path("dockets/78/")), 0u);
}

TEST_F(ClusterCommandTest, TheIdIsCheckedFirstAndADocketIdIsChecked) {
  auto bad = w_.call("research_cluster", R"({"id":"12a"})");
  EXPECT_EQ(
      bad.json,
      R"({"code":"validation","detail":null,"message":"invalid input: invalid id","retry_after":null,"values":null})");
  // With the store locked, a bad id still gets the same validation answer, while a well-formed one
  // is told "locked". Neither call sends a request, hence the empty log.
  w_.lock_store();
  EXPECT_EQ(w_.call("research_cluster", R"({"id":"x"})").json, bad.json);
  EXPECT_NE(w_.call("research_cluster", R"({"id":"1"})").json.find(R"("code":"locked")"), std::string::npos);
  EXPECT_TRUE(w_.public_.log().empty());
}

TEST_F(ClusterCommandTest, ADocketIdThatIsNotAnIdIsNotFetched) {
  w_.public_.on_json(ResearchWorld::public_path("clusters/8/"), R"({"docket_id":"1234567890123"})");
  auto r = w_.call("research_cluster", R"({"id":"8"})");
  ASSERT_TRUE(r.ok) << r.json;
  // The single entry is the cluster request; the thirteen-digit docket id caused none. This is
  // checked before the next call adds its own entry.
  EXPECT_EQ(w_.public_.log().size(), 1u);
  EXPECT_EQ(
      w_.call("research_cluster", R"({"id":"9"})").json,
      R"({"code":"not_found","detail":null,"message":"research source not found","retry_after":null,"values":null})");
}

}  // namespace
}  // namespace quorvel
