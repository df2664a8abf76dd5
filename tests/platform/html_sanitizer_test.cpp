// The sanitiser's parse and serialisation rules with small configurations of its own.
#include "platform/html_sanitizer.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

HtmlCleanConfig config(std::set<std::string, std::less<>> tags) {
  HtmlCleanConfig c;
  c.tags = std::move(tags);
  c.clean_content_tags = {"script", "style"};
  c.generic_attributes = {"title", "href", "id"};
  c.url_schemes = {"https"};
  return c;
}

TEST(HtmlSanitizer, SerialisesByTheFragmentRules) {
  const HtmlCleanConfig c = config({"p", "br", "img", "pre", "textarea", "xmp", "a", "b"});
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a & b < c > d\xC2\xA0" "e \"q\" 'r'", "a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'r'"},
      {"<p title='a\"b&amp;\xC2\xA0<>'>t</p>", "<p title=\"a&quot;b&amp;&nbsp;&lt;&gt;\">t</p>"},
      {"a<br/>b<br></br>c<img>", "a<br>b<br><br>c<img>"},
      {"<pre>\n\nx</pre><pre>\ny</pre>", "<pre>\n\nx</pre><pre>y</pre>"},
      {"<textarea>\n\n<b>t</b></textarea>", "<textarea>\n\n&lt;b&gt;t&lt;/b&gt;</textarea>"},
      // A raw-text element keeps its text as it is.
      {"<xmp><b>&amp;</b></xmp>", "<xmp><b>&amp;</b></xmp>"},
      {"<p>a<p>b", "<p>a</p><p>b</p>"},
      {"<p><b>x</p>y", "<p><b>x</b></p><b>y</b>"},
      {"<a href=\"https://a.example/\">s</a><a href=\"HTTP://a.example/\">h</a>",
       "<a href=\"https://a.example/\">s</a><a>h</a>"},
      {"<a href=\"//a.example/x\">r</a><a href=\"1http:x\">n</a>", "<a href=\"//a.example/x\">r</a><a href=\"1http:x\">n</a>"},
      {"<p id=1 id=2 title=t>d</p>", "<p id=\"1\" title=\"t\">d</p>"},
      {"<svg><p>html</p><b>x</b></svg>", "<p>html</p><b>x</b>"},
      {"<svg><title>t</title><style>s</style></svg>", "t"},
      {"<title>head text</title>body", "head textbody"},
      {"<html lang=x><head><script>h</script></head><body title=b>d</body></html>", "d"},
      {"<frameset><frame></frameset>", ""},
      {"<!--c-->x<!---->", "x"},
      // Inputs that fail assertions of gumbo's parser, and the select tags renamed around them.
      {"<table><math><select><mtext><select><th>", ""},
      {"<table><svg><select><foreignObject><select><td>", ""},
      {"<p title=\"<select></SELECT>\">a<selectx>b</p><!-- <select> -->", "<p title=\"&lt;select&gt;&lt;/select&gt;\">ab</p>"},
      {"<svg><head><foreignObject><select><textarea><title><script>", "<textarea>&lt;title&gt;&lt;script&gt;</textarea>"},
  };
  for (const auto& [in, out] : cases) {
    std::string once = clean_html(in, c);
    EXPECT_EQ(once, out) << in;
    EXPECT_EQ(clean_html(once, c), once) << in;
  }
}

TEST(HtmlSanitizer, ASelectKeepsItsName) {
  HtmlCleanConfig c = config({"select", "option", "p"});
  EXPECT_EQ(clean_html("<Select title=t><option>o</option></select >x", c), "<select title=\"t\"><option>o</option></select>x");
  c.tags.erase("select");
  c.clean_content_tags.insert("select");
  EXPECT_EQ(clean_html("<select><option>o</option></select>x", c), "x");
}

TEST(HtmlSanitizer, PrefixFilterAndRel) {
  HtmlCleanConfig c = config({"a", "p"});
  c.id_prefix = "x-";
  c.link_rel = "noopener";
  c.attribute_filter = [](std::string_view element, std::string_view attribute,
                          std::string_view value) -> std::optional<std::string> {
    if (attribute == "title") return std::nullopt;
    if (attribute == "id") return std::string(value) + "!";
    return std::string(element) + ":" + std::string(value);
  };
  EXPECT_EQ(clean_html("<p id=a title=t>p</p><a href=h id=x-b>l</a>", c),
            "<p id=\"x-a!\">p</p><a href=\"a:h\" id=\"x-b!\" rel=\"noopener\">l</a>");
}

TEST(HtmlSanitizer, AddressSchemesAsABrowserReadsThem) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"https://x", "https"},      {" \x01JavaScript:x", "javascript"}, {"java\tscr\nipt:x", "javascript"},
      {"a+b.c-d:x", "a+b.c-d"},    {"/path:x", std::nullopt},          {"1a:x", std::nullopt},
      {":x", std::nullopt},        {"#frag", std::nullopt},            {"java script:x", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [address, scheme] : cases) EXPECT_EQ(url_scheme_of(address), scheme) << address;
}

TEST(HtmlSanitizer, DeepNestingNeedsNoStack) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<span>";
  deep += "x";
  EXPECT_EQ(clean_html(deep, config({})), "x");
}

}  // namespace
}  // namespace quorvel
