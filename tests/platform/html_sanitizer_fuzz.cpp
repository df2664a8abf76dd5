// A bounded random run of the HTML sanitiser under AddressSanitizer and UBSan: texts assembled
// from HTML pieces, random bytes and deep nesting, cleaned with a configuration that allows
// everything (raw-text elements, void elements, prefixes, a replacing filter), a narrow one and
// one without elements. Any memory fault aborts; a "<" in tag-free output fails the run.
//   qv_html_sanitizer_fuzz [--seconds S] [--seed N] [--save FILE]   (FILE: the text being cleaned)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/html_sanitizer.h"

using namespace quorvel;

namespace {

// Order matters here: random_text picks its nesting tags by position, from index 36 ("<p>") to 95
// ("<h1>"). A piece added or removed before the end of that range shifts it, and the numbers there
// must follow. The NUL piece is built with a length because a literal would end at it and add
// nothing. Among the character pieces are a lone surrogate, &#1114112;, which is one past the last
// Unicode code point, and byte sequences that are not valid UTF-8.
const std::vector<std::string> kPieces{"<",
                                       ">",
                                       "</",
                                       "/>",
                                       "=",
                                       "\"",
                                       "'",
                                       "`",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\r",
                                       "&",
                                       ";",
                                       "#",
                                       "&amp;",
                                       "&lt;",
                                       "&nbsp;",
                                       "&#x0;",
                                       "&#0;",
                                       "&#xD800;",
                                       "&#1114112;",
                                       "&notin",
                                       "\xC2\xA0",
                                       "\xEF\xBF\xBD",
                                       "\xFF",
                                       "\xC0\xAF",
                                       "\xE2\x80",
                                       std::string(1, '\0'),
                                       "<!--",
                                       "-->",
                                       "<!",
                                       "<?",
                                       "<![CDATA[",
                                       "]]>",
                                       "<!DOCTYPE html>",
                                       "<p>",
                                       "</p>",
                                       "<a href=",
                                       "<a href=\"#x\">",
                                       "</a>",
                                       "<div>",
                                       "</div>",
                                       "<table>",
                                       "<tr>",
                                       "<td colspan=+3>",
                                       "</td>",
                                       "<th id=x>",
                                       "<pre>",
                                       "</pre>",
                                       "<textarea>",
                                       "</textarea>",
                                       "<script>",
                                       "</script>",
                                       "<style>",
                                       "</style>",
                                       "<title>",
                                       "<xmp>",
                                       "<iframe>",
                                       "<noscript>",
                                       "</noscript>",
                                       "<plaintext>",
                                       "<svg>",
                                       "</svg>",
                                       "<math>",
                                       "<mtext>",
                                       "<mglyph>",
                                       "<foreignObject>",
                                       "<template>",
                                       "</template>",
                                       "<select>",
                                       "<option>",
                                       "<form>",
                                       "<frameset>",
                                       "<body>",
                                       "<html>",
                                       "<head>",
                                       "<b>",
                                       "</b>",
                                       "<i>",
                                       "</i>",
                                       "<nobr>",
                                       "<br>",
                                       "</br>",
                                       "<img src=x>",
                                       "<hr/>",
                                       "<wbr>",
                                       "<col>",
                                       "<image>",
                                       "<isindex>",
                                       "<mark>",
                                       "<ruby><rt>",
                                       "<li>",
                                       "<ul>",
                                       "<ol start=3>",
                                       "<h1>",
                                       " onclick=x ",
                                       " id=\"op-\" ",
                                       " href=\"javascript:x\" ",
                                       " href=\" \x01java\tscript:x\" ",
                                       " title='a\"b' ",
                                       "<a href=/opinion/123/>",
                                       "<custom-el>",
                                       "</custom-el>",
                                       "<q cite=data:x>"};

// Builds one text from up to 199 parts, possibly none, so the empty text occurs as well. All
// choices come from the generator passed in, so the same seed gives the same sequence of texts; an
// additional draw anywhere changes every text after it.
std::string random_text(std::mt19937_64& rng) {
  std::string s;
  const size_t parts = rng() % 200;
  for (size_t i = 0; i < parts; ++i) {
    // One part in ten is raw bytes, one in ten a run of tags, and the other eight are a single
    // piece from the whole list.
    switch (rng() % 10) {
      case 0:  // random bytes
        // The count is drawn once, when the loop starts, and gives up to seven bytes. Any value
        // may come up, including NUL and bytes that break UTF-8.
        for (size_t n = rng() % 8; n > 0; --n) s += static_cast<char>(rng() & 0xFF);
        break;
      case 1:  // nesting
        // Up to 299 tags in a row, drawn from the 60 entries that start at index 36. Opening tags
        // outnumber closing ones in that range, so such a run tends to nest deeply.
        for (size_t n = rng() % 300; n > 0; --n) s += kPieces[36 + rng() % 60];
        break;
      default: s += kPieces[rng() % kPieces.size()];
    }
  }
  return s;
}

// Sets nearly every option at once, so that one configuration drives the paths for raw text, void
// elements, prefixes, link relations and filtering together. The element title is the exception
// among the pieces' ordinary tags: it is listed for removal with its content.
HtmlCleanConfig everything() {
  HtmlCleanConfig c;
  // tbody is allowed although no piece contains it, because an HTML parser inserts one by itself
  // around rows placed directly in a table.
  c.tags = {"a",  "b",      "i",        "p",        "div",       "table", "tbody",  "tr",       "td",
            "th", "pre",    "textarea", "script",   "style",     "xmp",   "iframe", "noscript", "plaintext",
            "br", "hr",     "img",      "wbr",      "col",       "mark",  "li",     "ul",       "ol",
            "h1", "select", "option",   "template", "custom-el", "ruby",  "rt",     "q"};
  c.clean_content_tags = {"title"};
  // onclick is on the list so that the filter below has it to refuse.
  c.generic_attributes = {"id", "title", "href", "src", "cite", "onclick", "colspan", "start"};
  c.url_schemes = {"https"};
  c.link_rel = "noopener";
  // One of the pieces is an id equal to this prefix with nothing after it, the shortest value that
  // already carries it.
  c.id_prefix = "op-";
  // Shows the three answers a filter can give: no value, which drops the attribute, a changed
  // value, or the same value. The test for onclick comes first, so it is dropped on td as well.
  c.attribute_filter = [](std::string_view element, std::string_view attribute,
                          std::string_view value) -> std::optional<std::string> {
    if (attribute == "onclick") return std::nullopt;
    // The added characters would end the attribute or open a tag if written raw, so the serialiser
    // has to escape what the filter returns and not just what the parser read.
    if (element == "td") return std::string(value) + "\"<&>";
    return std::string(value);
  };
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  // Without --seed every start explores different texts; the seed is printed so that a run can be
  // repeated.
  uint64_t seed = std::random_device{}();
  const char* save = nullptr;
  // Options are read in pairs. A last option without a value is ignored, and so is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atof answers 0 for text that is no number, and with 0 seconds the loop below ends before
    // cleaning anything.
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--save") == 0) save = argv[i + 1];
  }
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  // A sanitizer abort does not flush stdio buffers, so without this the seed could be lost just
  // when it is needed.
  std::fflush(stdout);
  // The standard fixes the output of mt19937_64, so a seed means the same sequence everywhere. The
  // run ends by time, however, so a slower machine may need more seconds to reach the same text.
  std::mt19937_64 rng(seed);
  // The narrow configuration is written by position, so its values depend on the order of the
  // fields in HtmlCleanConfig. The last one has no tags, and that emptiness is what turns on the
  // check for leftover markup.
  const HtmlCleanConfig configs[] = {
      everything(), HtmlCleanConfig{{"p", "a", "mark"}, {"script", "style"}, {}, {}, {}, {}, {}, {}, {}},
      HtmlCleanConfig{}};
  // The steady clock is not moved by changes to the system time. The deadline is looked at between
  // texts, so a text already begun is still cleaned in all three ways.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = random_text(rng);
    // The text is written and the file closed before any cleaning starts, and each text replaces
    // the one before. After an abort the file therefore holds the text that caused it. A file that
    // cannot be opened is passed over and the run goes on.
    if (save) {
      if (FILE* f = std::fopen(save, "wb")) {
        // Written by length, since the text may contain NUL bytes.
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
    }
    for (const auto& config : configs) {
      std::string once = clean_html(text, config);
      // The output is fed back in because cleaned text is a different shape of input for the
      // parser. The two results are not compared here, only searched for markup.
      std::string twice = clean_html(once, config);
      // With no element allowed, a "<" from the text must come out as an entity, so a raw one can
      // only be markup that got through.
      if (config.tags.empty() && (once.find('<') != std::string::npos || twice.find('<') != std::string::npos)) {
        std::printf("markup left in tag-free output (seed %llu, run %llu)\n", static_cast<unsigned long long>(seed),
                    static_cast<unsigned long long>(runs));
        return 1;
      }
    }
    // Counted after all three configurations, so the number in the failure message starts at 0 and
    // equals the texts that had passed before it.
    ++runs;
  }
  std::printf("%llu texts cleaned three ways, twice each\n", static_cast<unsigned long long>(runs));
  return 0;
}
