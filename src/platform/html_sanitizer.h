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
    std::function<std::optional<std::string>(std::string_view element, std::string_view attribute, std::string_view value)>;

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
};

// The cleaned fragment. Comments are always removed. Never fails: text that is not HTML is
// read as the HTML parser reads it (invalid UTF-8 becomes U+FFFD).
std::string clean_html(std::string_view html, const HtmlCleanConfig& config);

// The scheme of an address attribute as a browser's URL parser finds it (leading and trailing
// controls and spaces skipped, tabs and line breaks ignored), lower case; nothing when relative.
std::optional<std::string> url_scheme_of(std::string_view address);

// Plain text made safe as element content or a quoted attribute value: "&", "<", ">" and '"' escaped.
std::string escape_html(std::string_view text);

}  // namespace quorvel
