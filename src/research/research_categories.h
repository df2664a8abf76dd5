// The built-in research categories and their groups: subject categories of Puerto Rico and
// United States practice, each with the search terms that a search adds to its query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

struct CategoryGroup {
  std::string_view id;
  std::string_view es;
  std::string_view en;
};

// `terms` are in the case-law service's query syntax; a phrase carries its quotation marks.
struct ResearchCategory {
  std::string_view id;
  std::string_view group;
  std::string_view es;
  std::string_view en;
  std::vector<std::string_view> terms;
};

// One category as the `research_categories` answer writes it.
struct CategoryEntry {
  std::string id;
  std::string group;
  std::string es;
  std::string en;
  std::vector<std::string> terms;
};

inline constexpr Field<CategoryEntry> kCategoryEntryFields[] = {
    field::text<&CategoryEntry::id>("id"),        field::text<&CategoryEntry::group>("group"),
    field::text<&CategoryEntry::es>("es"),        field::text<&CategoryEntry::en>("en"),
    field::texts<&CategoryEntry::terms>("terms"),
};

// Both tables in their fixed order (48 categories, 7 groups).
const std::vector<ResearchCategory>& research_category_table();
const std::vector<CategoryGroup>& category_group_table();

// The answer of `research_categories`: [[{id, group, es, en, terms}...], [[id, es, en]...]].
OrderedJson research_categories_json();

}  // namespace quorvel
