/*
 * Renders a saved research item as one HTML page with its style inline. The parts are appended to
 * a single string in page order, and some open an element that the next one closes, so their order
 * matters. Plain text fields are escaped on the way in, while opinion bodies are markup and go
 * through clean_opinion_html instead. Missing or wrongly typed JSON members give empty text or
 * leave out their section.
 */
#include "research/research_page.h"

#include "platform/text.h"
#include "research/opinions.h"
#include "research/research_state.h"

namespace quorvel {

namespace {

constexpr std::string_view kHeadStart = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
constexpr std::string_view kHeadStyle =
    "</title><style>body{font-family:Georgia,serif;max-width:46rem;margin:2rem auto;padding:0 1rem;line-height:1.5}"
    "blockquote{border-left:3px solid #94a3b8;margin:0;padding-left:1rem;color:#334155}"
    ".meta{color:#475569;font-family:sans-serif;font-size:.9rem}</style></head><body><h1>";
// Opens the paragraph that append_particulars closes, even when the item has no particulars.
constexpr std::string_view kHeadMeta = "</h1><p class=\"meta\">";
constexpr std::string_view kSeparator = " \u00b7 ";
constexpr std::string_view kEnd = "</body></html>";

// The member as text when `element` is an object and the member a JSON string, else empty.
std::string_view string_member(const Json& element, const char* name) {
  // The view points into the JSON value and is valid only while that value is unchanged.
  if (!element.is_object()) return {};
  auto it = element.find(name);
  if (it == element.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

void append_particulars(std::string& out, const ResearchItemSummary& row) {
  bool first = true;
  for (const auto* text : {&row.citation, &row.court, &row.date_filed, &row.docket_number}) {
    if (!*text) continue;
    // The separator goes in front of each present value but the first, so an item with just a
    // court and a date gets one dot between them.
    if (!first) out += kSeparator;
    out += escape_html(**text);
    first = false;
  }
  if (row.url) {
    // Joined first and escaped once as a whole, because the same text serves as attribute value
    // and as visible link.
    const std::string link = escape_html(std::string(kCourtListenerBase) + *row.url);
    out += "<br><a href=\"" + link + "\">" + link + "</a>";
  }
  out += "</p>";
}

void append_quotes(std::string& out, const std::vector<ResearchQuote>& quotes, bool english) {
  if (quotes.empty()) return;
  out += "<h2>";
  out += english ? "Quotes and notes" : "Citas y notas";
  out += "</h2>";
  for (const ResearchQuote& q : quotes) {
    out += "<blockquote>" + escape_html(q.quote) + "</blockquote>";
    if (trim_unicode(q.note).empty()) continue;
    out += "<p>";
    // Escaping comes before the newlines are replaced; the other way round, the inserted break
    // tags would themselves be escaped and shown as text.
    for (char c : escape_html(q.note)) {
      if (c == '\n') out += "<br>";
      else out += c;
    }
    out += "</p>";
  }
}

void append_opinions(std::string& out, const Json& content) {
  const Json* opinions = member(content, "opinions");
  if (!opinions || !opinions->is_array()) return;
  for (const Json& op : *opinions) {
    // A missing kind or author leaves its place empty, and the opinion is still written.
    out += "<hr><h2>" + escape_html(string_member(op, "kind")) + " " + escape_html(string_member(op, "author")) +
           "</h2>";
    const Json* html = member(op, "html");
    if (html && html->is_string()) out += clean_opinion_html(html->get_ref<const std::string&>());
  }
}

void append_filings(std::string& out, const Json& content, bool english) {
  const Json* hit = member(content, "hit");
  const Json* documents = hit ? member(*hit, "documents") : nullptr;
  // An array without entries still gives the heading and an empty list.
  if (!documents || !documents->is_array()) return;
  out += "<h2>";
  out += english ? "Filings" : "Escritos";
  out += "</h2><ul>";
  for (const Json& doc : *documents) {
    out += "<li>" + escape_html(string_member(doc, "entry_date")) + " #" +
           escape_html(string_member(doc, "document_number")) + " \u2014 " +
           escape_html(string_member(doc, "description")) + "</li>";
  }
  out += "</ul>";
}

}  // namespace

std::string render_research_page(const ResearchItem& item, bool english) {
  // Escaped once and used twice, in the head's title and in the visible heading.
  const std::string title = escape_html(item.row.title);
  std::string out;
  out += kHeadStart;
  out += title;
  out += kHeadStyle;
  out += title;
  out += kHeadMeta;
  append_particulars(out, item.row);
  append_quotes(out, item.quotes, english);
  append_opinions(out, item.content);
  append_filings(out, item.content, english);
  out += kEnd;
  return out;
}

}  // namespace quorvel
