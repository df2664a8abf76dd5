// The readers of case-law answers, the id check, plain text and the snippet and general
// configurations of the sanitiser.
#include "research/field_readers.h"

#include <gtest/gtest.h>

#include "research/path_checks.h"

namespace quorvel {
namespace {

// An id is one to twelve ASCII digits and nothing else. Leading zeros count as ordinary digits, so
// "000000000001" passes, while a thirteenth digit or an empty string fails. Nothing is trimmed
// first, which is why " 12" and "12 " are refused along with the signed forms.
TEST(ResearchIds, CheckNumericId) {
  for (const char* ok : {"0", "000000000001", "123456789012"}) EXPECT_TRUE(check_numeric_id(ok).ok()) << ok;
  // The last entry is an Arabic-Indic digit in UTF-8: a digit test that followed Unicode or the
  // locale would wrongly let it through.
  for (const char* bad : {"", "1234567890123", "12a", " 12", "12 ", "-1", "+1", "\xD9\xA1"}) {
    auto st = check_numeric_id(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_EQ(st.error(), AppError::validation("invalid id"));
  }
}

TEST(ResearchReaders, TextField) {
  // Text is trimmed, and what is blank afterwards counts as absent. Numbers come back as their
  // written form, but a boolean, null or object is not turned into text.
  const Json j = Json::parse(R"({"s":"  a b  ","blank":"   ","n":12,"neg":-4,"f":1.5,"t":true,"nil":null,"o":{}})");
  EXPECT_EQ(text_field(j, "s"), "a b");
  EXPECT_EQ(text_field(j, "blank"), std::nullopt);
  EXPECT_EQ(text_field(j, "n"), "12");
  EXPECT_EQ(text_field(j, "neg"), "-4");
  EXPECT_EQ(text_field(j, "f"), "1.5");
  for (const char* absent : {"t", "nil", "o", "missing"}) EXPECT_EQ(text_field(j, absent), std::nullopt) << absent;
  // Members are looked up by name in objects only; an array does not answer to "0" with its first
  // element.
  EXPECT_EQ(text_field(Json::array({1}), "0"), std::nullopt);
}

TEST(ResearchReaders, IntegerAndDateFields) {
  // A number must be a whole one that fits int64_t, and text must be entirely an optional sign and
  // digits; anything else reads as 0, so a caller cannot tell 0 from unreadable. "big" is
  // INT64_MAX + 1 and gives 0 rather than a clamped value, while "min" just fits. 1e3 is parsed as
  // a floating-point number, so it gives 0 although its value is whole.
  const Json j =
      Json::parse(R"({"f":1.5,"neg":-3,"s":"42","sp":" 42","plus":"+7","sign":"-","e":"","max":18446744073709551615,)"
                  R"("big":"9223372036854775808","min":"-9223372036854775808","exp":1e3,"b":true})");
  const std::vector<std::pair<std::string, int64_t>> cases{{"missing", 0}, {"f", 0},    {"neg", -3},        {"s", 42},
                                                           {"sp", 0},      {"plus", 7}, {"sign", 0},        {"e", 0},
                                                           {"max", 0},     {"big", 0},  {"min", INT64_MIN}, {"exp", 0},
                                                           {"b", 0}};
  for (const auto& [member, value] : cases) EXPECT_EQ(integer_field(j, member), value) << member;
  // At most the first ten characters are kept, without checking that they form a date: a timestamp
  // loses its time, and the number 2024 passes as text. The cut counts characters, not bytes, so
  // it cannot split one of the accented letters.
  const Json d = Json::parse(
      R"({"n":2024,"ts":"2024-05-01T10:00:00Z","short":"2024-05","accent":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})");
  EXPECT_EQ(date_field(d, "n"), "2024");
  EXPECT_EQ(date_field(d, "ts"), "2024-05-01");
  EXPECT_EQ(date_field(d, "short"), "2024-05");
  EXPECT_EQ(date_field(d, "accent")->size(), 20u);  // ten two-byte characters
}

TEST(ResearchReaders, PathAndAddressFieldsKeepOnlyCheckedValues) {
  // The two checks want opposite beginnings: a PDF path is relative and must not start with a
  // slash, whereas a site address must. A value that fails is dropped whole, not repaired.
  const Json j = Json::parse(R"({"ok":"recap/case.1.0.pdf","abs":"/x.pdf","rel":"/opinion/1/a-b/","q":"/o?x=1"})");
  EXPECT_EQ(pdf_path_field(j, "ok"), "recap/case.1.0.pdf");
  EXPECT_EQ(pdf_path_field(j, "abs"), std::nullopt);
  EXPECT_EQ(relative_url_field(j, "rel"), "/opinion/1/a-b/");
  EXPECT_EQ(relative_url_field(j, "q"), std::nullopt);
}

TEST(ResearchReaders, PlainTextHasNoTagsAndReadableEntities) {
  // Entities are decoded exactly once, so "&amp;lt;" ends as "&lt;" and not as "<". Runs of white
  // space, including the no-break space and U+2003, shrink to one space, and the ends are trimmed.
  // Script and style lose their content together with their tags.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  Smith &amp; Jones  ", "Smith & Jones"},
      {"<b>Smith</b>&nbsp;v.\n\nJones", "Smith v. Jones"},
      {"&amp;lt;", "&lt;"},
      {"a &lt;b&gt; c", "a <b> c"},
      {"<mark>x</mark> <em>y</em>\t\u2003z", "x y z"},
      {"<p title=\"t\">a</p><style>p{}</style><script>b</script>", "a"},
      {"O&#39;Brien &quot;Q&quot;", "O'Brien \"Q\""},
      {"<!-- c -->", ""},
      // Blocks and line breaks separate words; inline elements do not.
      {"Smith<br>Jones", "Smith Jones"},
      {"<p>Doe</p><p>Roe</p>", "Doe Roe"},
      {"<div>Court of<br/>Appeals</div><div>Ninth</div>", "Court of Appeals Ninth"},
      {"<ul><li>Alito</li><li>Roberts</li></ul>", "Alito Roberts"},
      {"<table><tr><td>Motion</td><td>to dismiss</td></tr></table>", "Motion to dismiss"},
      {"<h1>In re</h1>Smith<hr>Filed", "In re Smith Filed"},
      {"Sm<b>i</b>th<span>s</span>on", "Smithson"},
      {"<p> <br> </p>", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_to_plain_text(in), out) << in;
  // The field reader turns text that is empty after cleaning into an absent value, where
  // html_to_plain_text itself returns an empty string.
  EXPECT_EQ(plain_text_field(Json{{"v", "<script>x</script>"}}, "v"), std::nullopt);
  EXPECT_EQ(plain_text_field(Json{{"v", "  Smith &amp; Jones "}}, "v"), "Smith & Jones");
}

TEST(ResearchSanitiser, GeneralConfiguration) {
  const HtmlCleanConfig c = general_clean_config();
  // The counts catch an element or scheme added to or taken from the configuration even when none
  // of the cases below touches it.
  EXPECT_EQ(c.tags.size(), 75u);
  EXPECT_EQ(c.url_schemes.size(), 25u);
  // A refused address removes the attribute and leaves the element, as with the script link and
  // the data: image. The link's own rel is replaced, not extended. A cell outside a table loses
  // its tag in parsing, and noscript content is parsed as markup, so the image text stays inside
  // the quoted title.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"(<a href="http://x.example/" rel="nofollow">l</a>)",
       R"(<a href="http://x.example/" rel="noopener noreferrer">l</a>)"},
      {R"~(<a href="javascript:alert(1)">l</a>)~", R"~(<a rel="noopener noreferrer">l</a>)~"},
      {R"(<a href="/rel" hreflang="en" lang="es" onclick="x">l</a>)",
       R"(<a href="/rel" hreflang="en" lang="es" rel="noopener noreferrer">l</a>)"},
      {R"(<img src="data:image/png;base64,AAAA" alt="a" onerror="x">)", R"(<img alt="a">)"},
      {R"(<img src="https://i.example/a.png">)", R"(<img src="https://i.example/a.png">)"},
      {R"(<q cite="vbscript:x">q</q><blockquote cite="https://c.example/">b</blockquote>)",
       R"(<q>q</q><blockquote cite="https://c.example/">b</blockquote>)"},
      {R"(<p title='a"b&<>'>t</p>)", R"(<p title="a&quot;b&amp;&lt;&gt;">t</p>)"},
      {R"(<td colspan="2">x</td>)", "x"},
      {R"(<table><tr><td colspan="2" class="c">x</td></tr></table>)",
       R"(<table><tbody><tr><td colspan="2">x</td></tr></tbody></table>)"},
      {"<form><input name=a></form><button>b</button>", "b"},
      {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></p></noscript>",
       "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
  };
  for (const auto& [in, out] : cases) {
    std::string once = clean_html(in, c);
    EXPECT_EQ(once, out) << in;
    // Cleaning the output again must change nothing; a difference would mean the parser reads the
    // written HTML as another tree than the one that was cleaned.
    EXPECT_EQ(clean_html(once, c), once) << in;
  }
}

TEST(ResearchSanitiser, SnippetKeepsOnlyMarks) {
  // A snippet stays HTML, unlike the plain text above: "&amp;" is still escaped in the result and
  // line breaks are not collapsed.
  EXPECT_EQ(clean_snippet("<mark>x</mark> and <b>y</b>"), "<mark>x</mark> and y");
  EXPECT_EQ(clean_snippet(R"(<mark class="c" title="t" onmouseover="x">x</mark>)"), R"(<mark title="t">x</mark>)");
  EXPECT_EQ(clean_snippet("a &amp; b\n\n<script>x</script><style>y</style>"), "a &amp; b\n\n");
}

}  // namespace
}  // namespace quorvel
