// The HTML sanitiser: parses text as HTML5 (gumbo, as a document whose head and body content is
// the fragment), keeps only the allowed elements and attributes, and writes the result back out
// by the HTML fragment serialisation rules. Its output is shown as markup by the page, so it is a security boundary.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorvel {

// Decides one attribute of an allowed element after the other rules: the value to keep (the
// same or a replacement), or nothing to remove the attribute.
using HtmlAttributeFilter =
    std::function<std::optional<std::string>(std::string_view element, std::string_view attribute,
                                             std::string_view value)>;

struct HtmlCleanConfig {
  // Elements kept (HTML namespace only); any other element is dropped and its content kept.
  std::set<std::string, std::less<>> tags;
  // Elements dropped with everything inside them, in any namespace.
  std::set<std::string, std::less<>> clean_content_tags;
  // Attributes kept on every allowed element, and per element.
  std::set<std::string, std::less<>> generic_attributes;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> tag_attributes;
  // Schemes an address attribute (href, src, cite) may carry; relative addresses pass. Empty:
  // every absolute address is removed.
  std::set<std::string, std::less<>> url_schemes;
  // Added as the rel attribute of every a element.
  std::optional<std::string> link_rel;
  // Put in front of every id value that does not already begin with it, before the filter.
  std::optional<std::string> id_prefix;
  HtmlAttributeFilter attribute_filter;
  // Dropped elements (HTML namespace) written as a space on each side of their content, so that
  // words that only they separated stay apart: blocks and line breaks read as text.
  std::set<std::string, std::less<>> word_break_tags;
};

// Bounds on what the parser is given, so that cleaning takes time and memory in proportion to
// the text: elements nested deeper, and start tags past a budget of elements and attributes that
// grows with the text's length, are dropped with their text kept; attributes past the first
// kHtmlMaxAttributes of an element are dropped.
inline constexpr size_t kHtmlMaxDepth = 256;
inline constexpr size_t kHtmlMaxAttributes = 32;

// The cleaned fragment. Comments are always removed. Never fails: text that is not HTML is
// read as the HTML parser reads it (invalid UTF-8 becomes U+FFFD). A text within the bounds
// above is parsed as it stands; any other is first written again with every element closed by
// its own end tag (formatting elements then do not reach across blocks).
std::string clean_html(std::string_view html, const HtmlCleanConfig& config);

// The scheme of an address attribute as a browser's URL parser finds it (leading and trailing
// controls and spaces skipped, tabs and line breaks ignored), lower case; nothing when relative.
std::optional<std::string> url_scheme_of(std::string_view address);

// Plain text made safe as element content or a quoted attribute value: "&", "<", ">" and '"' escaped.
std::string escape_html(std::string_view text);

}  // namespace quorvel
