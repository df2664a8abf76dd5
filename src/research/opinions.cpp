/*
 * Turns one opinion of the case-law service into cleaned HTML for the reading view and keeps the
 * result in memory. A fetch checks the id, looks in the cache and, on a miss, asks the service,
 * picks one text version from the answer, cleans it and stores it. The cache holds finished text,
 * so a hit needs no second cleaning. Its mutex guards both the entries and their byte total, and
 * is not held during the request.
 */
#include "research/opinions.h"

#include <algorithm>
#include <array>

#include "platform/html_sanitizer.h"
#include "platform/text.h"
#include "research/field_readers.h"
#include "research/path_checks.h"
#include "research/research_client.h"

namespace quorvel {

namespace {

// Listed in order of preference: `opinion_from_json` takes the first member that is long enough.
constexpr std::array<std::string_view, 6> kRichMembers{"html_with_citations", "html_columbia",  "html_lawbox",
                                                       "xml_harvard",         "html_anon_2020", "html"};

// True for an empty string too, so both callers test for emptiness first.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_fragment_text(std::string_view s) {
  return !s.empty() && s.size() <= 80 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
  });
}

// An unsigned decimal with an optional "+", at most 255, as its plain form when from 1 to 20.
std::optional<std::string> cell_span(std::string_view value) {
  std::optional<uint64_t> n = parse_plus_decimal(value);
  if (!n || *n < 1 || *n > 20) return std::nullopt;
  return std::to_string(*n);
}

}  // namespace

HtmlCleanConfig opinion_clean_config() {
  HtmlCleanConfig c;
  c.tags = {"p",  "br",    "div",   "span",   "blockquote", "pre", "h1",  "h2",  "h3",     "h4", "h5",
            "h6", "em",    "i",     "strong", "b",          "u",   "sup", "sub", "small",  "ol", "ul",
            "li", "table", "thead", "tbody",  "tr",         "td",  "th",  "a",   "center", "hr", "mark"};
  c.clean_content_tags = {"script", "style", "head", "title", "iframe", "object", "noscript", "textarea", "select"};
  c.generic_attributes = {"id"};
  c.tag_attributes = {{"a", {"href"}}, {"td", {"colspan", "rowspan"}}};
  c.id_prefix = "op-";
  c.attribute_filter = filter_opinion_attribute;
  return c;
}

std::optional<std::string> filter_opinion_attribute(std::string_view element, std::string_view attribute,
                                                    std::string_view value) {
  if (element == "td") return cell_span(value);
  if (element == "a" && attribute == "href") {
    constexpr std::string_view kOpinion = "/opinion/";
    if (value.size() > 8 && value.starts_with(kOpinion)) {
      std::string_view rest = value.substr(kOpinion.size());
      // Without a second slash `find` gives npos and the whole rest is taken.
      // "/opinion/12345/a-v-b/" becomes "#cl-12345", while "/opinion/12345?x=1" fails the digit
      // test and loses its link.
      std::string_view number = rest.substr(0, rest.find('/'));
      if (!number.empty() && number.size() <= 12 && all_digits(number)) return "#cl-" + std::string(number);
    }
    if (value.starts_with('#')) {
      // Links this filter already wrote stay as they are, so cleaning twice changes nothing: an
      // "#op-" link with the longest fragment too.
      std::string_view fragment = value.substr(1);
      // The prefix is cut off before the length test: "op-" added to an 80-byte fragment makes 83
      // bytes, which a second cleaning would otherwise refuse.
      if (fragment.starts_with("op-") && is_fragment_text(fragment.substr(3))) return std::string(value);
      if (!is_fragment_text(fragment)) return std::nullopt;
      std::string_view cluster = fragment.starts_with("cl-") ? fragment.substr(3) : std::string_view();
      // The "op-" test matters here only for the bare "#op-", whose empty remainder failed above.
      // "#cl-77" stays, but "#cl-intro" is an ordinary fragment and becomes "#op-cl-intro".
      bool written = fragment.starts_with("op-") || (!cluster.empty() && cluster.size() <= 12 && all_digits(cluster));
      return written ? std::string(value) : "#op-" + std::string(fragment);
    }
    return std::nullopt;
  }
  return std::string(value);
}

std::string clean_opinion_html(std::string_view html) { return clean_html(html, opinion_clean_config()); }

OpinionText opinion_from_json(std::string id, const Json& answer) {
  OpinionText o;
  o.id = std::move(id);
  for (std::string_view member : kRichMembers) {
    auto text = text_field(answer, member);
    // The length is that of the raw text. The search ends with this member even when cleaning
    // leaves nothing of it; the plain text is tried then, not the next member.
    if (text && text->size() > 20) {
      o.html = clean_opinion_html(*text);
      break;
    }
  }
  if (o.html.empty()) {
    // The wrapper is added outside the cleaning, whose configuration lists no class attribute.
    // Escaping keeps markup characters in the plain text from acting as HTML.
    if (auto plain = text_field(answer, "plain_text"))
      o.html = "<pre class=\"op-plain\">" + escape_html(*plain) + "</pre>";
  }
  o.kind = text_field(answer, "type").value_or("");
  o.author = plain_text_field(answer, "author_str");
  o.pdf_path = pdf_path_field(answer, "local_path");
  return o;
}

std::optional<OpinionText> cached_opinion(OpinionCache& cache, std::string_view id) {
  std::lock_guard<std::mutex> l(cache.mu);
  for (const auto& e : cache.entries)
    if (e.id == id) return e.opinion;
  return std::nullopt;
}

size_t opinion_bytes(const OpinionText& o) {
  return o.id.size() + o.kind.size() + o.author.value_or("").size() + o.html.size() + o.pdf_path.value_or("").size();
}

void remember_opinion(OpinionCache& cache, const OpinionText& opinion) {
  std::lock_guard<std::mutex> l(cache.mu);
  std::erase_if(cache.entries, [&](const CachedOpinion& e) {
    if (e.id != opinion.id) return false;
    // The total must drop together with the entry. The old copy goes even when the new one proves
    // too large to keep.
    cache.bytes -= opinion_bytes(e.opinion);
    return true;
  });
  const size_t size = opinion_bytes(opinion);
  if (size > kOpinionCacheBytes) return;
  cache.entries.push_back({opinion.id, opinion});
  cache.bytes += size;
  // The new entry fits the byte limit by itself, so dropping older entries from the front is
  // enough; one large opinion can push out several.
  while (cache.entries.size() > kOpinionCacheSize || cache.bytes > kOpinionCacheBytes) {
    cache.bytes -= opinion_bytes(cache.entries.front().opinion);
    cache.entries.pop_front();
  }
}

Result<OpinionText> fetch_opinion(Runtime& rt, const Research& research, std::string id,
                                  std::optional<ResearchCredential> credential) {
  if (auto st = check_numeric_id(id); !st) return st.error();
  if (auto hit = cached_opinion(*research.opinion_cache, id)) return std::move(*hit);
  std::string address = research_api_url(research, credential, "opinions/" + id + "/");
  auto answer = fetch_research_json(rt, research, std::move(address), credential);
  if (!answer) return std::move(answer).error();
  OpinionText opinion = opinion_from_json(id, *answer);
  remember_opinion(*research.opinion_cache, opinion);
  return opinion;
}

}  // namespace quorvel
