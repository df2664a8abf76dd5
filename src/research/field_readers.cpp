/*
 * Turns single members of loosely typed JSON, and the markup inside them, into checked C++ values.
 * `text_field` does the lookup and trimming, and the plain text, path, address and date readers
 * each add one further test or cut to its result; `integer_field` does its own lookup because it
 * treats numbers differently. Markup goes through `clean_html` with a configuration derived from
 * `general_clean_config`, which callers narrow by changing their own copy. Nothing is kept between
 * calls, so the readers can run in any order.
 */
#include "research/field_readers.h"

#include <limits>

#include "platform/text.h"
#include "research/path_checks.h"

namespace quorvel {

namespace {

// The search resumes behind the inserted text, so a replacement is not itself searched again
// within the same call. `from` must not be empty: an empty pattern matches at every position, and
// the loop would not end while `to` adds text.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A space is only noted when white space is met and written when the next visible character
// arrives. Leading white space leaves no note because `out` is still empty, and a trailing note is
// never written: "  a \n b " gives "a b".
std::string join_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_utf8_char(text, i);
    if (is_unicode_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    // The source bytes are copied rather than the decoded character, so the text comes through
    // unchanged.
    out.append(text.substr(start, i - start));
  }
  return out;
}

// Reads the whole of `s` or nothing: a lone sign, an inner space or a trailing letter gives
// nothing, while leading zeros are accepted.
std::optional<int64_t> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the minimum.
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int64_t digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds towards zero,
    // so with n at -922337203685477580 a digit 8 passes and lands exactly on the minimum, while a
    // digit 9 makes the bound -922337203685477579 and is refused.
    if (n < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    n = n * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "9223372036854775808" gives nothing although the
    // same digits with a minus sign are accepted.
    if (n == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -n;
  }
  return n;
}

// Starts from the general configuration so that script and style still lose their content, then
// allows no element at all.
HtmlCleanConfig plain_text_config() {
  HtmlCleanConfig c = general_clean_config();
  c.tags.clear();
  // Words that only a block or a line break separated stay apart.
  c.word_break_tags = {"address", "article", "aside",  "blockquote", "br",     "caption", "center",   "dd",
                       "details", "dialog",  "dir",    "div",        "dl",     "dt",      "fieldset", "figcaption",
                       "figure",  "footer",  "form",   "h1",         "h2",     "h3",      "h4",       "h5",
                       "h6",      "header",  "hgroup", "hr",         "legend", "li",      "listing",  "main",
                       "menu",    "nav",     "ol",     "p",          "pre",    "section", "summary",  "table",
                       "tbody",   "td",      "tfoot",  "th",         "thead",  "tr",      "ul"};
  return c;
}

}  // namespace

// The other text readers build on this one, so a blank string counts as missing for them too.
// Booleans, null, arrays and objects give nothing; the number 12 gives "12".
std::optional<std::string> text_field(const Json& value, std::string_view member) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(member);
  if (it == value.end()) return std::nullopt;
  if (it->is_string()) {
    std::string_view trimmed = trim_unicode(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

// The second emptiness test is needed because text such as "<p></p>" is not blank until its markup
// is gone.
std::optional<std::string> plain_text_field(const Json& value, std::string_view member) {
  auto text = text_field(value, member);
  if (!text) return std::nullopt;
  std::string plain = html_to_plain_text(*text);
  if (plain.empty()) return std::nullopt;
  return plain;
}

std::optional<std::string> pdf_path_field(const Json& value, std::string_view member) {
  auto text = text_field(value, member);
  if (!text || !check_pdf_path(*text)) return std::nullopt;
  return text;
}

std::optional<std::string> relative_url_field(const Json& value, std::string_view member) {
  auto text = text_field(value, member);
  if (!text || !check_relative_url(*text)) return std::nullopt;
  return text;
}

// Counts UTF-8 characters rather than bytes, so the cut never falls inside a character.
// "2021-03-04T10:00:00Z" gives "2021-03-04"; shorter text is kept whole, and nothing checks that
// it is a date.
std::optional<std::string> date_field(const Json& value, std::string_view member) {
  auto text = text_field(value, member);
  if (!text) return std::nullopt;
  size_t i = 0, chars = 0;
  while (i < text->size() && chars < 10) {
    (void)next_utf8_char(*text, i);
    ++chars;
  }
  return text->substr(0, i);
}

// A result of 0 can mean a real zero, a missing member or an unreadable one; `exact_integer_field`
// in hit_records.cpp keeps these apart. Strings are not trimmed first, so "12" gives 12 but " 12"
// gives 0.
int64_t integer_field(const Json& value, std::string_view member) {
  if (!value.is_object()) return 0;
  auto it = value.find(member);
  if (it == value.end()) return 0;
  // Must come before the plain integer test, which is also true for unsigned numbers: a value
  // above the signed maximum has to end as 0 here instead of being converted to a negative number.
  if (it->is_number_unsigned()) {
    auto n = it->get<uint64_t>();
    return n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(n) : 0;
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) return parse_signed(it->get_ref<const std::string&>()).value_or(0);
  return 0;
}

// The result is text, not markup: decoding can bring back "<" and "&", so it must be escaped
// before it is put into a page. White space is joined last, so that spaces from decoded entities
// and from separated blocks are merged as well.
std::string html_to_plain_text(std::string_view html) {
  std::string text = clean_html(html, plain_text_config());
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  replace_all(text, "&nbsp;", " ");
  // The ampersand comes last so that each entity is decoded only once: "&amp;lt;" becomes "&lt;",
  // whereas decoding it first would let the "&lt;" step turn it into "<".
  replace_all(text, "&amp;", "&");
  return join_white_space(text);
}

HtmlCleanConfig general_clean_config() {
  HtmlCleanConfig c;
  c.tags = {"a",          "abbr",   "acronym", "area",   "article", "aside",  "b",   "bdi",      "bdo",
            "blockquote", "br",     "caption", "center", "cite",    "code",   "col", "colgroup", "data",
            "dd",         "del",    "details", "dfn",    "div",     "dl",     "dt",  "em",       "figcaption",
            "figure",     "footer", "h1",      "h2",     "h3",      "h4",     "h5",  "h6",       "header",
            "hgroup",     "hr",     "i",       "img",    "ins",     "kbd",    "li",  "map",      "mark",
            "nav",        "ol",     "p",       "pre",    "q",       "rp",     "rt",  "rtc",      "ruby",
            "s",          "samp",   "small",   "span",   "strike",  "strong", "sub", "summary",  "sup",
            "table",      "tbody",  "td",      "th",     "thead",   "time",   "tr",  "tt",       "u",
            "ul",         "var",    "wbr"};
  c.clean_content_tags = {"script", "style"};
  c.generic_attributes = {"lang", "title"};
  const std::set<std::string, std::less<>> cells{"align", "char", "charoff"};
  c.tag_attributes = {
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"q", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"ins", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ol", {"start"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", cells},
      {"tfoot", cells},
      {"thead", cells},
      {"tr", cells},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
  };
  c.url_schemes = {"bitcoin", "ftp",    "ftps", "geo", "http",   "https", "im",          "irc", "ircs",
                   "magnet",  "mailto", "mms",  "mx",  "news",   "nntp",  "openpgp4fpr", "sip", "sms",
                   "smsto",   "ssh",    "tel",  "url", "webcal", "wtai",  "xmpp"};
  c.link_rel = "noopener noreferrer";
  return c;
}

// Only the element list is replaced, so the rest of the general configuration still applies.
// Unlike `html_to_plain_text`, the result remains markup and its entities are not decoded here.
std::string clean_snippet(std::string_view html) {
  HtmlCleanConfig c = general_clean_config();
  c.tags = {"mark"};
  return clean_html(html, c);
}

}  // namespace quorvel
