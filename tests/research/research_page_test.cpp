/*
 * Compares rendered research pages with complete expected texts, so a change of a single byte in
 * markup, order or escaping fails. Small builders make the items and the expected page, which is
 * put together from fixed head and end pieces around the parts that vary. The golden tests cover
 * opinions, dockets, both heading languages and missing or ill-typed content. The last test takes
 * the longer way: it stores hostile HTML in a database, loads it as an item, renders it and hands
 * the page to an external Python checker.
 */
#include "research/research_page.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/archives/archives.h"
#include "support/core_db.h"

namespace quorvel {
namespace {

// The page's fixed pieces, written out here as the page must carry them.
const std::string kHead1 = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
// The escaped title is written on both sides of this piece, once as the document title and once as
// the h1 heading.
const std::string kHead2 =
    "</title><style>body{font-family:Georgia,serif;max-width:46rem;margin:2rem auto;padding:0 1rem;"
    "line-height:1.5}blockquote{border-left:3px solid #94a3b8;margin:0;padding-left:1rem;color:#334155}"
    ".meta{color:#475569;font-family:sans-serif;font-size:.9rem}</style></head><body><h1>";
const std::string kHead3 = "</h1><p class=\"meta\">";
const std::string kEnd = "</body></html>";

ResearchQuote quote(const std::string& passage, const std::string& note) {
  ResearchQuote q;
  q.quote = passage;
  q.note = note;
  return q;
}

ResearchItem opinion_item() {
  ResearchItem item;
  item.row.title = "Smith & \"Jones\" <v> O'Brien";
  item.row.citation = "410 U.S. 113";
  item.row.court = "Supreme Court";
  item.row.court_id = "scotus";
  item.row.date_filed = "1973-01-22";
  item.row.docket_number = "70-18";
  item.row.url = "/opinion/1/a/?x=1&y=2";
  // The three notes cover a line break inside the text, a note of blanks only, which must give no
  // paragraph, and a CRLF break.
  item.quotes = {quote("Pasaje <uno>\nsigue", "a\nb"), quote("Dos", "  \n "), quote("Tres", "c\r\nd")};
  item.content = Json::object();
  // Only the first entry is well formed. The number 5 and the entry with a numeric kind and no
  // html must still yield a section each, with the unusable parts left empty.
  item.content["opinions"] = Json::array({
      Json{{"kind", "lead"}, {"author", "Blackmun & co"}, {"html", "<p>Texto</p>"}},
      Json(5),
      Json{{"kind", 7}, {"author", "White"}},
  });
  return item;
}

// Only the quotes heading depends on the language. The relative url gets the site's address in
// front, and its ampersand is escaped in both the href and the visible text. A line break stays as
// it is in a quote but becomes a br in a note, where the carriage return before it is kept.
// Apostrophes are left alone.
std::string opinion_page(const std::string& quotes_heading) {
  const std::string t = "Smith &amp; &quot;Jones&quot; &lt;v&gt; O'Brien";
  const std::string link = "https://www.courtlistener.com/opinion/1/a/?x=1&amp;y=2";
  return kHead1 + t + kHead2 + t + kHead3 +
         "410 U.S. 113 \u00b7 Supreme Court \u00b7 1973-01-22 \u00b7 70-18<br><a href=\"" + link + "\">" + link +
         "</a></p><h2>" + quotes_heading +
         "</h2><blockquote>Pasaje &lt;uno&gt;\nsigue</blockquote><p>a<br>b</p>"
         "<blockquote>Dos</blockquote><blockquote>Tres</blockquote><p>c\r<br>d</p>"
         "<hr><h2>lead Blackmun &amp; co</h2><p>Texto</p><hr><h2> </h2><hr><h2> White</h2>" +
         kEnd;
}

TEST(ResearchPage, GoldenOpinionPagesInBothLanguages) {
  const ResearchItem item = opinion_item();
  EXPECT_EQ(render_research_page(item, false), opinion_page("Citas y notas"));
  EXPECT_EQ(render_research_page(item, true), opinion_page("Quotes and notes"));
}

TEST(ResearchPage, GoldenDocketPagesAndEmptyParts) {
  ResearchItem docket;
  docket.row.title = "In re X";
  docket.row.citation = "C1";
  docket.row.date_filed = "2020-01-02";
  // The second filing has a number where text is expected and a null description, and the third is
  // no object at all. "opinions" is a string, so it must add no opinion section.
  docket.content = Json::parse(
      R"({"hit":{"documents":[{"entry_date":"2020-01-03","document_number":"12","description":"Motion <to> dismiss"},)"
      R"({"entry_date":"2020-02-01","document_number":5,"description":null},"x"]},"opinions":"none"})");
  // Values that are not strings come out empty, so 5 gives "#" with nothing after it, and the
  // entry "x" still keeps its list item.
  const std::string filings =
      "<ul><li>2020-01-03 #12 \u2014 Motion &lt;to&gt; dismiss</li>"
      "<li>2020-02-01 # \u2014 </li><li> # \u2014 </li></ul>";
  const std::string head = kHead1 + "In re X" + kHead2 + "In re X" + kHead3 + "C1 \u00b7 2020-01-02</p>";
  EXPECT_EQ(render_research_page(docket, false), head + "<h2>Escritos</h2>" + filings + kEnd);
  EXPECT_EQ(render_research_page(docket, true), head + "<h2>Filings</h2>" + filings + kEnd);

  ResearchItem bare;
  bare.row.title = "T";
  // An empty documents array still gives the heading and an empty list; with null content, as in
  // the next case, the whole section disappears.
  bare.content = Json::parse(R"({"hit":{"documents":[]}})");
  EXPECT_EQ(render_research_page(bare, true),
            kHead1 + "T" + kHead2 + "T" + kHead3 + "</p><h2>Filings</h2><ul></ul>" + kEnd);
  bare.content = nullptr;
  bare.quotes = {quote("Q", "")};
  EXPECT_EQ(render_research_page(bare, false),
            kHead1 + "T" + kHead2 + "T" + kHead3 + "</p><h2>Citas y notas</h2><blockquote>Q</blockquote>" + kEnd);
}

TEST(ResearchPage, EscapeHtml) {
  // Existing entities are not recognised: the ampersand of "&amp;" is escaped again and gives
  // "&amp;amp;".
  EXPECT_EQ(escape_html("a&b<c>d\"e'f&amp;"), "a&amp;b&lt;c&gt;d&quot;e'f&amp;amp;");
  EXPECT_EQ(escape_html(""), "");
}

// Stored opinion HTML is cleaned again: an item written straight into the database with a script
// element and event handlers renders a page in which an independent HTML5 parser finds neither.
TEST(ResearchPage, StoredHostileHtmlIsCleanedAgain) {
  test::CoreDb db;
  auto archive =
      insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, "Ana", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(archive.ok()) << describe(archive.error());
  const std::string hostile =
      "<p onclick=\"alert(1)\">a</p><script>alert(2)</script><img src=x onerror=alert(3)>"
      "<svg><script>alert(4)</script></svg><a href=\"javascript:alert(5)\" onmouseover=\"alert(6)\">l</a>"
      "<scr<script>ipt>alert(7)</script><math><mi><style><img src onerror=alert(8)></style></mi></math>"
      "</h2></body><script>alert(9)</script><details open ontoggle=alert(10)>";
  Json content = Json::object();
  content["opinions"] = Json::array(
      {Json{{"kind", "<script>alert(11)</script>"}, {"author", "\" onload=\"alert(12)"}, {"html", hostile}}});
  // Plain SQL bypasses the saving code, so only the renderer stands between this content and the
  // page. The title, kind and author carry markup too, to cover the escaped fields beside the
  // cleaned html.
  auto st = db.db().execute(
      "INSERT INTO research_item (id, archive_id, kind, source, source_id, title, content_json, created_at, "
      "updated_at) VALUES ('item-1', ?1, 'opinion', 'courtlistener', '1', '<script>alert(13)</script>', ?2, ?3, ?3)",
      archive->archive.id, canonical_json(content), std::string(test::kFixedTimeText));
  ASSERT_TRUE(st.ok()) << describe(st.error());
  auto item = load_research_item(db.ctx(), "item-1");
  ASSERT_TRUE(item.ok()) << describe(item.error());
  const std::string page = render_research_page(*item, false);
  // The text inside the script element has to go as well, not just its tags.
  EXPECT_EQ(page.find("alert(2)"), std::string::npos);

  const std::filesystem::path file = db.dir() / "page.html";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the checker opens it.
  std::ofstream(file, std::ios::binary) << page;
  // Errors are merged into the output and the exit status is echoed last, so one string tells the
  // whole result. "exit 0" alone means that the checker succeeded and printed nothing.
  const std::string command = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/research/page_check.py '" + file.string() +
                              "' 2>&1; echo \"exit $?\"";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  EXPECT_EQ(out, "exit 0\n") << page;
}

}  // namespace
}  // namespace quorvel
