// research_search, research_usage, save_research_token and research_settings against the
// stand-ins: paging with either credential, the usage report and the window it teaches, the token
// rules, and no answer that holds the token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "research/research_world.h"
#include "core/work/billing.h"

namespace quorvel {
namespace {

using test::CannedAnswer;
using test::CaseLawStandIn;
using test::ResearchWorld;

// Letters and digits only, the form TokenRulesAndSettings shows being accepted. The tests search
// answers for this exact text, so no canned answer may contain it.
const char* kToken = "OwnToken1234abcd";

// Each test gets its own w_, so credentials, canned answers and logs do not pass from one test to
// the next. The paging test builds its own worlds instead, one for each credential.
class SearchCommandTest : public ::testing::Test {
 protected:
  // next is spliced in as raw JSON: pass an address already quoted, or the bare word null for the
  // last page. The count stays 3 although each page holds one hit.
  static std::string page(const std::string& cluster, const std::string& next) {
    return R"({"count":3,"next":)" + next + R"(,"results":[{"cluster_id":")" + cluster + R"(","caseName":"Case )" +
           cluster + R"("}]})";
  }
  // Keeps the order of the log, so comparing the whole vector checks the sequence of requests and
  // also that no extra one was sent.
  std::vector<std::string> paths(const CaseLawStandIn& s) {
    std::vector<std::string> out;
    for (const auto& r : s.log()) out.push_back(r.path);
    return out;
  }
  std::string stored_token() {
    auto guard = w_.state->lock();
    return get_setting(guard->unlocked->db, "research.courtlistener_token").value().value_or("<none>");
  }
  ResearchWorld w_;
};

// The path that kParams must produce: relevance becomes score+desc and highlight=on closes the
// query. Canned answers are registered by path, so a change to one constant needs the matching
// change to the other.
constexpr const char* kFirst = "search/?type=o&q=negligence&order_by=score+desc&highlight=on";
constexpr const char* kParams = R"({"params":{"kind":"opinions","q":"negligence","order":"relevance"}})";

// Three pages: the first from the form, the next two from the cursors the answers gave, whichever
// base they name; each token reaches only its own service.
TEST_F(SearchCommandTest, PagesThroughThreePagesWithEitherCredential) {
  // A new world for each pass starts with empty logs and no credential from the pass before. With
  // own true the public service must answer, with own false the maker's proxy.
  for (bool own : {true, false}) {
    ResearchWorld w;
    auto& served = own ? w.public_ : w.maker;
    auto& idle = own ? w.maker : w.public_;
    auto path = [&](const std::string& rest) {
      return own ? ResearchWorld::public_path(rest) : ResearchWorld::proxy_path(rest);
    };
    // The second page's link names the other base; the third names this one.
    std::string second =
        compact_json(OrderedJson(own ? w.proxy_api("search/?cursor=2") : w.public_api("search/?cursor=2")));
    // compact_json adds the JSON quotes that page expects around an address. The two links name
    // different bases so that following both shows the request goes by the credential, not by the
    // host in the link.
    std::string third =
        compact_json(OrderedJson(own ? w.public_api("search/?cursor=3") : w.proxy_api("search/?cursor=3")));
    // Answers are set only on the service being used. In the own-token pass, page 1 links to the
    // proxy, yet page 2 is found only if the request is moved to the public base.
    served.on_json(path(kFirst), page("1", second));
    served.on_json(path("search/?cursor=2"), page("2", third));
    served.on_json(path("search/?cursor=3"), page("3", "null"));
    if (own) w.set_token(kToken);
    else w.write_device("device-secret-1");

    auto one = w.call("research_search", kParams);
    ASSERT_TRUE(one.ok) << one.json;
    // Comparing the full text pins the member order and the defaults. The hit carries just
    // cluster_id and caseName, so the remaining fields show what absence gives: an empty string,
    // null, 0 or an empty list. The next link comes back as the service wrote it, still naming the
    // other base.
    EXPECT_EQ(
        one.json,
        R"({"count":3,"next":)" + second +
            R"(,"kind":"opinions","results":[{"cluster_id":"1","case_name":"Case 1",)"
            R"("court":"","court_id":"","court_citation":null,"date_filed":null,"docket_number":null,"citations":[],)"
            R"("cite_count":0,"status":null,"judge":null,"url":null,"snippet":"","opinions":[]}]})");
    std::string cursor = Json::parse(one.json)["next"];
    // With 2000 characters q is over the form's limit of 1000, so a good answer shows that the
    // form is not checked once a cursor is given.
    auto two = w.call("research_search",
                      R"({"params":{"kind":"opinions","q":)" + compact_json(OrderedJson(std::string(2000, 'q'))) +
                          R"(,"order":"relevance","cursor":)" + compact_json(OrderedJson(cursor)) + "}}");
    ASSERT_TRUE(two.ok) << two.json;
    EXPECT_EQ(Json::parse(two.json)["results"][0]["cluster_id"], "2");
    cursor = Json::parse(two.json)["next"];
    // The order changes to newest and q is left out, yet the path expected below is the bare
    // cursor path: nothing from the form is added to a cursor's address.
    auto three = w.call("research_search", R"({"params":{"kind":"opinions","order":"newest","cursor":)" +
                                               compact_json(OrderedJson(cursor)) + "}}");
    ASSERT_TRUE(three.ok) << three.json;
    EXPECT_EQ(Json::parse(three.json)["next"], nullptr);
    EXPECT_EQ(Json::parse(three.json)["results"][0]["cluster_id"], "3");

    EXPECT_EQ(paths(served),
              (std::vector<std::string>{path(kFirst), path("search/?cursor=2"), path("search/?cursor=3")}));
    // The two services take different schemes, Token for the user's own token and Bearer for the
    // device secret. Checking each logged request covers the cursor pages as well as the first.
    for (const auto& r : served.log())
      EXPECT_EQ(r.header("Authorization"),
                own ? std::string("Token ") + kToken : std::string("Bearer device-secret-1"));
    EXPECT_TRUE(idle.log().empty());
    EXPECT_TRUE(w.storage.log().empty());
    EXPECT_TRUE(w.foreign.log().empty());
    // The shorter text "device-secret" also catches an answer that holds just part of the secret.
    for (const auto* a : {&one, &two, &three}) {
      EXPECT_EQ(a->json.find(kToken), std::string::npos);
      EXPECT_EQ(a->json.find("device-secret"), std::string::npos);
    }
  }
}

TEST_F(SearchCommandTest, FailuresBeforeAndAfterTheRequest) {
  // No credential: source_auth before the form is looked at.
  auto none = w_.call("research_search", R"({"params":{"kind":"opinions","order":"relevance","courts":["bad id"]}})");
  EXPECT_NE(none.json.find(R"("code":"source_auth")"), std::string::npos) << none.json;
  // The same bad court is sent again, now with a token. The error changes from source_auth to
  // validation, which fixes the order of the two checks.
  w_.set_token(kToken);
  auto court = w_.call("research_search", R"({"params":{"kind":"opinions","order":"relevance","courts":["bad id"]}})");
  EXPECT_EQ(
      court.json,
      R"({"code":"validation","detail":null,"message":"invalid input: invalid court","retry_after":null,"values":null})");
  // 600 ids of 20 characters pass both the count limit and the id length limit. Joined they make
  // 600 * 20 + 599 = 12,599 characters, so it is the length of the finished address that is
  // refused.
  std::string many = "[";
  for (int i = 0; i < 600; ++i) many += std::string(i ? "," : "") + "\"" + std::string(20, 'c') + "\"";
  auto longest =
      w_.call("research_search", R"({"params":{"kind":"recap","order":"relevance","courts":)" + many + "]}}");
  EXPECT_NE(longest.json.find("search is too long"), std::string::npos) << longest.json;
  // The path is a proper search path and only the host differs, so the refusal must come from the
  // host. The empty logs below show that it happens before anything is sent.
  auto foreign =
      w_.call("research_search", R"({"params":{"kind":"opinions","order":"relevance","cursor":)" +
                                     compact_json(OrderedJson(w_.foreign.url("/api/rest/v4/search/?cursor=2"))) + "}}");
  EXPECT_NE(foreign.json.find("unexpected URL"), std::string::npos) << foreign.json;
  EXPECT_TRUE(w_.public_.log().empty());
  EXPECT_TRUE(w_.foreign.log().empty());

  // Ill-formed params are the plain-text argument error; a repeated member too.
  for (const char* bad :
       {R"({"params":{"kind":"opinions"}})", R"({"params":{"kind":"opinions","order":"relevance","q":null}})",
        R"({"params":{"kind":"opinions","order":"relevance","q":"a","q":"b"}})", R"({"params":[]})", "{}"}) {
    auto a = w_.call("research_search", bad);
    EXPECT_FALSE(a.ok) << bad;
    // rfind with position 0 matches only at the start. The leading quote shows that the answer is
    // a plain JSON string, unlike the error objects with a code seen above.
    EXPECT_EQ(a.json.rfind("\"invalid args `params` for command `research_search`", 0), 0u) << bad << " " << a.json;
  }
  EXPECT_TRUE(w_.public_.log().empty());

  // A non-object answer is an empty page; a 404 is the error.
  w_.public_.on_json(ResearchWorld::public_path(kFirst), "[1,2]");
  auto empty = w_.call("research_search", kParams);
  // The array holds no count or next, so both are null, while kind is still filled in because it
  // comes from the request.
  EXPECT_EQ(empty.json, R"({"count":null,"next":null,"kind":"opinions","results":[]})");
  w_.public_.on_json(ResearchWorld::public_path(kFirst), R"({"detail":"Not found."})", 404);
  auto missing = w_.call("research_search", kParams);
  EXPECT_NE(missing.json.find(R"("code":"not_found")"), std::string::npos) << missing.json;
}

// The per-minute limit is learned from a usage row with scope "user", a window of 60 seconds and a
// limit above zero. Other rows leave the stored limit as it was.
TEST_F(SearchCommandTest, UsageTeachesTheWindowItsLimit) {
  const std::string usage_path = ResearchWorld::public_path("api-usage/");
  struct Row {
    const char* usage;
    uint64_t limit;
  };
  // In the first row 30 wins over the later 100 and the hourly 5 is ignored. In the second the
  // padded scope still matches and 500 is held to 60. The third has a zero limit, a wrong, missing
  // or capitalised scope and a bare string, and the fourth is no array, so both keep 17.
  const std::vector<Row> rows = {
      {R"([{"scope":"user","window_seconds":60,"limit":30},{"scope":"user","window_seconds":60,"limit":100},)"
       R"({"scope":"user","window_seconds":3600,"limit":5}])",
       30},
      {R"([{"scope":" user ","window_seconds":60,"limit":500}])", 60},
      {R"([{"scope":"user","window_seconds":60,"limit":0},{"scope":"anon","window_seconds":60,"limit":2},)"
       R"({"window_seconds":60,"limit":3},{"scope":"User","window_seconds":60,"limit":4},"x"])",
       17},
      {R"({"scope":"user","window_seconds":60,"limit":1})", 17},
  };
  w_.set_token(kToken);
  for (const auto& row : rows) {
    // Set again for each row, since the row before may have changed it. No row contains 17, so
    // finding it afterwards means that nothing was learned.
    w_.research->window->state.per_minute_limit = 17;
    w_.public_.on_json(usage_path,
                       std::string(R"({"current_usage":)") + row.usage + R"(,"membership":{"level":"free"}})");
    auto a = w_.call("research_usage", "{}");
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(w_.research->window->state.per_minute_limit, row.limit) << row.usage;
  }
  // The string "4" must be read as the number 4, and a row with nothing but a scope must be filled
  // with empty text, zeros and a null reset_at. The scope itself is not passed on.
  w_.public_.on_json(usage_path,
                     R"({"current_usage":[{"scope":"user","rate":"60/m","used":"4","limit":60,"remaining":56,)"
                     R"("window_seconds":60,"reset_at":"2026-12-19T07:01:00Z"},{"scope":"user"}],"membership":null})");
  auto full = w_.call("research_usage", "{}");
  EXPECT_EQ(full.json,
            R"({"own_account":true,"rows":[{"rate":"60/m","used":4,"limit":60,"remaining":56,"window_seconds":60,)"
            R"("reset_at":"2026-12-19T07:01:00Z"},{"rate":"","used":0,"limit":0,"remaining":0,"window_seconds":0,)"
            R"("reset_at":null}],"membership":null,"paused_for":null})");
  EXPECT_EQ(full.json.find(kToken), std::string::npos);
  for (const auto& r : w_.public_.log()) EXPECT_EQ(r.header("Authorization"), std::string("Token ") + kToken);

  // During a pause the usage request is still sent; the answer tells how long the pause lasts.
  size_t sent = w_.public_.log().size();
  // A pause of 0.4 s is reported as 1, so it does not read as zero, while 90.7 s below is reported
  // as 90 with the fraction dropped. A time already past gives null.
  w_.research->window->state.paused_until = w_.now() + std::chrono::milliseconds(400);
  auto paused = w_.call("research_usage", "{}");
  EXPECT_NE(paused.json.find(R"("paused_for":1})"), std::string::npos) << paused.json;
  w_.research->window->state.paused_until = w_.now() + std::chrono::seconds(90) + std::chrono::milliseconds(700);
  EXPECT_NE(w_.call("research_usage", "{}").json.find(R"("paused_for":90})"), std::string::npos);
  w_.research->window->state.paused_until = w_.now() - std::chrono::milliseconds(1);
  EXPECT_NE(w_.call("research_usage", "{}").json.find(R"("paused_for":null})"), std::string::npos);
  EXPECT_EQ(w_.public_.log().size(), sent + 3);

  // A failed request changes nothing; a 429 pauses and answers rate_limited.
  w_.research->window->state = RateState{};
  w_.research->window->state.per_minute_limit = 17;
  w_.public_.on(usage_path, CannedAnswer{429, {{"Retry-After", "120"}}, "{}", false});
  auto limited = w_.call("research_usage", "{}");
  EXPECT_NE(limited.json.find(R"("code":"rate_limited")"), std::string::npos) << limited.json;
  EXPECT_EQ(w_.research->window->state.per_minute_limit, 17u);
  EXPECT_TRUE(w_.research->window->state.paused_until.has_value());
}

TEST_F(SearchCommandTest, UsageWithBuiltInAccessSendsNothing) {
  auto none = w_.call("research_usage", "{}");
  EXPECT_NE(none.json.find(R"("code":"source_auth")"), std::string::npos) << none.json;
  w_.write_device("device-secret-1");
  // 9 is a marker: still finding it after the call shows that the fixed answer for built-in access
  // teaches the window nothing.
  w_.research->window->state.per_minute_limit = 9;
  auto a = w_.call("research_usage", "{}");
  EXPECT_EQ(a.json, R"({"own_account":false,"rows":[],"membership":null,"paused_for":null})");
  EXPECT_EQ(w_.research->window->state.per_minute_limit, 9u);
  EXPECT_TRUE(w_.maker.log().empty());
  EXPECT_TRUE(w_.public_.log().empty());
  // Locking comes last because the store stays locked for the rest of the test. The device
  // credential is still present, so the lock is reported even where no request would be needed.
  w_.lock_store();
  EXPECT_NE(w_.call("research_usage", "{}").json.find(R"("code":"locked")"), std::string::npos);
}

TEST_F(SearchCommandTest, TokenRulesAndSettings) {
  const std::string invalid =
      R"({"code":"validation","detail":null,"message":"invalid input: invalid token","retry_after":null,"values":null})";
  const std::string letters200 = std::string(200, 'a');
  // The rows run in order on one store, and the second member is what the store holds afterwards.
  // A refused token therefore expects the value before it: "abc-def" leaves "abcDEF123456". 200
  // letters pass and 201 do not. Null, a missing member and blanks each follow a stored token, so
  // that the clearing shows.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"token":"  abcDEF123456 "})", "abcDEF123456"},
      {R"({"token":"abc-def"})", "abcDEF123456"},
      {R"({"token":"caf\u00e9"})", "abcDEF123456"},
      {R"({"token":")" + std::string(201, 'a') + R"("})", "abcDEF123456"},
      {R"({"token":")" + letters200 + R"("})", letters200},
      {R"({"token":null})", ""},
      {R"({"token":"ab"})", "ab"},
      {"{}", ""},
      {R"({"token":"xyz9"})", "xyz9"},
      {R"({"token":"   "})", ""},
  };
  for (const auto& [args, stored] : rows) {
    auto a = w_.call("save_research_token", args);
    if (a.ok) {
      EXPECT_EQ(a.json, "null") << args;
    }
    EXPECT_EQ(stored_token(), stored) << args << " " << a.json;
    if (!a.ok) {
      EXPECT_EQ(a.json, invalid) << args;
    }
  }
  auto bad_type = w_.call("save_research_token", R"({"token":5})");
  EXPECT_FALSE(bad_type.ok);

  auto settings = [&] { return w_.call("research_settings", "{}").json; };
  // The last row stored an empty string, which must count as having no token.
  EXPECT_EQ(settings(), R"({"has_token":false,"token_hint":null,"has_builtin_token":false})");
  w_.write_device("device-secret-1");
  ASSERT_TRUE(w_.call("save_research_token", R"({"token":"abcdefgh1234"})").ok);
  // The literal is split because a hex escape takes in all the hex digits that follow: joined,
  // 1234 would become part of \xA6. The hint is an ellipsis and the last four of the twelve
  // characters.
  EXPECT_EQ(settings(),
            "{\"has_token\":true,\"token_hint\":\"\xE2\x80\xA6"
            "1234\",\"has_builtin_token\":true}");
  ASSERT_TRUE(w_.call("save_research_token", R"({"token":"ab"})").ok);
  // A token of two characters gives the ellipsis alone. Four characters are tried next, because a
  // hint of the last four would then be the whole token.
  EXPECT_EQ(settings(), "{\"has_token\":true,\"token_hint\":\"\xE2\x80\xA6\",\"has_builtin_token\":true}");
  ASSERT_TRUE(w_.call("save_research_token", R"({"token":"abcd"})").ok);
  EXPECT_EQ(settings().find("abcd"), std::string::npos);

  // No event is written for a token change.
  {
    // The braces end the guard's life, so the lock is released before the store is locked and
    // further commands run.
    auto guard = w_.state->lock();
    auto count = guard->unlocked->db.query_int("SELECT COUNT(*) FROM event_log");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(*count, 0);
  }

  w_.lock_store();
  // On a locked store a malformed token is still answered with the validation error, so the token
  // rule runs before the store is needed. A well-formed one gets as far as the lock.
  EXPECT_EQ(w_.call("save_research_token", R"({"token":"a-b"})").json, invalid);
  EXPECT_NE(w_.call("save_research_token", R"({"token":"ab"})").json.find(R"("code":"locked")"), std::string::npos);
  EXPECT_NE(settings().find(R"("code":"locked")"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
