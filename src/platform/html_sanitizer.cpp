#include "platform/html_sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/handle.h"
#include "platform/text.h"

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

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// gumbo 0.10.1 fails an assertion (and aborts the process) on a select inside foreign content
// inside a table, so the parser never sees a select tag: start and end tags named select are
// renamed to this stand-in before parsing, and the stand-in is read back as select.
constexpr std::string_view kSelectStandIn = "quorvel-select";

bool tag_name_end(std::string_view text, size_t at) {
  return at == text.size() || text[at] == '\t' || text[at] == '\n' || text[at] == '\f' || text[at] == '\r' ||
         text[at] == ' ' || text[at] == '/' || text[at] == '>';
}

std::string without_select_tags(std::string_view html) {
  constexpr std::string_view kSelect = "select";
  std::string out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    size_t name = lt + 1;
    if (name < html.size() && html[name] == '/') ++name;
    bool select = name + kSelect.size() <= html.size() &&
                  std::equal(kSelect.begin(), kSelect.end(), html.begin() + static_cast<std::ptrdiff_t>(name),
                             [](char a, char b) { return ascii_lower(b) == ascii_lower(a); }) &&
                  tag_name_end(html, name + kSelect.size());
    if (!select) {
      out.append(html.substr(i, lt + 1 - i));
      i = lt + 1;
      continue;
    }
    out.append(html.substr(i, name - i));
    out.append(kSelectStandIn);
    i = name + kSelect.size();
  }
  out.append(html.substr(std::min(i, html.size())));
  return out;
}

// Text and attribute values with the renamed select tags read back.
std::string with_select_tags(std::string_view text) {
  std::string out(text);
  for (std::string_view from : {std::string_view("<quorvel-select"), std::string_view("</quorvel-select")}) {
    std::string to = from.starts_with("</") ? "</select" : "<select";
    size_t at = 0;
    while ((at = out.find(from, at)) != std::string::npos) {
      out.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return out;
}

void destroy_output(GumboOutput* out) { gumbo_destroy_output(&kGumboDefaultOptions, out); }

std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return ascii_lower(c); });
  if (name == kSelectStandIn) return "select";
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
    std::string value = with_select_tags(a->value);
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

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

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
  // Parsed as the body of a document: gumbo's fragment mode fails assertions on some input.
  const std::string input = without_select_tags(html);
  Handle<GumboOutput*, destroy_output> parsed(
      gumbo_parse_with_options(&kGumboDefaultOptions, input.data(), input.size()));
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
        std::string text = with_select_tags(node->v.text.text ? node->v.text.text : "");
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
        if (open.size() == 1) {  // head, body or frameset of the document: their content is the fragment
          open.push_back({&e.children, 0, {}, false});
          break;
        }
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
