#include "platform/html_sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 18> kVoidElements{"area",  "base",  "basefont", "bgsound", "br",   "col",
                                                         "embed", "frame", "hr",       "img",     "input", "keygen",
                                                         "link",  "meta",  "param",    "source",  "track", "wbr"};
constexpr std::array<std::string_view, 8> kRawTextElements{"style",   "script",   "xmp",       "iframe",
                                                           "noembed", "noframes", "plaintext", "noscript"};
constexpr std::array<std::string_view, 3> kUrlAttributes{"href", "src", "cite"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

struct OutputDeleter {
  void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  return name;
}

constexpr std::string_view kNbsp = "\xC2\xA0";

// Text in an element that is not raw text: "&", U+00A0, "<" and ">" escaped.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (attribute && c == '"') out += "&quot;";
    else if (text.substr(i, 2) == kNbsp) {
      out += "&nbsp;";
      ++i;
    } else out += c;
  }
}

bool is_allowed_attribute(const HtmlCleanConfig& config, std::string_view element, std::string_view attribute) {
  if (config.generic_attributes.contains(attribute)) return true;
  auto it = config.tag_attributes.find(element);
  return it != config.tag_attributes.end() && it->second.contains(attribute);
}

void append_start_tag(std::string& out, const std::string& name, const GumboElement& e, const HtmlCleanConfig& config) {
  out += '<';
  out += name;
  auto attribute = [&out](std::string_view n, std::string_view v) {
    out += ' ';
    out += n;
    out += "=\"";
    append_escaped(out, v, true);
    out += '"';
  };
  for (unsigned i = 0; i < e.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
    std::string_view attr_name(a->name);
    if (!is_allowed_attribute(config, name, attr_name)) continue;
    std::string value(a->value);
    if (listed(kUrlAttributes, attr_name)) {
      if (auto scheme = url_scheme_of(value); scheme && !config.url_schemes.contains(*scheme)) continue;
    }
    if (attr_name == "id" && config.id_prefix && !value.starts_with(*config.id_prefix)) value = *config.id_prefix + value;
    if (config.attribute_filter) {
      auto kept = config.attribute_filter(name, attr_name, value);
      if (!kept) continue;
      value = std::move(*kept);
    }
    attribute(attr_name, value);
  }
  if (config.link_rel && name == "a") attribute("rel", *config.link_rel);
  out += '>';
}

// One element whose children are being written; `end` is empty for an element that was dropped
// with its content kept.
struct OpenElement {
  const GumboVector* children;
  unsigned next = 0;
  std::string end;
  bool raw_text = false;
};

}  // namespace

std::optional<std::string> url_scheme_of(std::string_view address) {
  size_t begin = 0, end = address.size();
  while (begin < end && static_cast<unsigned char>(address[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(address[end - 1]) <= 0x20) --end;
  std::string scheme;
  for (size_t i = begin; i < end; ++i) {
    char c = address[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') {
      if (scheme.empty()) return std::nullopt;
      return scheme;
    }
    bool fits = scheme.empty() ? ascii_alpha(c) : (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.');
    if (!fits) return std::nullopt;
    scheme += ascii_lower(c);
  }
  return std::nullopt;
}

std::string clean_html(std::string_view html, const HtmlCleanConfig& config) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  std::unique_ptr<GumboOutput, OutputDeleter> parsed(gumbo_parse_with_options(&options, html.data(), html.size()));
  std::string out;
  if (!parsed || !parsed->root || parsed->root->type != GUMBO_NODE_ELEMENT) return out;

  // Written without recursion, so deep nesting costs heap, never stack.
  std::vector<OpenElement> open;
  open.push_back({&parsed->root->v.element.children, 0, {}, false});
  // Right after the start tag of pre, textarea or listing: a leading line feed of the first text
  // is doubled, since the parser drops one there.
  bool after_pre_start = false;
  while (!open.empty()) {
    OpenElement& top = open.back();
    if (top.next == top.children->length) {
      if (!top.end.empty()) {
        out += "</";
        out += top.end;
        out += '>';
        after_pre_start = false;
      }
      open.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
    const bool raw_text = top.raw_text;
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        std::string_view text(node->v.text.text ? node->v.text.text : "");
        if (text.empty()) break;
        if (after_pre_start && text.front() == '\n') out += '\n';
        after_pre_start = false;
        if (raw_text) out += text;
        else append_escaped(out, text, false);
        break;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& e = node->v.element;
        std::string name = element_name(e);
        if (config.clean_content_tags.contains(name)) break;
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !config.tags.contains(name)) {
          open.push_back({&e.children, 0, {}, raw_text});
          break;
        }
        append_start_tag(out, name, e, config);
        after_pre_start = false;
        if (listed(kVoidElements, name)) break;
        const bool pre_like = name == "pre" || name == "textarea" || name == "listing";
        const bool raw = listed(kRawTextElements, name);
        open.push_back({&e.children, 0, std::move(name), raw});
        after_pre_start = pre_like;
        break;
      }
      default:  // comments, and the document node that a fragment never holds
        break;
    }
  }
  return out;
}

}  // namespace quorvel
