// Opinion cleaning (exact outputs and idempotence), the choice of the text version, the cache of
// the last 40 opinions, and the research_opinion command against the stand-in.
#include "research/opinions.h"

#include <gtest/gtest.h>

#include "research/research_world.h"

namespace quorvel {
namespace {

using test::ResearchWorld;

// One input of the opinion sanitiser with its exact output. The output is also used as an input,
// so it must be a text that cleaning leaves alone.
struct CleanCase {
  std::string in;
  std::string out;
};

// The edge cases of the opinion configuration, as exact strings.
const std::vector<CleanCase> kOpinionCases{
    {R"(<a href="/opinion/123456/smith-v-jones/">S</a>)", R"(<a href="#cl-123456">S</a>)"},
    {R"(<a href="/opinion/1234567890123/x/">S</a>)", "<a>S</a>"},
    {R"(<a href="/opinion/12a/x/">S</a>)", "<a>S</a>"},
    {R"(<a href="/opinion/">S</a>)", "<a>S</a>"},
    {R"(<a href="#fn12">1</a><p id="fn12">note</p>)", R"(<a href="#op-fn12">1</a><p id="op-fn12">note</p>)"},
    {R"(<a href="https://example.com/">S</a><a href="mailto:a@b.c">M</a>)", "<a>S</a><a>M</a>"},
    {R"(<a href="#a b">S</a>)", "<a>S</a>"},
    {R"(<a href="#op-x">S</a><a href="#cl-12">C</a><a href="#cl-1234567890123">D</a>)",
     R"(<a href="#op-x">S</a><a href="#cl-12">C</a><a href="#op-cl-1234567890123">D</a>)"},
    {R"~(<a href="javascript:alert(1)">S</a><a href=" JaVa&#x09;Script:alert(1)">T</a>)~", "<a>S</a><a>T</a>"},
    {R"(<a href="relative/page">S</a>)", "<a>S</a>"},
    {R"(<table><tr><td colspan="3">x</td></tr></table>)",
     R"(<table><tbody><tr><td colspan="3">x</td></tr></tbody></table>)"},
    {R"(<table><tr><td colspan="0">a</td><td colspan="21">b</td><td colspan="2.5">c</td><td colspan="300">d</td></tr></table>)",
     "<table><tbody><tr><td>a</td><td>b</td><td>c</td><td>d</td></tr></tbody></table>"},
    {R"(<table><tr><td rowspan="+7">x</td><td colspan="+05">y</td></tr></table>)",
     R"(<table><tbody><tr><td rowspan="7">x</td><td colspan="5">y</td></tr></tbody></table>)"},
    {R"(<table><tr><td id="x">a</td><th id="x">b</th></tr></table><p id="x">c</p>)",
     R"(<table><tbody><tr><td>a</td><th id="op-x">b</th></tr></tbody></table><p id="op-x">c</p>)"},
    {R"(<p id="op-kept">a</p>)", R"(<p id="op-kept">a</p>)"},
    {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
    {R"(<font color="red">text</font>)", "text"},
    {R"~(<p class="c" style="color:red" onclick="x()" title="t">a</p>)~", "<p>a</p>"},
    {"a<!-- hidden -->b", "ab"},
    {"<p>a &amp; b &lt; c &gt; d&nbsp;e</p>", "<p>a &amp; b &lt; c &gt; d&nbsp;e</p>"},
    {"a<br>b<hr>c", "a<br>b<hr>c"},
    {R"~(<img src="x" onerror="alert(1)">after)~", "after"},
    {R"(<iframe src="x">inner</iframe><object data="x">o</object><noscript>n</noscript>after)", "after"},
    {"<textarea>t</textarea><select><option>o</option></select><style>p{}</style><title>t</title>z", "z"},
    {"<pre>\n\ncode</pre>", "<pre>\n\ncode</pre>"},
    {R"(<svg><a href="#x">s</a><script>alert(1)</script></svg>)", "s"},
    {R"(<center><mark>m</mark></center><blockquote><sup>1</sup></blockquote>)",
     "<center><mark>m</mark></center><blockquote><sup>1</sup></blockquote>"},
    {"", ""},
    // Trees that only dropping an element makes are written as the parser reads them back.
    {"<p>a<button><div>b</div></button>c</p>", "<p>a</p><div>b</div>c<p></p>"},
    {"<table><caption>Title</caption><tr><td>x</td></tr></table>",
     "Title<table><tbody><tr><td>x</td></tr></tbody></table>"},
    {"<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>",
     "<table><tbody><tr><td>f</td></tr></tbody><tbody><tr><td>b</td></tr></tbody></table>"},
    {"<p>a<table><tr><td>x</td></tr></table></p>", "<p>a</p><table><tbody><tr><td>x</td></tr></tbody></table><p></p>"},
    {"<h1>a<section><h2>b</h2></section></h1>", "<h1>a</h1><h2>b</h2>"},
    // An "#op-" link at the longest fragment keeps its address when cleaned again.
    {"<a href=\"#" + std::string(80, 'f') + "\">n</a>", "<a href=\"#op-" + std::string(80, 'f') + "\">n</a>"},
};

// A link to "/opinion/123456/..." becomes "#cl-123456" if its id has at most twelve digits, and
// other fragments and ids get the prefix "op-", so "#fn12" still meets its note as "#op-fn12".
// Links that are neither lose their href and keep their text.
TEST(OpinionCleaning, ExactOutputsAndIdempotence) {
  for (const auto& c : kOpinionCases) {
    std::string once = clean_opinion_html(c.in);
    EXPECT_EQ(once, c.out) << c.in;
    // The prefixes make this second pass matter: "#op-x" and "#cl-12" must be recognised as
    // already rewritten, or each cleaning would add another "op-".
    EXPECT_EQ(clean_opinion_html(once), once) << c.in;
  }
}

TEST(OpinionCleaning, TheConfigurationHoldsTheListedElements) {
  auto c = opinion_clean_config();
  EXPECT_EQ(c.tags.size(), 33u);
  // These are the elements whose content goes with them, as script does; an element that is merely
  // not allowed, such as font, leaves its text behind.
  EXPECT_EQ(c.clean_content_tags.size(), 9u);
  // With no scheme allowed, links to other sites and mail links cannot keep their address, so an
  // opinion holds only links inside the page. Without outside links the rel that the general
  // configuration adds is not needed, and it is off.
  EXPECT_TRUE(c.url_schemes.empty());
  EXPECT_FALSE(c.link_rel);
}

TEST(OpinionText, TheFirstRichMemberLongerThan20BytesWins) {
  // Exactly 20 bytes is not enough and 21 is: "<p>" and "</p>" add 7 to the 14 letters.
  const std::string twenty(20, 'x');
  const std::string lawbox = "<p>" + std::string(14, 'y') + "</p>";  // 21 bytes
  ASSERT_EQ(lawbox.size(), 21u);
  struct Case {
    Json answer;
    std::string html;
  };
  // The members are tried in a fixed order, so html_lawbox wins over the longer html. Length is
  // measured after trimming: 20 letters with a space on each side are 22 bytes but are still
  // passed over. plain_text is the last resort, is escaped before it goes into the pre element,
  // and has no minimum, as the single "x" shows.
  const std::vector<Case> cases{
      {{{"html_with_citations", twenty}, {"html_lawbox", lawbox}, {"html", "<p>" + std::string(30, 'z') + "</p>"}},
       lawbox},
      {{{"html_with_citations", " " + twenty + " "}, {"html", "<i>" + std::string(20, 'h') + "</i>"}},
       "<i>" + std::string(20, 'h') + "</i>"},
      {{{"html_columbia", 12345}, {"xml_harvard", "<p>harvard text long enough</p>"}},
       "<p>harvard text long enough</p>"},
      {{{"plain_text", "a < b & c \"q\""}}, "<pre class=\"op-plain\">a &lt; b &amp; c &quot;q&quot;</pre>"},
      {{{"html", "short"}, {"plain_text", "  x  "}}, "<pre class=\"op-plain\">x</pre>"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(opinion_from_json("1", c.answer).html, c.html) << c.answer.dump();

  OpinionText none = opinion_from_json("7", Json::object());
  // Only the id is certain. A missing type is an empty string, whereas a missing author or path is
  // absent, and missing text is no error.
  EXPECT_EQ(none, (OpinionText{"7", "", std::nullopt, "", std::nullopt}));
  OpinionText full =
      opinion_from_json("8",
                        {{"type", "040dissent"}, {"author_str", " <b>Roberts</b> "}, {"local_path", "pdf/2024/a.pdf"}});
  EXPECT_EQ(full, (OpinionText{"8", "040dissent", "Roberts", "", "pdf/2024/a.pdf"}));
  EXPECT_EQ(opinion_from_json("9", {{"local_path", "/etc/passwd.pdf"}}).pdf_path, std::nullopt);
}

class OpinionCommandTest : public ::testing::Test {
 protected:
  void serve(int id) {
    w_.public_.on_json(ResearchWorld::public_path("opinions/" + std::to_string(id) + "/"),
                       R"({"type":"010combined","plain_text":"opinion )" + std::to_string(id) + R"("})");
  }
  size_t requests(int id) {
    return w_.public_.count(ResearchWorld::public_path("opinions/" + std::to_string(id) + "/"));
  }
  Result<OpinionText> fetch(int id) {
    // An own token sends the request to the public service, which is why serve and requests use
    // its paths and not the maker's.
    return fetch_opinion(w_.runtime, *w_.research, std::to_string(id), OwnToken{"t"});
  }
  ResearchWorld w_;
};

TEST_F(OpinionCommandTest, TheCacheKeepsThe40NewestInsertions) {
  for (int id = 1; id <= 41; ++id) serve(id);
  for (int id = 1; id <= 40; ++id) {
    ASSERT_TRUE(fetch(id).ok()) << id;
    w_.advance(std::chrono::seconds(13));  // one window slot every 13 s
  }
  // A read keeps the entry's place: the 41st insertion still drops the first.
  EXPECT_EQ(fetch(1)->html, "<pre class=\"op-plain\">opinion 1</pre>");
  // The second fetch of opinion 1 was answered from the cache, so the service has still seen a
  // single request for it.
  EXPECT_EQ(requests(1), 1u);
  ASSERT_TRUE(fetch(41).ok());
  EXPECT_EQ(w_.research->opinion_cache->entries.size(), 40u);
  // Opinion 2 is now the oldest entry and must still be held: one insertion over the limit drops
  // one entry, not several.
  ASSERT_TRUE(fetch(2).ok());
  EXPECT_EQ(requests(2), 1u);
  w_.advance(std::chrono::seconds(60));
  // Opinion 1 was the most recently read entry before the 41st came in, yet it has to be requested
  // again; dropping by last use would have kept it.
  ASSERT_TRUE(fetch(1).ok());
  EXPECT_EQ(requests(1), 2u);
}

// Large opinions: the cache keeps the newest that fit its byte bound together.
TEST(OpinionCache, TheTextsHeldStayWithinTheByteBound) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;  // html bytes of the opinions remembered in order, ids 1, 2, ...
    std::vector<std::string> kept;
  };
  const size_t mib = 1u << 20;
  // Two texts of 25 MiB fit the bound together and a third does not, so 39 and 40 remain. Of the
  // 41 small ones only the first goes, because the count of 40 is reached long before the bytes
  // matter. A text larger than the bound is not stored and does not push out the entry already
  // there.
  const Case cases[] = {
      {"forty of 25 MiB keep two", std::vector<size_t>(40, 25 * mib), {"39", "40"}},
      {"small ones stay by count", std::vector<size_t>(41, 100),
       [] {
         std::vector<std::string> ids;
         for (int i = 2; i <= 41; ++i) ids.push_back(std::to_string(i));
         return ids;
       }()},
      {"one past the bound is not kept", {mib, kOpinionCacheBytes + 1}, {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpinionCache cache;
    for (size_t i = 0; i < c.sizes.size(); ++i)
      remember_opinion(cache, OpinionText{std::to_string(i + 1), "010combined", std::nullopt,
                                          std::string(c.sizes[i], 'x'), std::nullopt});
    std::vector<std::string> ids;
    size_t bytes = 0;
    for (const CachedOpinion& e : cache.entries) {
      ids.push_back(e.id);
      bytes += e.opinion.html.size();
    }
    // The comparison includes the order: entries run from the oldest insertion to the newest.
    EXPECT_EQ(ids, c.kept);
    EXPECT_LE(bytes, kOpinionCacheBytes);
  }
}

// Nothing is served for opinion 5. If the failure were remembered, a later fetch could not succeed
// once the service has the opinion.
TEST_F(OpinionCommandTest, AFailedFetchCachesNothing) {
  EXPECT_EQ(fetch(5).error(), AppError::not_found("research source"));
  EXPECT_TRUE(w_.research->opinion_cache->entries.empty());
}

TEST_F(OpinionCommandTest, TheCommandAnswersTheOpinionWithItsCredential) {
  w_.maker.on_json(ResearchWorld::proxy_path("opinions/77/"),
                   R"({"type":"020lead","author_str":"Kagan","html":"<p id=\"a\">Lead opinion text here</p>"})");
  // No credential at all: source_auth, whatever the id.
  auto none = w_.call("research_opinion", R"({"id":"12a"})");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.json.find(R"("code":"source_auth")"), std::string::npos) << none.json;

  w_.write_device("device-token");
  // The same id that got source_auth above now gets a validation error, so the credential is
  // looked for before the id is checked.
  auto bad = w_.call("research_opinion", R"({"id":"12a"})");
  EXPECT_EQ(
      bad.json,
      R"({"code":"validation","detail":null,"message":"invalid input: invalid id","retry_after":null,"values":null})");
  auto ok = w_.call("research_opinion", R"({"id":"77"})");
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(
      ok.json,
      R"({"id":"77","kind":"020lead","author":"Kagan","html":"<p id=\"op-a\">Lead opinion text here</p>","pdf_path":null})");
  // Without an own token the device token is used, and it goes to the maker's service as a bearer
  // token.
  EXPECT_EQ(w_.maker.log().at(0).header("Authorization"), "Bearer device-token");

  // A locked store refuses the command even for opinion 77, which was answered a moment ago, so
  // the cache does not get round the lock.
  w_.lock_store();
  auto locked = w_.call("research_opinion", R"({"id":"77"})");
  EXPECT_NE(locked.json.find(R"("code":"locked")"), std::string::npos) << locked.json;
  // The store is still locked here, yet the answer names the missing key: the arguments are read
  // before the lock is checked.
  auto missing = w_.call("research_opinion", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("missing required key id"), std::string::npos) << missing.json;
}

}  // namespace
}  // namespace quorvel
