// The sanitiser's parse and serialisation rules with small configurations of its own.
#include "platform/html_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace quorvel {
namespace {

// The base for the tests below, which vary it. An element in neither set loses its tags and keeps
// its text, while script and style go with everything inside them. Of the addresses that have a
// scheme, only https ones stay.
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
  // A parser drops one newline right after "<pre>". From "\n\nx" the text "\nx" remains, so the
  // serialiser writes an extra newline in front; from "\ny" just "y" remains and none is needed.
  // "1http:x" has no scheme, as a scheme begins with a letter, so it counts as a relative address
  // and is kept. The first literal is split because the "e" after \xA0 would be read as another
  // hex digit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"a & b < c > d\xC2\xA0"
       "e \"q\" 'r'",
       "a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'r'"},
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
      {"<a href=\"//a.example/x\">r</a><a href=\"1http:x\">n</a>",
       "<a href=\"//a.example/x\">r</a><a href=\"1http:x\">n</a>"},
      {"<p id=1 id=2 title=t>d</p>", "<p id=\"1\" title=\"t\">d</p>"},
      {"<svg><p>html</p><b>x</b></svg>", "<p>html</p><b>x</b>"},
      {"<svg><title>t</title><style>s</style></svg>", "t"},
      {"<title>head text</title>body", "head textbody"},
      {"<html lang=x><head><script>h</script></head><body title=b>d</body></html>", "d"},
      {"<frameset><frame></frameset>", ""},
      {"<!--c-->x<!---->", "x"},
      // What would read back otherwise: a carriage return, white space at the start, a table in p.
      {"a&#13;b<p title=\"x&#13;y\">p</p>", "a&#13;b<p title=\"x&#13;y\">p</p>"},
      {" \n x", " \n x"},
      {"<p>a<table><tr><td>b</td></tr></table>", "<p>a</p>b"},
      // Inputs that fail assertions of gumbo's parser, and the select tags renamed around them.
      {"<table><math><select><mtext><select><th>", ""},
      {"<table><svg><select><foreignObject><select><td>", ""},
      {"<p title=\"<select></SELECT>\">a<selectx>b</p><!-- <select> -->",
       "<p title=\"&lt;select&gt;&lt;/select&gt;\">ab</p>"},
      {"<svg><head><foreignObject><select><textarea><title><script>",
       "<textarea>&lt;title&gt;&lt;script&gt;</textarea>"},
  };
  for (const auto& [in, out] : cases) {
    std::string once = clean_html(in, c);
    EXPECT_EQ(once, out) << in;
    // Cleaning must be stable: output that parsed differently the second time would mean that a
    // browser could also read it differently from what was checked.
    EXPECT_EQ(clean_html(once, c), once) << in;
  }
}

TEST(HtmlSanitizer, ASelectKeepsItsName) {
  HtmlCleanConfig c = config({"select", "option", "p"});
  // Mixed case in the opening tag and a space before the end of the closing one must both be
  // recognised as the same element.
  EXPECT_EQ(clean_html("<Select title=t><option>o</option></select >x", c),
            "<select title=\"t\"><option>o</option></select>x");
  // The name moves from one set to the other: first the element is written with its options, then
  // it disappears with its content and just the "x" after it remains.
  c.tags.erase("select");
  c.clean_content_tags.insert("select");
  EXPECT_EQ(clean_html("<select><option>o</option></select>x", c), "x");
}

TEST(HtmlSanitizer, PrefixFilterAndRel) {
  HtmlCleanConfig c = config({"a", "p"});
  c.id_prefix = "x-";
  c.link_rel = "noopener";
  // The filter's answer is final for addresses: "a:h" is written although "a" would be a scheme
  // outside the allowed list, so a filter that builds addresses has to answer for their schemes
  // itself.
  c.attribute_filter = [](std::string_view element, std::string_view attribute,
                          std::string_view value) -> std::optional<std::string> {
    if (attribute == "title") return std::nullopt;
    if (attribute == "id") return std::string(value) + "!";
    return std::string(element) + ":" + std::string(value);
  };
  // The id "a" gains the prefix, while "x-b" already has it and does not get it twice. The rel
  // goes on the link, after its own attributes, and not on the paragraph.
  EXPECT_EQ(clean_html("<p id=a title=t>p</p><a href=h id=x-b>l</a>", c),
            "<p id=\"x-a!\">p</p><a href=\"a:h\" id=\"x-b!\" rel=\"noopener\">l</a>");
}

TEST(HtmlSanitizer, AddressSchemesAsABrowserReadsThem) {
  // Browsers strip control characters and spaces at the start and drop tabs and newlines anywhere,
  // so "java\tscr\nipt:x" is a javascript address. A space in the middle stays and makes the name
  // invalid, and a slash before the colon means a path. The scheme comes back in lower case, ready
  // to compare with the allowed names.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{{"https://x", "https"},
                                                                              {" \x01JavaScript:x", "javascript"},
                                                                              {"java\tscr\nipt:x", "javascript"},
                                                                              {"a+b.c-d:x", "a+b.c-d"},
                                                                              {"/path:x", std::nullopt},
                                                                              {"1a:x", std::nullopt},
                                                                              {":x", std::nullopt},
                                                                              {"#frag", std::nullopt},
                                                                              {"java script:x", std::nullopt},
                                                                              {"", std::nullopt}};
  for (const auto& [address, scheme] : cases) EXPECT_EQ(url_scheme_of(address), scheme) << address;
}

// No element is allowed here, so 3000 levels have to be walked just to reach one character.
// Recursion with a call for each level would use stack in proportion to the input.
TEST(HtmlSanitizer, DeepNestingNeedsNoStack) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<span>";
  deep += "x";
  EXPECT_EQ(clean_html(deep, config({})), "x");
}

// The deepest nesting of elements in serialised output (every element but a void one is closed).
size_t output_depth(std::string_view html) {
  // Void elements have no closing tag, so counting them would raise the depth without ever
  // lowering it again.
  static const std::set<std::string, std::less<>> kVoid{"br", "hr", "img", "wbr", "col", "area"};
  size_t depth = 0, deepest = 0;
  // Works on serialised output only: there a "<" in text or in an attribute is an entity, so each
  // one found starts a tag.
  for (size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    if (html.substr(i + 1).starts_with("/")) {
      --depth;
      continue;
    }
    const size_t end = html.find_first_of(" >", i);
    // The depth rises only when the name is not void, because the increment sits inside the
    // guarded call to max.
    if (!kVoid.contains(html.substr(i + 1, end - i - 1))) deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

std::string repeated(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Shapes that make the parser's work grow faster than the text: nesting, formatting elements it
// opens again or copies, end tags it ignores. Each keeps all its text, nests no deeper than the
// bound and writes output in proportion to its input.
TEST(HtmlSanitizer, HostileNestingIsFlattenedAndKeepsItsText) {
  HtmlCleanConfig c = config({"b", "i", "u", "div", "p", "span", "table", "td", "tr", "tbody", "a"});
  // With no attributes allowed the numbered ids appear in the input alone, and the output's size
  // reflects elements and text.
  c.generic_attributes.clear();
  struct Case {
    const char* name;
    // Repeated to form the input. Where it contains "id=n", the n gives way to the number of the
    // repetition.
    std::string piece;
    size_t times;
  };
  const std::vector<Case> cases{
      {"nested b i u", "<b><i><u>x", 30'000},
      {"nested div", "<div>x", 40'000},
      {"closed by a later end tag, opened again", "<b><i id=n></b>x", 20'000},
      {"closed with its paragraph, opened again", "<p><b id=n></p>x", 20'000},
      {"end tags past a block are ignored", "<span><div></span>x", 20'000},
      {"end tags out of scope", "<div><table></div>x", 10'000},
      {"formatting across blocks", "<b id=n><div></b>x", 20'000},
      {"links in links", "<a><b id=n><a>x", 20'000},
  };
  for (const auto& [name, piece, times] : cases) {
    std::string input;
    for (size_t i = 0; i < times; ++i) {
      std::string p = piece;
      // Skips the three characters "id=" and replaces the n, so the third repetition gets "id=2".
      // The HTML parsing rules keep at most three identical formatting elements to be opened
      // again; a different id on each one gets round that limit and lets the list grow.
      if (auto at = p.find("id=n"); at != std::string::npos) p.replace(at + 3, 1, std::to_string(i));
      input += p;
    }
    const std::string out = clean_html(input, c);
    // Every repetition contributes one "x", and no allowed tag name contains that letter, so the
    // count is of text alone.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), static_cast<std::ptrdiff_t>(times)) << name;
    EXPECT_LE(output_depth(out), kHtmlMaxDepth) << name;
    // A fixed factor separates proportional growth from the other kind: if each of 20,000
    // paragraphs opened all earlier elements again, the output would grow with the square of the
    // count.
    EXPECT_LE(out.size(), 4 * input.size()) << name;
  }
}

TEST(HtmlSanitizer, BoundsOnDepthAndAttributes) {
  HtmlCleanConfig c = config({"div", "p"});
  // attributes(3) gives " a1 a2 a3": distinct names, since a repeated name would be dropped as a
  // duplicate and not counted.
  auto attributes = [](size_t n) {
    std::string a;
    for (size_t i = 1; i <= n; ++i) a += " a" + std::to_string(i);
    return a;
  };
  // Exactly as many elements as the bound permits, so one more element inside them is the first to
  // be flattened.
  const std::string open = repeated("<div>", kHtmlMaxDepth), close = repeated("</div>", kHtmlMaxDepth);
  // The filler attributes are not on the allowed list and still use up the bound, so the limit
  // applies before the list does. With one fewer filler than the bound, title is the last
  // attribute kept; with as many as the bound, it is the first one dropped.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases{
      {"at the depth bound", open + "x", open + "x" + close},
      {"one deeper: its tags go, its text stays", open + "<p>y</p>x", open + "yx" + close},
      {"the last attribute kept", "<p" + attributes(kHtmlMaxAttributes - 1) + " title=t>p</p>", "<p title=\"t\">p</p>"},
      {"an attribute past the bound", "<p" + attributes(kHtmlMaxAttributes) + " title=t>p</p>", "<p>p</p>"},
  };
  for (const auto& [name, in, out] : cases) EXPECT_EQ(clean_html(in, c), out) << name;
}

}  // namespace
}  // namespace quorvel
