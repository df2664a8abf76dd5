/*
 * Turns the search form into the address of a results page and the service's answer back into hit
 * records. run_search either takes the cursor as the address or has build_search_url check the
 * form and encode it, then fetches and passes the answer to read_search_page. The search kind
 * steers both halves: it picks parameters and sort orders on the way out and the hit parser on the
 * way back. search_page_json then writes the page in the shape of its kind.
 */
#include "research/search.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "commands/member_reader.h"
#include "platform/text.h"
#include "platform/url.h"
#include "research/field_readers.h"
#include "research/research_client.h"

namespace quorvel {

namespace {

// The names in both lists must stand in the order of the enumerators, because a name's index is
// cast to the enum: "recap" is at 1 and becomes SearchKind::recap. A new enumerator needs its name
// at the same place.
const std::vector<std::string> kKinds = {"opinions", "recap"};
const std::vector<std::string> kOrders = {"relevance", "newest", "oldest", "most_cited", "least_cited"};

// An unlisted name gives 0, the first enumerator. That happens when the read before it failed and
// left the name empty, and the reader then carries the failure.
size_t index_of(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return 0;
}

// A member that may be absent (leaving `out` as it is) but not null.
template <typename Spec>
void absent_or(MemberReader& r, const Json& object, const char* name, const Spec& spec,
               typename Spec::value_type& out) {
  if (!r.ok() || !object.contains(name)) return;
  r.required(name, spec, out);
}

// Sorting by citation count applies to opinions alone; a docket search with such an order falls
// back to relevance. The return after the switch covers a value outside the enumerators.
const char* order_by(SearchKind kind, SearchOrder order) {
  switch (order) {
    case SearchOrder::relevance: return "score desc";
    case SearchOrder::newest: return "dateFiled desc";
    case SearchOrder::oldest: return "dateFiled asc";
    case SearchOrder::most_cited: return kind == SearchKind::opinions ? "citeCount desc" : "score desc";
    case SearchOrder::least_cited: return kind == SearchKind::opinions ? "citeCount asc" : "score desc";
  }
  return "score desc";
}

// A space is not among the permitted characters, which matters because build_search_url joins the
// ids with spaces: an id containing one would read as two courts.
bool is_court_id(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The trimmed q, the category terms, or both joined as "(q) AND (terms)".
std::string query_text(const SearchParams& params) {
  std::string q(trim_unicode(params.q));
  std::string terms;
  for (const auto& id : params.categories) {
    const ResearchCategory* category = find_research_category(id);
    // An unknown category id is skipped without an error, so a search naming just unknown ids runs
    // on q alone.
    if (!category) continue;
    for (auto term : category->terms) {
      if (!terms.empty()) terms += " OR ";
      terms += term;
    }
  }
  // With q "lease" and terms a and b this gives "(lease) AND (a OR b)". Without the parentheses
  // the OR could detach b from the condition on q.
  if (!q.empty() && !terms.empty()) return "(" + q + ") AND (" + terms + ")";
  if (!terms.empty()) return "(" + terms + ")";
  return q;
}

}  // namespace

ArgRead<SearchParams> read_search_params(const Json& object) {
  MemberReader r(object);
  SearchParams p;
  std::string kind;
  std::string order;
  r.required("kind", EnumArg{"kind", kKinds}, kind);
  absent_or(r, object, "q", TextArg{"q"}, p.q);
  r.optional_text("case_name", p.case_name);
  r.optional_text("docket_number", p.docket_number);
  r.optional_text("citation", p.citation);
  absent_or(r, object, "courts", TextListArg{"courts"}, p.courts);
  absent_or(r, object, "categories", TextListArg{"categories"}, p.categories);
  r.optional_text("filed_after", p.filed_after);
  r.optional_text("filed_before", p.filed_before);
  r.required("order", EnumArg{"order", kOrders}, order);
  r.optional_text("cursor", p.cursor);
  // The casts run even after a failed read; finish gets the reader along with the record and so
  // decides whether the record is handed out.
  p.kind = static_cast<SearchKind>(index_of(kKinds, kind));
  p.order = static_cast<SearchOrder>(index_of(kOrders, order));
  return finish(r, std::move(p));
}

Result<std::optional<std::string>> optional_search_text(const std::optional<std::string>& value, size_t limit) {
  if (!value) return std::optional<std::string>();
  std::string_view trimmed = trim_unicode(*value);
  if (trimmed.empty()) return std::optional<std::string>();
  // Measured after trimming and in characters, so surrounding spaces and multi-byte letters do not
  // use up the limit.
  if (utf8_length(trimmed) > limit) return AppError::validation("search text is too long");
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<std::string>> search_date(const std::optional<std::string>& value) {
  QV_ASSIGN(auto text, optional_search_text(value, 10));
  if (!text) return text;
  std::tm tm{};
  // The parse must end at the end of the text: "2024-1-5x" fits the limit of 10 but stops at the x
  // and is refused.
  const char* end = strptime(text->c_str(), "%Y-%m-%d", &tm);
  if (!end || *end != '\0') return AppError::validation("invalid date");
  // The tm fields count years from 1900 and months from 0, hence the two offsets.
  std::chrono::year_month_day day{std::chrono::year(tm.tm_year + 1900),
                                  std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                  std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  // strptime checks each number's range but not the day against the month, so "2023-02-30" gets
  // this far and is refused here.
  if (!day.ok()) return AppError::validation("invalid date");
  // Returns the trimmed text as typed, not a rewritten date: "2024-1-5" stays without leading
  // zeros.
  return text;
}

const ResearchCategory* find_research_category(std::string_view id) {
  for (const auto& c : research_category_table())
    if (c.id == id) return &c;
  return nullptr;
}

Result<std::string> build_search_url(std::string_view base, const SearchParams& params) {
  std::string address = std::string(base) + "/api/rest/v4/search/";
  if (!parse_url(address)) return AppError::validation("bad base URL");
  // The query is measured as sent, before trimming, and without the category terms that query_text
  // adds later; the final length check covers those.
  if (utf8_length(params.q) > kSearchQueryLimit || params.courts.size() > kSearchCourtLimit ||
      params.categories.size() > kSearchCategoryLimit)
    return AppError::validation("search is too long");
  for (const auto& id : params.courts)
    if (!is_court_id(id)) return AppError::validation("invalid court");

  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("type", params.kind == SearchKind::opinions ? "o" : "r");
  if (std::string q = query_text(params); !q.empty()) pairs.emplace_back("q", std::move(q));
  QV_ASSIGN(auto case_name, optional_search_text(params.case_name, 300));
  if (case_name) pairs.emplace_back("case_name", std::move(*case_name));
  QV_ASSIGN(auto docket_number, optional_search_text(params.docket_number, 100));
  if (docket_number) pairs.emplace_back("docket_number", std::move(*docket_number));
  QV_ASSIGN(auto citation, optional_search_text(params.citation, 100));
  // The citation is checked for both kinds but sent for opinions alone, so one that is too long
  // also refuses a docket search.
  if (citation && params.kind == SearchKind::opinions) pairs.emplace_back("citation", std::move(*citation));
  if (!params.courts.empty()) {
    std::string courts;
    for (const auto& id : params.courts) {
      if (!courts.empty()) courts += ' ';
      courts += id;
    }
    pairs.emplace_back("court", std::move(courts));
  }
  QV_ASSIGN(auto filed_after, search_date(params.filed_after));
  if (filed_after) pairs.emplace_back("filed_after", std::move(*filed_after));
  QV_ASSIGN(auto filed_before, search_date(params.filed_before));
  if (filed_before) pairs.emplace_back("filed_before", std::move(*filed_before));
  pairs.emplace_back("order_by", order_by(params.kind, params.order));
  pairs.emplace_back("highlight", "on");

  address += '?';
  address += form_urlencode(pairs);
  // The sender refuses longer addresses; the form's own limits allow them.
  if (address.size() > kResearchUrlLimit) return AppError::validation("search is too long");
  return address;
}

SearchPage read_search_page(const Research& research, SearchKind kind, const Json& answer) {
  SearchPage page;
  page.kind = kind;
  std::vector<OpinionHit> opinions;
  std::vector<DocketHit> dockets;
  if (answer.is_object()) {
    if (auto it = answer.find("results"); it != answer.end() && it->is_array()) {
      for (const Json& result : *it) {
        if (kind == SearchKind::opinions) {
          // A result the parser cannot read is left out and the rest are kept, so a page may hold
          // fewer hits than the service sent.
          if (auto hit = parse_opinion_hit(result)) opinions.push_back(std::move(*hit));
        } else if (auto hit = parse_docket_hit(result)) {
          dockets.push_back(std::move(*hit));
        }
      }
    }
    // The next address comes from the answer and returns later as the cursor, which is fetched
    // with the credential. One that fails the check is dropped, and the page then simply has no
    // successor.
    if (auto next = text_field(answer, "next"); next && check_api_url(research, *next)) page.next = std::move(next);
    page.count = exact_integer_field(answer, "count");
  }
  // Assigned even when nothing was read: an untouched variant holds the opinion list, so an empty
  // docket page would otherwise be written as an opinion page.
  if (kind == SearchKind::opinions) page.results = std::move(opinions);
  else page.results = std::move(dockets);
  return page;
}

OrderedJson search_page_json(const SearchPage& page) {
  // The list held by the variant decides the shape, not page.kind; read_search_page keeps the two
  // in step.
  if (const auto* hits = std::get_if<std::vector<OpinionHit>>(&page.results))
    return record_json(OpinionSearchPage{page.count, page.next, "opinions", *hits}, kOpinionSearchPageFields);
  return record_json(DocketSearchPage{page.count, page.next, "recap", std::get<std::vector<DocketHit>>(page.results)},
                     kDocketSearchPageFields);
}

Result<SearchPage> run_search(Runtime& rt, const Research& research, SearchParams params,
                              ResearchCredential credential) {
  std::string address;
  // A cursor is already a full address, so it replaces the form and the form's checks are not run.
  // The kind still has to match the original search, because it selects the parser below.
  if (params.cursor) {
    address = *params.cursor;
  } else {
    // The base is chosen from the credential here, before the fetch takes the credential over by
    // move.
    auto built = build_search_url(research_base(research, credential), params);
    if (!built) return built.error();
    address = std::move(built).value();
  }
  auto answer = fetch_research_json(rt, research, std::move(address), std::move(credential));
  if (!answer) return answer.error();
  return read_search_page(research, params.kind, *answer);
}

}  // namespace quorvel
