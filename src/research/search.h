// The case-law search: the search form as the page sends it, its checks, the address of the
// service's search endpoint, and one page of results read into hit records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/frame.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "research/hit_records.h"
#include "research/research_categories.h"
#include "research/research_state.h"
#include "store/record_fields.h"

namespace quorvel {

enum class SearchKind { opinions, recap };
enum class SearchOrder { relevance, newest, oldest, most_cited, least_cited };

struct SearchParams {
  SearchKind kind = SearchKind::opinions;
  std::string q;
  std::optional<std::string> case_name;
  std::optional<std::string> docket_number;
  std::optional<std::string> citation;
  std::vector<std::string> courts;
  std::vector<std::string> categories;
  std::optional<std::string> filed_after;
  std::optional<std::string> filed_before;
  SearchOrder order = SearchOrder::relevance;
  std::optional<std::string> cursor;
};

inline constexpr size_t kSearchQueryLimit = 1000;
inline constexpr size_t kSearchCourtLimit = 600;
inline constexpr size_t kSearchCategoryLimit = 60;

// The `params` argument read strictly: `kind` and `order` required; `q`, `courts` and
// `categories` may be absent but not null; a wrong type anywhere refuses the whole record.
ArgRead<SearchParams> read_search_params(const Json& object);

// Trimmed of white space; nothing when absent or empty; `validation` "search text is too long"
// past `limit` characters.
Result<std::optional<std::string>> optional_search_text(const std::optional<std::string>& value, size_t limit);
// `optional_search_text` with limit 10, then a calendar date "%Y-%m-%d" ("invalid date").
Result<std::optional<std::string>> search_date(const std::optional<std::string>& value);
// The built-in category with exactly this id.
const ResearchCategory* find_research_category(std::string_view id);

// The first page's address under `base` (public_base or proxy_base). `validation` with "bad base
// URL", "search is too long" (also when the address would pass the sender's length limit),
// "invalid court", "search text is too long" or "invalid date".
Result<std::string> build_search_url(std::string_view base, const SearchParams& params);

// One page of results read from the service's answer; never fails.
struct SearchPage {
  std::optional<int64_t> count;
  std::optional<std::string> next;
  SearchKind kind = SearchKind::opinions;
  std::variant<std::vector<OpinionHit>, std::vector<DocketHit>> results;
};
SearchPage read_search_page(const Research& research, SearchKind kind, const Json& answer);

// The page as the `research_search` answer writes it, one record per kind.
inline constexpr std::string_view kOpinionPageKinds[] = {"opinions"};
inline constexpr std::string_view kDocketPageKinds[] = {"recap"};
struct OpinionSearchPage {
  std::optional<int64_t> count;
  std::optional<std::string> next;
  std::string kind = "opinions";
  std::vector<OpinionHit> results;
};
inline constexpr Field<OpinionSearchPage> kOpinionSearchPageFields[] = {
    field::opt_integer<&OpinionSearchPage::count>("count"),
    field::opt_text<&OpinionSearchPage::next>("next"),
    field::one_of<&OpinionSearchPage::kind, kOpinionPageKinds>("kind"),
    field::records<&OpinionSearchPage::results, kOpinionHitFields>("results"),
};
struct DocketSearchPage {
  std::optional<int64_t> count;
  std::optional<std::string> next;
  std::string kind = "recap";
  std::vector<DocketHit> results;
};
inline constexpr Field<DocketSearchPage> kDocketSearchPageFields[] = {
    field::opt_integer<&DocketSearchPage::count>("count"),
    field::opt_text<&DocketSearchPage::next>("next"),
    field::one_of<&DocketSearchPage::kind, kDocketPageKinds>("kind"),
    field::records<&DocketSearchPage::results, kDocketHitFields>("results"),
};
OrderedJson search_page_json(const SearchPage& page);

// The page of a search: the cursor when one is given, else the address built from the form,
// fetched with the credential.
Result<SearchPage> run_search(Runtime& rt, const Research& research, SearchParams params,
                              ResearchCredential credential);

}  // namespace quorvel
