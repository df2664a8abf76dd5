// The search form: strict reading, the checks in their order, the address with its pairs in order
// and form encoding (decoded back by Python's parse_qsl), and the hit records of a results page.
#include "research/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "research/research_client.h"

namespace quorvel {
namespace {

const std::string kBase = "https://www.courtlistener.com";
const std::string kSearch = kBase + "/api/rest/v4/search/?";

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. A failed reading
// is recorded and the test goes on with default params.
SearchParams params_of(const std::string& json) {
  auto r = read_search_params(Json::parse(json));
  EXPECT_TRUE(r.value.has_value()) << json << ": " << r.reason;
  return r.value.value_or(SearchParams{});
}

// Returns just the part after the question mark, once the base and path have been compared, so the
// golden rows need to hold only the query.
std::string query_of(const std::string& json) {
  auto url = build_search_url(kBase, params_of(json));
  EXPECT_TRUE(url.ok()) << json << ": " << (url.ok() ? "" : url.error().message());
  if (!url.ok()) return {};
  EXPECT_EQ(url->rfind(kSearch, 0), 0u) << *url;
  return url->substr(kSearch.size());
}

// If an address is built after all, the "built" error is returned. It equals none of the expected
// errors, so the caller's comparison fails too.
AppError failure_of(const SearchParams& p) {
  auto url = build_search_url(kBase, p);
  EXPECT_FALSE(url.ok());
  return url.ok() ? AppError::validation("built") : url.error();
}

// The query decoded by Python's urllib.parse.parse_qsl, as a JSON array of pairs.
Json python_pairs(const std::string& query) {
  // These are the characters that form encoding leaves in a query. None of them is a single quote,
  // so the query stays one argument between the quotes of the command below.
  for (char c : query)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::string("*-._+%&=").find(c) != std::string::npos)
        << query;
  // keep_blank_values makes an empty pair appear in the result instead of vanishing.
  // strict_parsing raises an error on a malformed pair, which ends Python with a non-zero status
  // that the pclose check reports.
  std::string command =
      "python3 -c 'import sys, json, urllib.parse; "
      "print(json.dumps(urllib.parse.parse_qsl(sys.argv[1], keep_blank_values=True, strict_parsing=True)))' '" +
      query + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (!pipe) return {};
  std::string out;
  // The output may be longer than the buffer, so the pieces are appended until fread returns 0.
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << query;
  // Parsing without exceptions turns bad output into a discarded value, which fails the caller's
  // comparison instead of ending the test with a throw.
  return Json::parse(out, nullptr, false);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
// json.dumps writes Python's tuples as two-element arrays, so the expected pairs are given that
// shape. An array also keeps the order of the pairs, which an object would not promise.
Json pairs_json(const Pairs& pairs) {
  Json j = Json::array();
  for (const auto& [k, v] : pairs) j.push_back(Json::array({k, v}));
  return j;
}

TEST(SearchAddress, GoldensDecodeBackToTheirValues) {
  struct Row {
    std::string params;
    std::string query;
    Pairs pairs;
  };
  const std::string eviction = "eviction OR lease OR landlord OR desahucio OR arrendamiento";
  // A known category adds its terms in brackets, joined to q with AND, or alone when q is blank.
  // Unknown categories and blank fields leave no pair. For recap the citation is dropped and
  // least_cited falls back to score desc. Spaces become +, and ~ becomes %7E while *, _, - and .
  // stay.
  const std::vector<Row> rows = {
      {R"({"kind":"opinions","q":"negligence","order":"newest"})",
       "type=o&q=negligence&order_by=dateFiled+desc&highlight=on",
       {{"type", "o"}, {"q", "negligence"}, {"order_by", "dateFiled desc"}, {"highlight", "on"}}},
      {R"({"kind":"opinions","q":"negligence","categories":["landlord_tenant"],"order":"relevance"})",
       "type=o&q=%28negligence%29+AND+%28eviction+OR+lease+OR+landlord+OR+desahucio+OR+arrendamiento%29"
       "&order_by=score+desc&highlight=on",
       {{"type", "o"}, {"q", "(negligence) AND (" + eviction + ")"}, {"order_by", "score desc"}, {"highlight", "on"}}},
      {R"({"kind":"opinions","q":"   ","categories":["nope","landlord_tenant"],"order":"oldest"})",
       "type=o&q=%28eviction+OR+lease+OR+landlord+OR+desahucio+OR+arrendamiento%29&order_by=dateFiled+asc&highlight=on",
       {{"type", "o"}, {"q", "(" + eviction + ")"}, {"order_by", "dateFiled asc"}, {"highlight", "on"}}},
      {R"({"kind":"opinions","categories":["nope"],"order":"most_cited"})",
       "type=o&order_by=citeCount+desc&highlight=on",
       {{"type", "o"}, {"order_by", "citeCount desc"}, {"highlight", "on"}}},
      {R"({"kind":"recap","courts":["ca1","nysd"],"citation":"5 U.S. 137","order":"least_cited"})",
       "type=r&court=ca1+nysd&order_by=score+desc&highlight=on",
       {{"type", "r"}, {"court", "ca1 nysd"}, {"order_by", "score desc"}, {"highlight", "on"}}},
      {R"({"kind":"opinions","q":" \"due process\" & café ","case_name":" Roe v. Wade ","docket_number":"70-18",)"
       R"("citation":"410 U.S. 113","courts":["scotus"],"filed_after":" 2024-01-05 ","filed_before":"2024-12-31",)"
       R"("order":"least_cited","cursor":null,"other":[1]})",
       "type=o&q=%22due+process%22+%26+caf%C3%A9&case_name=Roe+v.+Wade&docket_number=70-18&citation=410+U.S.+113"
       "&court=scotus&filed_after=2024-01-05&filed_before=2024-12-31&order_by=citeCount+asc&highlight=on",
       {{"type", "o"},
        {"q", "\"due process\" & caf\xC3\xA9"},
        {"case_name", "Roe v. Wade"},
        {"docket_number", "70-18"},
        {"citation", "410 U.S. 113"},
        {"court", "scotus"},
        {"filed_after", "2024-01-05"},
        {"filed_before", "2024-12-31"},
        {"order_by", "citeCount asc"},
        {"highlight", "on"}}},
      {R"({"kind":"opinions","q":"a*b_c-d.e~f/g","case_name":"   ","filed_after":"","order":"relevance"})",
       "type=o&q=a*b_c-d.e%7Ef%2Fg&order_by=score+desc&highlight=on",
       {{"type", "o"}, {"q", "a*b_c-d.e~f/g"}, {"order_by", "score desc"}, {"highlight", "on"}}},
  };
  // Each row is checked twice, as exact text and through an independent decoder, so an encoding
  // mistake copied into the expected query would still show.
  for (const auto& row : rows) {
    std::string query = query_of(row.params);
    EXPECT_EQ(query, row.query) << row.params;
    EXPECT_EQ(python_pairs(query), pairs_json(row.pairs)) << row.params;
  }
}

TEST(SearchAddress, ChecksInTheirOrder) {
  auto base = [] { return params_of(R"({"kind":"opinions","order":"relevance"})"); };
  // Takes the params by value, as does passes, so p keeps its state and the steps below can build
  // on it.
  auto fails = [&](SearchParams p, const char* text) { EXPECT_EQ(failure_of(p), AppError::validation(text)) << text; };
  auto passes = [&](SearchParams p) { EXPECT_TRUE(build_search_url(kBase, p).ok()); };

  SearchParams p = base();
  // 990 letters and 20 spaces make 1010 characters. The refusal shows that q is measured before it
  // is trimmed, unlike the other text fields below.
  p.q = std::string(990, 'a') + std::string(20, ' ');
  fails(p, "search is too long");
  p.q = std::string(999, 'a') + "\xC3\xA9";  // 1000 characters, 1001 bytes
  passes(p);
  p = base();
  // Repeated ids count too: 600 pass and the 601st is refused. Short ids keep the address itself
  // within its limit, so only the count is tested here.
  p.courts.assign(600, "ca1");
  passes(p);
  p.courts.push_back("ca1");
  fails(p, "search is too long");
  p = base();
  p.categories.assign(60, "landlord_tenant");
  passes(p);
  // An unknown category adds nothing to the query, yet it counts as the 61st entry and is refused.
  p.categories.push_back("nope");
  fails(p, "search is too long");
  // The count limits come before any court id.
  p.courts = {"bad id"};
  fails(p, "search is too long");

  // The bad ids are an empty one, one of 21 letters, and ones with a space, a dot and a letter
  // outside ASCII. Each stands second, after a good id, so a check of the first entry alone would
  // miss it.
  for (const char* bad : {"", "abcdefghijklmnopqrstu", "ca 1", "ca.1", "ca1\xC3\xA9"}) {
    p = base();
    p.courts = {"ca1", bad};
    p.case_name = std::string(301, 'x');
    fails(p, "invalid court");  // reported before the over-long case name
  }
  p = base();
  // The accepting side: exactly 20 letters, then an id with upper case, an underscore, a hyphen
  // and a digit.
  p.courts = {"abcdefghijklmnopqrst", "A_b-9"};
  passes(p);

  struct Text {
    // A pointer to member lets one loop run the same checks on three fields, each with its own
    // limit.
    std::optional<std::string> SearchParams::*member;
    size_t limit;
  };
  for (auto [member, limit] : {Text{&SearchParams::case_name, 300}, Text{&SearchParams::docket_number, 100},
                               Text{&SearchParams::citation, 100}}) {
    // The limits hold for both kinds, even for the citation of a recap search, which the address
    // leaves out.
    for (SearchKind kind : {SearchKind::opinions, SearchKind::recap}) {
      p = base();
      p.kind = kind;
      // Blanks around the text do not count: exactly limit characters with padding pass, and one
      // character more is refused.
      p.*member = "  " + std::string(limit, 'x') + "\t ";
      passes(p);
      p.*member = std::string(limit + 1, 'x');
      fails(p, "search text is too long");
    }
  }

  for (auto member : {&SearchParams::filed_after, &SearchParams::filed_before}) {
    // The day must exist in the calendar: 2023-02-29 is refused, while 2024-02-29 passes below
    // because 2024 is a leap year. Other layouts, a missing day and trailing text are refused as
    // well.
    for (const char* bad : {"2024-02-30", "2023-02-29", "2024-13-01", "2024-1-5x", "05/01/2024", "2024-01", "x"}) {
      p = base();
      p.*member = bad;
      fails(p, "invalid date");
    }
    // A date may have ten characters. The length is looked at before the date is read, so this
    // gives the length error and not "invalid date".
    p.*member = "2024-01-055";  // 11 characters
    fails(p, "search text is too long");
    p.*member = "2024-02-29";
    passes(p);
  }
  p = base();
  p.filed_after = "2024-02-30";
  // On its own this value, with 11 characters, would give the length error, so the message shows
  // which field was looked at first.
  p.filed_before = "20240-01-01";
  fails(p, "invalid date");  // filed_after comes first

  EXPECT_EQ(build_search_url("not a url", base()).error(), AppError::validation("bad base URL"));
}

// The form's limits allow addresses past the sender's limit: those are refused as too long,
// never sent to fail as an unexpected URL.
TEST(SearchAddress, AnAddressPastTheSenderLimitIsTooLong) {
  SearchParams p = params_of(R"({"kind":"opinions","order":"relevance"})");
  // Both the number of ids and the length of each are just within the form's limits, so the
  // refusal can only come from the length of the whole address.
  p.courts.assign(600, std::string(20, 'c'));
  auto url = build_search_url(kBase, p);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error(), AppError::validation("search is too long"));

  // The longest address that passes is one the client accepts.
  Research research;
  research.public_base = kBase;
  research.proxy_base = "https://api.quorvel.example/v1/research/courtlistener";
  p.courts.clear();
  // Each turn adds one id, 20 characters and a separator, and has the client check the address.
  // The loop thus climbs to within one id of the limit, and each shorter address is checked on the
  // way.
  for (;;) {
    p.courts.push_back(std::string(20, 'c'));
    auto next = build_search_url(research.proxy_base, p);
    if (!next.ok()) {
      EXPECT_EQ(next.error(), AppError::validation("search is too long"));
      break;
    }
    EXPECT_TRUE(check_api_url(research, *next).ok()) << next->size();
  }
  // The limit on the number of courts gives the same message. Stopping below 600 proves that the
  // loop ended on the address length.
  EXPECT_LT(p.courts.size(), 600u);
}

TEST(SearchParamsReading, RefusesIllFormedRecords) {
  struct Row {
    const char* json;
    bool ok;
  };
  // Only kind and order are required, and their values are case-sensitive. Null stands for absent
  // in the optional texts, dates and cursor, but is refused for q, courts and categories. Numbers
  // are not turned into text, and the unknown member x is ignored.
  const std::vector<Row> rows = {
      {R"({"kind":"opinions","order":"relevance"})", true},
      {R"({"kind":"recap","order":"newest","q":"","case_name":null,"docket_number":null,"citation":null,)"
       R"("courts":[],"categories":[],"filed_after":null,"filed_before":null,"cursor":null,"x":{}})",
       true},
      {R"({"order":"relevance"})", false},
      {R"({"kind":"opinions"})", false},
      {R"({"kind":"Opinions","order":"relevance"})", false},
      {R"({"kind":"opinions","order":"best"})", false},
      {R"({"kind":null,"order":"relevance"})", false},
      {R"({"kind":"opinions","order":"relevance","q":null})", false},
      {R"({"kind":"opinions","order":"relevance","q":5})", false},
      {R"({"kind":"opinions","order":"relevance","courts":null})", false},
      {R"({"kind":"opinions","order":"relevance","courts":"ca1"})", false},
      {R"({"kind":"opinions","order":"relevance","courts":["ca1",2]})", false},
      {R"({"kind":"opinions","order":"relevance","categories":null})", false},
      {R"({"kind":"opinions","order":"relevance","categories":[null]})", false},
      {R"({"kind":"opinions","order":"relevance","case_name":1})", false},
      {R"({"kind":"opinions","order":"relevance","filed_after":20240105})", false},
      {R"({"kind":"opinions","order":"relevance","cursor":true})", false},
  };
  for (const auto& row : rows) {
    auto r = read_search_params(Json::parse(row.json));
    EXPECT_EQ(r.value.has_value(), row.ok) << row.json << " " << r.reason;
    // A refusal must also say why, because the reason is what params_of prints when a reading
    // fails.
    if (!row.ok) {
      EXPECT_FALSE(r.reason.empty()) << row.json;
    }
  }
  // The text limits are not a reading matter: an untrimmed q of 1,001 characters reads.
  auto longq = read_search_params(Json{{"kind", "opinions"}, {"order", "relevance"}, {"q", std::string(1001, 'a')}});
  ASSERT_TRUE(longq.value);
  EXPECT_EQ(longq.value->q.size(), 1001u);
  EXPECT_EQ(longq.value->kind, SearchKind::opinions);
}

TEST(SearchDates, TrimmedAndNotReformatted) {
  // Trimming is the only change made: "2024-1-5" is accepted and keeps its single digits. Blank
  // text gives the same empty result as a missing date.
  EXPECT_EQ(search_date(std::string(" 2024-01-05 ")).value(), "2024-01-05");
  EXPECT_EQ(search_date(std::string("2024-1-5")).value(), "2024-1-5");
  EXPECT_EQ(search_date(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(search_date(std::string(" ")).value(), std::nullopt);
  // The padding is an em space, three bytes in UTF-8, so trimming covers Unicode blanks. A limit
  // of 1 passes because just the x is left to be counted.
  EXPECT_EQ(optional_search_text(std::string("\xE2\x80\x83x\xE2\x80\x83"), 1).value(), "x");
}

}  // namespace
}  // namespace quorvel
