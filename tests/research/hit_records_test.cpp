// The hit records read from a search answer: ill-typed members take their defaults, results and
// entries without a valid id are left out, and the records are written in their member order.
#include "research/hit_records.h"

#include <gtest/gtest.h>

#include <string>

#include "research/research_state.h"
#include "research/search.h"

namespace quorvel {
namespace {

// The two bases matter for the next link, which is kept only under the API path of one of them.
// The tests in this file read canned answers with this value and send no requests.
Research service() {
  Research r;
  r.public_base = kCourtListenerBase;
  r.proxy_base = "https://api.quorvel.example/v1/research/courtlistener";
  return r;
}

TEST(OpinionHits, IllTypedMembersTakeTheirDefaults) {
  // The first result has a usable id and nearly every other member of a wrong type; the last one
  // has a blank name and containers of the wrong kind. The six between them have an empty,
  // overlong, non-numeric or missing id, or are not objects, and must vanish without harming their
  // neighbours.
  const Json answer =
      Json::parse(R"({"count":2,"next":"https://www.courtlistener.com/api/rest/v4/search/?cursor=x","results":[
    {"cluster_id":123,"caseNameFull":"<i>Full</i> &amp; Name","court":["x"],"court_id":7,"dateFiled":"2020-05-06T00:00:00Z",
     "citation":["5 U.S. 137",5,"",{"a":1}," <b>1</b>&nbsp;Cranch "],"citeCount":"12","status":true,"judge":null,
     "absolute_url":"https://evil.example/x","snippet":"own",
     "opinions":[{"id":"1","snippet":null},{"id":"x","snippet":"<mark class=\"m\" title=\"t\">x</mark> <b>y</b><script>z</script>"},
                 {"id":"77","type":"010combined","local_path":"pdf/2020/a.pdf"},"nope",{"id":"1234567890123"}]},
    {"cluster_id":""},{"cluster_id":"1234567890123"},{"cluster_id":"12a"},{"caseName":"no id"},[1],"text",
    {"cluster_id":"000042","caseName":"  ","snippet":"<p>a</p>","citation":"5 U.S. 137","citeCount":1.5,"opinions":{}}]})");
  SearchPage page = read_search_page(service(), SearchKind::opinions, answer);
  EXPECT_EQ(page.count, 2);
  EXPECT_EQ(page.next, "https://www.courtlistener.com/api/rest/v4/search/?cursor=x");
  const auto& hits = std::get<std::vector<OpinionHit>>(page.results);
  ASSERT_EQ(hits.size(), 2u);
  // The snippet comes from the opinions before the hit's own "own", and even from the opinion
  // whose id "x" keeps it out of the list. The name falls back to caseNameFull. In the citations
  // the number 5 is skipped, although court_id turns the number 7 into text, and the address on
  // another host becomes null.
  EXPECT_EQ(
      compact_json(record_json(hits[0], kOpinionHitFields)),
      R"({"cluster_id":"123","case_name":"Full & Name","court":"","court_id":"7","court_citation":null,)"
      R"("date_filed":"2020-05-06","docket_number":null,"citations":["5 U.S. 137","1 Cranch"],"cite_count":12,)"
      R"("status":null,"judge":null,"url":null,"snippet":"<mark title=\"t\">x</mark> y",)"
      R"("opinions":[{"id":"1","kind":"","pdf_path":null},{"id":"77","kind":"010combined","pdf_path":"pdf/2020/a.pdf"}]})");
  // The leading zeros of the id survive, because ids are kept as text. A blank name becomes an em
  // dash, and with no opinions to draw on, the hit's own snippet is used. One citation given as a
  // string instead of an array is not wrapped but gives an empty list.
  EXPECT_EQ(compact_json(record_json(hits[1], kOpinionHitFields)),
            "{\"cluster_id\":\"000042\",\"case_name\":\"\xE2\x80\x94\","
            R"("court":"","court_id":"","court_citation":null,)"
            R"("date_filed":null,"docket_number":null,"citations":[],"cite_count":0,"status":null,"judge":null,)"
            R"("url":null,"snippet":"a","opinions":[]})");
}

TEST(DocketHits, FilingsAndDefaults) {
  // 301 entries go in and 300 must come out: only the one without an id is left out, and the
  // length of the list is not capped.
  Json docs = Json::array();
  for (int i = 1; i <= 300; ++i) docs.push_back({{"id", i}});
  docs.push_back({{"description", "no id"}});
  Json answer = {
      {"count", 18446744073709551615ull},
      {"next", "https://www.courtlistener.com/other/"},
      {"results",
       Json::array(
           {{{"docket_id", "9"},
             {"case_name_full", "A v. B"},
             {"court", "D. Mass."},
             {"court_id", "mad"},
             {"docketNumber", "1:20-cv-1"},
             {"dateFiled", "2020-01-02"},
             {"dateTerminated", 5},
             {"suitNature", "Contract"},
             {"cause", nullptr},
             {"assignedTo", "Judge <b>X</b>"},
             {"docket_absolute_url", "/docket/9/a-v-b/"},
             {"absolute_url", "/ignored/"},
             {"more_docs", "true"},
             {"recap_documents",
              Json::array(
                  {{{"id", "5"},
                    {"entry_number", 3},
                    {"document_number", "3"},
                    {"attachment_number", nullptr},
                    {"short_description", "Motion"},
                    {"description", "long"},
                    {"entry_date_filed", "2020-02-03T10:00:00"},
                    {"page_count", 12.0},
                    {"is_available", true},
                    {"filepath_local", "recap/gov.uscourts.mad.1/3.pdf"},
                    {"absolute_url", "/docket/9/3/"}},
                   {{"id", "6"},
                    {"description", "long one"},
                    {"page_count", -3},
                    {"is_available", true},
                    {"filepath_local", "../x.pdf"}},
                   {{"id", "7"}, {"page_count", "4"}, {"is_available", "true"}, {"filepath_local", "recap/a.pdf"}}})}},
            {{"docket_id", "10"}, {"absolute_url", "/docket/10/"}, {"more_docs", true}, {"recap_documents", docs}},
            {{"docket_id", "x"}}})}};
  // Writing the answer out and parsing it again makes the reader see what a real body would give:
  // 12.0 stays a floating-point number, so its page count is null.
  SearchPage page = read_search_page(service(), SearchKind::recap, Json::parse(answer.dump()));
  // The count is 2^64 - 1, too large for a signed 64-bit value, and gives no count instead of a
  // wrapped one. The next link is on the right host but outside the API path.
  EXPECT_EQ(page.count, std::nullopt);
  EXPECT_EQ(page.next, std::nullopt);
  const auto& hits = std::get<std::vector<DocketHit>>(page.results);
  ASSERT_EQ(hits.size(), 2u);
  // available needs both a true boolean and a path that passes the check: document 6 has the flag
  // but a refused path, and document 7 has a good path but the flag as text. short_description
  // goes before description, and docket_absolute_url before absolute_url. A page count of -3
  // passes unchanged, as only the type is checked.
  EXPECT_EQ(
      compact_json(record_json(hits[0], kDocketHitFields)),
      R"({"docket_id":"9","case_name":"A v. B","court":"D. Mass.","court_id":"mad","docket_number":"1:20-cv-1",)"
      R"("date_filed":"2020-01-02","date_terminated":"5","nature_of_suit":"Contract","cause":null,)"
      R"("assigned_to":"Judge X","url":"/docket/9/a-v-b/","documents":[)"
      R"({"id":"5","entry_number":"3","document_number":"3","attachment_number":null,"description":"Motion",)"
      R"("entry_date":"2020-02-03","page_count":null,"available":true,"pdf_path":"recap/gov.uscourts.mad.1/3.pdf",)"
      R"("url":"/docket/9/3/"},)"
      R"({"id":"6","entry_number":null,"document_number":null,"attachment_number":null,"description":"long one",)"
      R"("entry_date":null,"page_count":-3,"available":false,"pdf_path":null,"url":null},)"
      R"({"id":"7","entry_number":null,"document_number":null,"attachment_number":null,"description":"",)"
      R"("entry_date":null,"page_count":null,"available":false,"pdf_path":"recap/a.pdf","url":null}],"more_docs":false})");
  EXPECT_EQ(hits[1].documents.size(), 300u);
  // This docket has no docket_absolute_url, so absolute_url serves as the fallback that the first
  // docket ignored.
  EXPECT_EQ(hits[1].url, "/docket/10/");
  EXPECT_TRUE(hits[1].more_docs);
  EXPECT_EQ(hits[1].case_name, kNoCaseName);
}

TEST(SearchPages, AnswersThatAreNotObjects) {
  // Whatever the shape of the answer, the reader returns an empty page of the requested kind
  // rather than an error. The count "3" is not read as a number here, though integer_field does
  // accept digits in text.
  for (const char* text : {"[]", "null", "\"x\"", R"({"results":{}})", R"({"results":null,"count":"3","next":5})"}) {
    for (SearchKind kind : {SearchKind::opinions, SearchKind::recap}) {
      std::string json = compact_json(search_page_json(read_search_page(service(), kind, Json::parse(text))));
      std::string k = kind == SearchKind::opinions ? "opinions" : "recap";
      EXPECT_EQ(json, R"({"count":null,"next":null,"kind":")" + k + R"(","results":[]})") << text;
    }
  }
  // A next link under the maker's API path passes the check; one outside both is dropped.
  auto page = read_search_page(
      service(), SearchKind::opinions,
      Json::parse(
          R"({"next":"https://api.quorvel.example/v1/research/courtlistener/api/rest/v4/search/?cursor=2","count":-1})"));
  EXPECT_TRUE(page.next.has_value());
  EXPECT_EQ(page.count, -1);
  // The address starts with the right API base but climbs out of it with "..", so comparing the
  // beginning of the text is not enough to accept a link.
  page = read_search_page(service(), SearchKind::opinions,
                          Json::parse(R"({"next":"https://www.courtlistener.com/api/rest/v4/../../x"})"));
  EXPECT_EQ(page.next, std::nullopt);
}

}  // namespace
}  // namespace quorvel
