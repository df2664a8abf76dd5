// The built-in research categories and their groups, as the answer of research_categories.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "research/research_categories.h"

namespace quorvel {
namespace {

// The answer is an array of two parts, the categories first and the groups second. The sizes are
// asserted rather than expected, because the loops and index accesses below rely on that shape.
TEST(ResearchCategories, AnswerHas48ObjectsAnd7GroupArrays) {
  OrderedJson answer = research_categories_json();
  ASSERT_TRUE(answer.is_array());
  ASSERT_EQ(answer.size(), 2u);
  ASSERT_EQ(answer[0].size(), 48u);
  ASSERT_EQ(answer[1].size(), 7u);
  for (const auto& c : answer[0]) {
    // Keys are gathered in iteration order and compared as a vector, so a member that is missing,
    // extra or moved fails. A set would let a changed order pass.
    std::vector<std::string> members;
    for (auto it = c.begin(); it != c.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"id", "group", "es", "en", "terms"}));
    ASSERT_TRUE(c["terms"].is_array());
    EXPECT_FALSE(c["terms"].empty());
    for (const auto& t : c["terms"]) EXPECT_TRUE(t.is_string());
  }
  for (const auto& g : answer[1]) {
    ASSERT_TRUE(g.is_array());
    ASSERT_EQ(g.size(), 3u);
    for (const auto& t : g) EXPECT_TRUE(t.is_string());
  }
}

TEST(ResearchCategories, FirstAndLastEntriesArePinned) {
  OrderedJson answer = research_categories_json();
  EXPECT_EQ(
      compact_json(answer[0].front()),
      R"({"id":"felony","group":"criminal","es":"Delitos graves","en":"Felonies","terms":["felony","\"delito grave\"","\"delitos graves\""]})");
  EXPECT_EQ(answer[0].back()["id"], "professional_ethics");
  EXPECT_EQ(compact_json(answer[1].front()), R"(["criminal","Penal","Criminal"])");
  EXPECT_EQ(compact_json(answer[1].back()), R"(["other","Otras materias","Other matters"])");
  // A phrase keeps its quotation marks: "delito grave" is 14 characters long.
  EXPECT_EQ(answer[0].front()["terms"][1].get<std::string>().size(), 14u);
}

TEST(ResearchCategories, GroupsAndIdsAreConsistent) {
  std::set<std::string_view> group_ids;
  for (const auto& g : category_group_table()) group_ids.insert(g.id);
  EXPECT_EQ(group_ids.size(), 7u);
  std::set<std::string_view> ids;
  std::map<std::string_view, int> per_group;
  for (const auto& c : research_category_table()) {
    // The second member of the insert result is false when the id is already in the set, so a
    // duplicate fails here under its own name.
    EXPECT_TRUE(ids.insert(c.id).second) << c.id;
    EXPECT_TRUE(group_ids.count(c.group)) << c.id;
    ++per_group[c.group];
    for (char ch : c.id) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << c.id;
  }
  // The counts add up to the 48 categories of the answer: 13 + 7 + 5 + 4 + 8 + 7 + 4. Moving a
  // category to another group changes two of them, and a group outside this list fails the
  // comparison too.
  const std::map<std::string_view, int> expected = {{"criminal", 13}, {"civil", 7},    {"family", 5}, {"labor", 4},
                                                    {"public", 8},    {"business", 7}, {"other", 4}};
  EXPECT_EQ(per_group, expected);
}

TEST(ResearchCategories, SpotTermsAndLabelsAreExact) {
  struct Spot {
    size_t index;
    const char* id;
    const char* es;
    const char* en;
    size_t term;
    const char* text;
  };
  // Each spot finds a category by its position in the table and one term by its position within
  // that category, so an entry inserted ahead of a spot makes it fail.
  const std::vector<Spot> spots = {
      {3, "domestic_violence", "Violencia doméstica (Ley 54)", "Domestic violence", 1, "\"violencia doméstica\""},
      {28, "workers_comp", "Accidentes del trabajo", "Workers' compensation", 0, "\"workers' compensation\""},
      {30, "civil_rights", "Derechos civiles", "Civil rights", 2, "\"§ 1983\""},
      {32, "tax", "Contributivo", "Tax", 6, "CRIM"},
      {40, "bankruptcy", "Quiebras", "Bankruptcy", 5, "PROMESA"},
  };
  const auto& table = research_category_table();
  for (const Spot& s : spots) {
    const auto& c = table.at(s.index);
    EXPECT_EQ(c.id, s.id);
    EXPECT_EQ(c.es, s.es) << s.id;
    EXPECT_EQ(c.en, s.en) << s.id;
    // This has to end the test before the term is indexed below, as operator[] does not check its
    // range; the category index is checked by at().
    ASSERT_GT(c.terms.size(), s.term) << s.id;
    EXPECT_EQ(c.terms[s.term], s.text) << s.id;
  }
}

}  // namespace
}  // namespace quorvel
