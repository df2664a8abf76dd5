#include "platform/html_sanitizer.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <unordered_map>
#include <memory>
#include <vector>

#include "platform/handle.h"
#include "platform/text.h"

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 18> kVoidElements{"area",  "base",  "basefont", "bgsound", "br",    "col",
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

// ---- What the parser is given ----
//
// gumbo's work per token grows with the depth of its open elements and with its list of active
// formatting elements, and each element costs it a few hundred bytes. Before parsing, the text is
// read as the HTML tokenizer reads it, with a model of the open elements that never holds fewer
// than the parser does. A text within the bounds goes to the parser as it is; any other is
// written again so that the parser's elements follow the model: past the depth or the element
// budget start tags are dropped and their text kept, every element is closed by its own end tag,
// formatting elements are closed before a tag that could close them implicitly, and foreign,
// frameset and document-level tags are dropped.

constexpr size_t kMaxDepth = kHtmlMaxDepth;
constexpr size_t kMaxAttributes = kHtmlMaxAttributes;

// Elements, attributes, end tags and re-opened formatting elements the parser may make for a
// text of this many bytes. Written-out markup takes at least 3.5 bytes for each, so that cleaned
// output always fits the budget of its own length (and cleaning it again changes nothing).
size_t markup_budget(size_t bytes) { return std::min<size_t>(1'000'000, 4096 + bytes / 3); }

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool name_in(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

enum ElementFlag : uint16_t {
  kFormatting = 1 << 0,
  kSpecial = 1 << 1,
  kScopeBoundary = 1 << 2,  // ends the search for an element in scope
  kVoid = 1 << 3,
  kRawText = 1 << 4,           // read as text up to its end tag
  kQuietStart = 1 << 5,        // special, but its start tag never makes the parser close an element
  kIntegrationPoint = 1 << 6,  // HTML content inside foreign content
  kLeavesForeign = 1 << 7,     // a start tag that ends foreign content
};

uint16_t element_flags(std::string_view name) {
  static const std::unordered_map<std::string_view, uint16_t> kTable = [] {
    std::unordered_map<std::string_view, uint16_t> t;
    auto mark = [&t](uint16_t flag, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) t[n] |= flag;
    };
    mark(kFormatting,
         {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
    mark(kSpecial, {"address",
                    "applet",
                    "area",
                    "article",
                    "aside",
                    "base",
                    "basefont",
                    "bgsound",
                    "blockquote",
                    "body",
                    "br",
                    "button",
                    "caption",
                    "center",
                    "col",
                    "colgroup",
                    "dd",
                    "details",
                    "dialog",
                    "dir",
                    "div",
                    "dl",
                    "dt",
                    "embed",
                    "fieldset",
                    "figcaption",
                    "figure",
                    "footer",
                    "form",
                    "frame",
                    "frameset",
                    "h1",
                    "h2",
                    "h3",
                    "h4",
                    "h5",
                    "h6",
                    "head",
                    "header",
                    "hgroup",
                    "hr",
                    "html",
                    "iframe",
                    "img",
                    "input",
                    "isindex",
                    "keygen",
                    "li",
                    "link",
                    "listing",
                    "main",
                    "marquee",
                    "menu",
                    "meta",
                    "nav",
                    "noembed",
                    "noframes",
                    "noscript",
                    "object",
                    "ol",
                    "p",
                    "param",
                    "plaintext",
                    "pre",
                    "script",
                    "search",
                    "section",
                    "select",
                    "source",
                    "style",
                    "summary",
                    "table",
                    "tbody",
                    "td",
                    "template",
                    "textarea",
                    "tfoot",
                    "th",
                    "thead",
                    "title",
                    "tr",
                    "track",
                    "ul",
                    "wbr",
                    "xmp",
                    "mi",
                    "mo",
                    "mn",
                    "ms",
                    "mtext",
                    "annotation-xml",
                    "foreignobject",
                    "desc"});
    mark(kScopeBoundary, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo",
                          "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"});
    for (std::string_view v : kVoidElements) mark(kVoid, {v});
    mark(kVoid, {"image", "isindex"});
    mark(kRawText, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "plaintext"});
    mark(kQuietStart,
         {"script", "style", "title", "textarea", "noembed", "noframes", "iframe", "template", "noscript"});
    mark(kIntegrationPoint, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"});
    mark(kLeavesForeign,
         {"b",       "big",  "blockquote", "body",  "br", "center", "code", "dd",   "div", "dl",    "dt",   "em",
          "embed",   "h1",   "h2",         "h3",    "h4", "h5",     "h6",   "head", "hr",  "i",     "img",  "li",
          "listing", "menu", "meta",       "nobr",  "ol", "p",      "pre",  "ruby", "s",   "small", "span", "strong",
          "strike",  "sub",  "sup",        "table", "tt", "u",      "ul",   "var",  "font"});
    return t;
  }();
  auto it = kTable.find(name);
  return it == kTable.end() ? 0 : it->second;
}

bool is_formatting(std::string_view n) { return (element_flags(n) & kFormatting) != 0; }
bool is_special(std::string_view n) { return (element_flags(n) & kSpecial) != 0; }

// Whether an open element ends the search for `searched` in scope.
bool is_scope_boundary(std::string_view n, uint16_t flags, std::string_view searched) {
  if (flags & kScopeBoundary) return true;
  if (searched == "li" && (n == "ol" || n == "ul")) return true;
  return searched == "p" && n == "button";
}
bool is_scope_boundary(std::string_view n, std::string_view searched) {
  return is_scope_boundary(n, element_flags(n), searched);
}

// Start tags that never make the parser close an open element.
bool never_closes(uint16_t flags) { return !(flags & kSpecial) || (flags & (kVoid | kQuietStart)); }

enum class TokenKind { text, start_tag, end_tag, other };  // other: comments, doctypes, "</>"

struct Token {
  TokenKind kind = TokenKind::text;
  size_t begin = 0, end = 0;
  std::string name;                 // of a tag, ASCII lower case
  size_t attributes = 0;            // of a tag
  size_t past_attribute_limit = 0;  // where its attribute after the first kMaxAttributes begins
  bool complete = true;             // false for a tag the text ends inside, which the parser drops
};

// The HTML tokenizer's reading of tags, comments and text, without character references.
class MarkupScanner {
 public:
  explicit MarkupScanner(std::string_view s) : s_(s) {}
  bool done() const { return at_ >= s_.size(); }
  size_t at() const { return at_; }

  Token next() {
    Token t;
    t.begin = at_;
    if (s_[at_] != '<' || !opens_markup(at_)) {
      size_t i = s_.find('<', at_ + 1);
      while (i != std::string_view::npos && !opens_markup(i)) i = s_.find('<', i + 1);
      t.end = at_ = std::min(i, s_.size());
      return t;
    }
    const char c = s_[at_ + 1];
    if (ascii_alpha(c) || (c == '/' && at_ + 2 < s_.size() && ascii_alpha(s_[at_ + 2]))) {
      t.kind = c == '/' ? TokenKind::end_tag : TokenKind::start_tag;
      read_tag(t, at_ + (c == '/' ? 2 : 1));
    } else {
      t.kind = TokenKind::other;
      at_ = other_end(at_);
    }
    t.end = at_;
    return t;
  }

  // Raw text of the element `name` from here: up to its end tag, which is read too; the whole
  // rest for plaintext. Its span, the end tag's start (or the text's end) and the end tag.
  struct RawText {
    size_t end_tag_begin;
    std::optional<Token> end_tag;
  };
  RawText raw_text(std::string_view name) {
    RawText r{s_.size(), std::nullopt};
    if (name != "plaintext") {
      for (size_t i = s_.find("</", at_); i != std::string_view::npos; i = s_.find("</", i + 1)) {
        const size_t after = i + 2 + name.size();
        if (after > s_.size() || !tag_name_end(s_, after)) continue;
        if (!std::equal(name.begin(), name.end(), s_.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        [](char a, char b) { return a == ascii_lower(b); }))
          continue;
        r.end_tag_begin = i;
        at_ = i;
        r.end_tag = next();
        return r;
      }
    }
    at_ = s_.size();
    return r;
  }

 private:
  bool opens_markup(size_t i) const {
    if (i + 1 >= s_.size()) return false;
    const char c = s_[i + 1];
    return ascii_alpha(c) || c == '/' || c == '!' || c == '?';
  }

  // Comments end at the first place any form of their end can be; bogus comments, doctypes and
  // CDATA outside foreign content at the first ">".
  size_t other_end(size_t i) const {
    const std::string_view rest = s_.substr(i);
    if (rest.starts_with("<!--")) {
      const size_t body = i + 4;
      if (s_.substr(body).starts_with(">")) return body + 1;
      if (s_.substr(body).starts_with("->")) return body + 2;
      const size_t a = s_.find("-->", body), b = s_.find("--!>", body);
      if (a == std::string_view::npos && b == std::string_view::npos) return s_.size();
      return a <= b ? a + 3 : b + 4;
    }
    if (rest.starts_with("</>")) return i + 3;
    const size_t gt = s_.find('>', i + 2);
    return gt == std::string_view::npos ? s_.size() : gt + 1;
  }

  void read_tag(Token& t, size_t i) {
    const size_t name_begin = i;
    while (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') ++i;
    t.name.assign(s_.substr(name_begin, i - name_begin));
    for (char& ch : t.name) ch = ascii_lower(ch);
    for (;;) {
      while (i < s_.size() && is_space(s_[i])) ++i;
      if (i >= s_.size()) break;
      if (s_[i] == '>') {
        at_ = i + 1;
        return;
      }
      if (s_[i] == '/') {
        ++i;
        continue;
      }
      const size_t attribute_begin = i++;
      while (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') ++i;
      size_t j = i;
      while (j < s_.size() && is_space(s_[j])) ++j;
      if (j < s_.size() && s_[j] == '=') {
        i = j + 1;
        while (i < s_.size() && is_space(s_[i])) ++i;
        if (i >= s_.size()) break;
        if (s_[i] == '"' || s_[i] == '\'') {
          const size_t close = s_.find(s_[i], i + 1);
          if (close == std::string_view::npos) break;
          i = close + 1;
        } else {
          while (i < s_.size() && !is_space(s_[i]) && s_[i] != '>') ++i;
        }
      }
      if (++t.attributes == kMaxAttributes + 1) t.past_attribute_limit = attribute_begin;
    }
    t.complete = false;
    at_ = s_.size();
  }

  std::string_view s_;
  size_t at_ = 0;
};

struct ModelElement {
  std::string name;
  uint16_t flags = 0;
  bool foreign = false;
  bool formatting() const { return (flags & kFormatting) != 0; }
};

// Reads the text with the model; true when the parser may be given it as it is.
bool within_bounds(std::string_view s) {
  const size_t budget = markup_budget(s.size());
  size_t spent = 0;
  std::vector<ModelElement> open;
  std::vector<ModelElement> closed_formatting;  // implicitly closed; the parser opens them again
  // Formatting elements that the parser may close and open again on any token: those below the
  // topmost special element (which a start tag can close with all above it), and all of them
  // while an a or nobr is open (which the next one closes). How many lie at or below each open
  // element, where the special ones are, and how many a and nobr are open.
  std::vector<size_t> formatting_at;
  std::vector<size_t> specials;
  size_t links = 0;
  auto is_link = [](const ModelElement& e) { return e.name == "a" || e.name == "nobr"; };
  auto push = [&](ModelElement e) {
    formatting_at.push_back((formatting_at.empty() ? 0 : formatting_at.back()) + (e.formatting() ? 1 : 0));
    if (e.flags & kSpecial) specials.push_back(open.size());
    links += is_link(e) ? 1 : 0;
    open.push_back(std::move(e));
  };
  auto pop = [&] {
    if (open.back().flags & kSpecial) specials.pop_back();
    links -= is_link(open.back()) ? 1 : 0;
    formatting_at.pop_back();
    open.pop_back();
  };
  auto content = [&] {  // a text or a start tag: the parser re-opens what it closed implicitly
    spent += closed_formatting.size() + (specials.empty() ? 0 : formatting_at[specials.back()]) +
             (links > 0 ? formatting_at.back() : 0);
    for (auto& e : closed_formatting) push(std::move(e));
    closed_formatting.clear();
    return spent <= budget && open.size() <= kMaxDepth;
  };
  auto foreign_context = [&] {
    return !open.empty() && open.back().foreign && !(open.back().flags & kIntegrationPoint);
  };

  MarkupScanner scan(s);
  while (!scan.done()) {
    Token t = scan.next();
    if (t.kind == TokenKind::text) {
      if (!content()) return false;
      continue;
    }
    if (t.kind == TokenKind::other) continue;
    ++spent;
    if (t.kind == TokenKind::start_tag) {
      spent += t.attributes;
      if (t.attributes > kMaxAttributes || !content()) return false;
      const std::string& n = t.name;
      const uint16_t flags = element_flags(n);
      if (n == "html" || n == "head" || n == "body" || (flags & kVoid)) continue;
      const bool foreign = n == "svg" || n == "math" || (foreign_context() && !(flags & kLeavesForeign));
      if (!foreign && (flags & kRawText)) {
        // The parser may read the text as markup after all: each tag in it counts as opened.
        MarkupScanner::RawText raw = scan.raw_text(n);
        size_t depth = open.size();
        for (size_t i = s.find('<', t.end); i < raw.end_tag_begin; i = s.find('<', i + 1)) {
          if (i + 1 < raw.end_tag_begin && (ascii_alpha(s[i + 1]) || s[i + 1] == '/')) {
            ++spent;
            if (s[i + 1] != '/') ++depth;
          }
        }
        if (spent > budget || depth > kMaxDepth) return false;
        continue;
      }
      push({n, flags, foreign});
      if (open.size() > kMaxDepth) return false;
      continue;
    }
    // An end tag.
    const std::string& n = t.name;
    const uint16_t flags = element_flags(n);
    size_t k = open.size();
    while (k > 0 && open[k - 1].name != n) --k;
    if (k == 0) {
      if (n == "p" || n == "br") ++spent;  // the parser makes these elements for a stray end tag
      continue;
    }
    --k;
    bool ignored = false;
    for (size_t i = k + 1; i < open.size() && !ignored; ++i)
      ignored = (flags & kSpecial) ? is_scope_boundary(open[i].name, open[i].flags, n)
                                   : (open[i].flags & kSpecial) != 0;
    if (ignored) {
      // A formatting element's end tag past a block: the parser moves and copies up to 32 elements.
      if (flags & kFormatting) spent += 32;
      if (spent > budget) return false;
      continue;
    }
    std::vector<ModelElement> above;
    while (open.size() > k + 1) {
      if (open.back().formatting()) above.push_back(open.back());
      pop();
    }
    pop();
    closed_formatting.insert(closed_formatting.end(), above.rbegin(), above.rend());
    if (spent > budget) return false;
  }
  return spent <= budget;
}

// The text written again within the bounds, for the parser to build the elements of the model.
// It takes half the budget: the parser adds elements of its own (tbody, tr), and the output is
// to fit the budget again.
std::string bounded_markup(std::string_view s) {
  const size_t budget = markup_budget(s.size()) / 2;
  size_t spent = 0;
  std::string out;
  out.reserve(s.size());
  std::vector<std::string> open;
  std::map<std::string, size_t, std::less<>> dropped;  // start tags dropped and not yet ended, by name
  auto close_top = [&] {
    out += "</";
    out += open.back();
    out += '>';
    ++spent;
    open.pop_back();
  };
  // Closes down to the topmost element with one of these names, unless a boundary lies above it.
  auto close_to = [&](std::initializer_list<std::string_view> names, auto boundary) {
    for (size_t k = open.size(); k-- > 0;) {
      if (name_in(open[k], names)) {
        while (open.size() > k) close_top();
        return;
      }
      if (boundary(open[k])) return;
    }
  };
  auto in_scope = [](std::string_view searched) {
    return [searched](std::string_view e) { return is_scope_boundary(e, searched); };
  };
  auto table_scope = [](std::string_view e) { return name_in(e, {"html", "table", "template"}); };
  auto close_cells = [&] { close_to({"td", "th"}, table_scope); };
  // What the parser closes on its own before this start tag, closed with end tags.
  auto close_as_the_parser_would = [&](std::string_view n) {
    if (n == "li" || n == "dd" || n == "dt") {
      const bool item = n == "li";
      for (size_t k = open.size(); k-- > 0;) {
        if (item ? open[k] == "li" : (open[k] == "dd" || open[k] == "dt")) {
          while (open.size() > k) close_top();
          break;
        }
        if (is_special(open[k]) && !name_in(open[k], {"address", "div", "p"})) break;
      }
    }
    if (name_in(n, {"address", "article",   "aside",      "blockquote", "center",  "details", "dialog", "dir",  "div",
                    "dl",      "fieldset",  "figcaption", "figure",     "footer",  "header",  "hgroup", "main", "menu",
                    "nav",     "ol",        "p",          "search",     "section", "summary", "ul",     "h1",   "h2",
                    "h3",      "h4",        "h5",         "h6",         "pre",     "listing", "form",   "li",   "dd",
                    "dt",      "plaintext", "xmp",        "hr",         "isindex"}))
      close_to({"p"}, in_scope("p"));
    if (name_in(n, {"h1", "h2", "h3", "h4", "h5", "h6"}) && !open.empty() &&
        name_in(open.back(), {"h1", "h2", "h3", "h4", "h5", "h6"}))
      close_top();
    if (n == "button" || n == "nobr") close_to({n}, in_scope(n));
    if (n == "a")
      close_to({"a"}, [](std::string_view e) {
        return name_in(e, {"html", "td", "th", "caption", "applet", "object", "marquee", "template"});
      });
    if (n == "td" || n == "th") close_cells();
    if (n == "tr" || n == "tbody" || n == "thead" || n == "tfoot") {
      close_cells();
      close_to({"tr"}, table_scope);
      if (n != "tr") close_to({"tbody", "thead", "tfoot"}, table_scope);
    }
    if (n == "caption" || n == "colgroup" || n == "col") {
      for (size_t k = open.size(); k-- > 0 && !name_in(open[k], {"html", "template"});) {
        if (open[k] != "table") continue;
        while (open.size() > k + 1) close_top();
        break;
      }
    }
    if (n == "table") {
      auto context = std::find_if(open.rbegin(), open.rend(), [](const std::string& e) {
        return name_in(e, {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption"});
      });
      if (context != open.rend() && !name_in(*context, {"td", "th", "caption"})) close_to({"table"}, table_scope);
    }
    if ((n == "option" || n == "optgroup") && !open.empty() && open.back() == "option") close_top();
    if (n == "optgroup" && !open.empty() && open.back() == "optgroup") close_top();
  };
  auto append_tag = [&](const Token& t) {
    if (t.attributes <= kMaxAttributes) return out.append(s.substr(t.begin, t.end - t.begin)), void();
    out.append(s.substr(t.begin, t.past_attribute_limit - t.begin));
    out += '>';
  };

  MarkupScanner scan(s);
  while (!scan.done()) {
    Token t = scan.next();
    if (t.kind == TokenKind::text) {
      out.append(s.substr(t.begin, t.end - t.begin));
      continue;
    }
    if (t.kind == TokenKind::other || !t.complete) continue;
    const std::string& n = t.name;
    if (name_in(n, {"html", "head", "body", "svg", "math", "frameset", "frame"})) continue;
    if (t.kind == TokenKind::end_tag) {
      if (auto d = dropped.find(n); d != dropped.end()) {
        if (--d->second == 0) dropped.erase(d);
        continue;
      }
      auto it = std::find(open.rbegin(), open.rend(), n);
      if (it == open.rend()) {
        if (n == "br" && spent < budget) {  // the parser reads a stray </br> as <br>
          out += "<br>";
          ++spent;
        }
        continue;
      }
      const size_t keep = static_cast<size_t>(open.rend() - it) - 1;
      while (open.size() > keep) close_top();
      continue;
    }
    const size_t attributes = std::min(t.attributes, kMaxAttributes);
    const uint16_t flags = element_flags(n);
    const bool raw = (flags & kRawText) != 0;
    const bool pushed = !raw && !(flags & kVoid);
    if (spent + 1 + attributes > budget || (pushed && open.size() >= kMaxDepth)) {
      if (raw) (void)scan.raw_text(n);  // dropped with its text
      else if (pushed) ++dropped[n];
      continue;
    }
    if (!never_closes(flags) || n == "a" || n == "nobr") {
      // Nothing the parser could close implicitly is left open: no formatting element, nor
      // anything above the lowest one.
      auto lowest = std::find_if(open.begin(), open.end(), [](const std::string& e) { return is_formatting(e); });
      const size_t keep = static_cast<size_t>(lowest - open.begin());
      while (open.size() > keep) close_top();
      close_as_the_parser_would(n);
    }
    spent += 1 + attributes;
    append_tag(t);
    if (raw) {
      MarkupScanner::RawText r = scan.raw_text(n);
      out.append(s.substr(t.end, r.end_tag_begin - t.end));
      if (r.end_tag) out.append(s.substr(r.end_tag->begin, r.end_tag->end - r.end_tag->begin));
    } else if (pushed) {
      open.push_back(n);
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

// Text in an element that is not raw text: "&", U+00A0, "<" and ">" escaped, and a carriage
// return, which the parser would read back as a line feed.
void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') out += "&amp;";
    else if (c == '\r') out += "&#13;";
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
    if (attr_name == "id" && config.id_prefix && !value.starts_with(*config.id_prefix))
      value = *config.id_prefix + value;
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
  bool space_after = false;  // a dropped element of `word_break_tags`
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
    bool fits = scheme.empty() ? ascii_alpha(c)
                               : (ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.');
    if (!fits) return std::nullopt;
    scheme += ascii_lower(c);
  }
  return std::nullopt;
}

namespace {

// One parse and serialisation; `unwrapped` is set when an element was dropped with its content kept.
std::string clean_once(std::string_view html, const HtmlCleanConfig& config, bool& unwrapped) {
  // Parsed as the body of a document, without quirks as the page's document is, and from the
  // body on so that leading white space stays: gumbo's fragment mode fails assertions on some input.
  constexpr std::string_view kDoctype = "<!DOCTYPE html><body>";
  std::string input = without_select_tags(html);
  if (!within_bounds(input)) input = bounded_markup(input);
  input.insert(0, kDoctype);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // each recorded error copies the stack of open elements
  Handle<GumboOutput*, destroy_output> parsed(gumbo_parse_with_options(&options, input.data(), input.size()));
  std::string out;
  if (!parsed || !parsed->root || parsed->root->type != GUMBO_NODE_ELEMENT) return out;

  // Written without recursion, so deep nesting costs heap, never stack.
  std::vector<OpenElement> open;
  open.push_back({&parsed->root->v.element.children, 0, {}, false});
  // Right after the start tag of pre, textarea or listing: a leading line feed of the first text
  // is doubled, since the parser drops one there.
  bool after_pre_start = false;
  // Elements written and not yet closed: past the depth bound they are dropped with their content
  // kept, so that the output is within the bound again (the parser adds elements of its own).
  size_t depth = 0;
  while (!open.empty()) {
    OpenElement& top = open.back();
    if (top.next == top.children->length) {
      if (!top.end.empty()) {
        out += "</";
        out += top.end;
        out += '>';
        after_pre_start = false;
        --depth;
      }
      if (top.space_after) out += ' ';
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
        const bool void_element = listed(kVoidElements, name);
        if (e.tag_namespace != GUMBO_NAMESPACE_HTML || !config.tags.contains(name) ||
            (!void_element && depth >= kMaxDepth)) {
          unwrapped = true;
          const bool word_break = e.tag_namespace == GUMBO_NAMESPACE_HTML && config.word_break_tags.contains(name);
          if (word_break) out += ' ';
          open.push_back({&e.children, 0, {}, raw_text, word_break});
          break;
        }
        append_start_tag(out, name, e, config);
        after_pre_start = false;
        if (void_element) break;
        ++depth;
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

}  // namespace

std::string clean_html(std::string_view html, const HtmlCleanConfig& config) {
  bool unwrapped = false;
  std::string out = clean_once(html, config, unwrapped);
  // Content moved up out of a dropped element can form a tree that the parser does not build
  // from its text (a block inside p, text directly inside table, rows of a dropped tfoot before
  // tbody): the text is cleaned again until it reads back as it was written.
  if (!unwrapped || out.find('<') == std::string::npos) return out;
  for (int round = 0; round < 4; ++round) {
    std::string again = clean_once(out, config, unwrapped);
    if (again == out) break;
    out = std::move(again);
  }
  return out;
}

}  // namespace quorvel
