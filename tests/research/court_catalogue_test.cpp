// The court catalogue: its rules on small hand-made lists, and its shape on the embedded list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "research/court_catalogue.h"

namespace quorvel {
namespace {

// Builds a row with only the members a rule looks at. Name and citation follow from the id, so
// "ca1" becomes "Court ca1" and "Cit. ca1"; tests that depend on sorting by name pass their own.
RawCourt raw(std::string id, std::string system, std::string type, std::string level, std::string location,
             bool current = true, std::string name = "") {
  if (name.empty()) name = "Court " + id;
  return RawCourt{id, name, "Cit. " + id, system, type, level, location, current};
}

// The pointer leads into the caller's vector and holds only while that vector lives unchanged. A
// missing key gives nullptr, which callers assert against before use.
const CourtGroup* find_group(const std::vector<CourtGroup>& groups, const std::string& key) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const CourtGroup& g) { return g.key == key; });
  return it == groups.end() ? nullptr : &*it;
}

// The groups (key/kind) that hold a court id.
std::vector<std::string> places_of(const std::vector<CourtGroup>& groups, const std::string& id) {
  // A court can stand in more than one group, so all groups are searched and the places come out
  // in catalogue order. An id that was dropped gives an empty list.
  std::vector<std::string> out;
  for (const CourtGroup& g : groups) {
    for (const Court& c : g.courts) {
      if (c.id == id) out.push_back(g.key + "/" + g.kind);
    }
  }
  return out;
}

struct LevelCase {
  RawCourt court;
  const char* level;
};

TEST(CourtLevel, FirstMatchingRuleGivesTheLevel) {
  // Several rows match more than one rule and so fix their order: scotus is supreme although its
  // type is special, and "spec" stays special although its level is colr. A trial court is
  // "district" in the federal system and "trial" in a state one. Combined values such as "trial &
  // iac" are not split and end as "other".
  const std::vector<LevelCase> cases = {
      {raw("scotus", "federal", "special", "", "Washington D.C."), "supreme"},
      {raw("agx", "federal", "ag", "colr", "Ohio"), "special"},
      {raw("fedtrial", "federal", "trial", "trial", "New York"), "district"},
      {raw("sttrial", "state", "trial", "gjc", "Ohio"), "trial"},
      {raw("spec", "state", "special", "colr", "Ohio"), "special"},
      {raw("colr", "state", "appellate", "colr", "Ohio"), "supreme"},
      {raw("iac", "state", "appellate", "iac", "Ohio"), "appellate"},
      {raw("bk", "federal", "bankruptcy", "", "Ohio"), "bankruptcy"},
      {raw("intl", "international", "international", "", "England"), "other"},
      {raw("mixed", "state", "trial & iac", "gjc & iac", "Ohio"), "other"},
      {raw("blank", "", "", "", ""), "other"},
  };
  for (const LevelCase& c : cases) EXPECT_EQ(court_level(c.court), c.level) << c.court.id;
}

TEST(CourtLevel, RanksFollowTheLevelOrder) {
  // Names are compared with case, so "Supreme" is unknown. An unknown level ranks 9, behind each
  // known one.
  const std::vector<std::pair<const char*, int>> ranks = {{"supreme", 0},    {"appellate", 1}, {"district", 2},
                                                          {"bankruptcy", 3}, {"trial", 4},     {"special", 5},
                                                          {"other", 6},      {"Supreme", 9},   {"", 9}};
  for (auto [level, rank] : ranks) EXPECT_EQ(level_rank(level), rank) << level;
}

// The expected places are written as key/kind in catalogue order; an empty list means that the
// court is left out.
struct PlaceCase {
  RawCourt court;
  std::vector<std::string> places;
};

TEST(CourtCatalogue, EachCourtLandsInTheGroupOfTheFirstMatchingRule) {
  // A federal appellate court goes to the federal group by its id, not by its type: ca11 does,
  // while ca2x falls back to its location, New York. Only ca1 lands in two groups here. Location
  // names are matched with case, so "ohio" ends in "other", and three spellings of the capital
  // lead to one key. An id may have up to 20 characters from letters, digits, "_" and "-": the one
  // ending in t has 20 and stays, the one ending in u has 21 and is dropped.
  const std::vector<PlaceCase> cases = {
      {raw("scotus", "federal", "appellate", "", "Washington D.C."), {"federal/federal"}},
      {raw("ca1", "federal", "appellate", "", "Massachusetts"), {"Puerto Rico/territory", "federal/federal"}},
      {raw("ca11", "federal", "appellate", "", "Georgia"), {"federal/federal"}},
      {raw("cadc", "federal", "appellate", "iac", "Washington D.C."), {"federal/federal"}},
      {raw("cafc", "federal", "appellate", "iac", "Washington D.C."), {"federal/federal"}},
      {raw("ca", "state", "appellate", "", "California"), {"California/state"}},
      {raw("cal", "state", "appellate", "colr", "California"), {"California/state"}},
      {raw("cacd", "federal", "trial", "", "California"), {"California/state"}},
      {raw("ca2x", "federal", "appellate", "", "New York"), {"New York/state"}},
      {raw("uscfc", "federal", "special", "", "United States"), {"federal/federal"}},
      {raw("usstate", "state", "special", "", "United States"), {"other/other"}},
      {raw("nysd", "federal", "trial", "trial", "New York"), {"New York/state"}},
      {raw("navajo", "tribal", "special", "colr", "Arizona"), {"other/other"}},
      {raw("dc1", "state", "trial", "", "DC"), {"District of Columbia/state"}},
      {raw("dc2", "state", "trial", "", "D.C."), {"District of Columbia/state"}},
      {raw("dc3", "federal", "trial", "", "Washington D.C."), {"District of Columbia/state"}},
      {raw("wash", "state", "appellate", "colr", "Washington"), {"Washington/state"}},
      {raw("guam", "state", "appellate", "colr", "Guam"), {"Guam/territory"}},
      {raw("dakotasup", "state", "appellate", "colr", "Dakota Territory"), {"other/other"}},
      {raw("kingsbench", "international", "international", "", "England"), {"other/other"}},
      {raw("lower", "state", "trial", "", "ohio"), {"other/other"}},
      {raw("abcdefghijklmnopqrst", "state", "trial", "", "Ohio"), {"Ohio/state"}},
      {raw("abcdefghijklmnopqrstu", "state", "trial", "", "Ohio"), {}},
      {raw("dot.id", "state", "trial", "", "Ohio"), {}},
      {raw("", "state", "trial", "", "Ohio"), {}},
      {raw("under_score-1", "state", "trial", "", "Ohio"), {"Ohio/state"}},
  };
  for (const PlaceCase& c : cases) {
    // Each catalogue is built from one court, so a row's place cannot depend on the other rows.
    auto groups = build_court_catalogue({c.court});
    EXPECT_EQ(places_of(groups, c.court.id), c.places) << "id " << c.court.id;
  }
}

TEST(CourtCatalogue, CopiesTheFieldsOfTheRawCourt) {
  RawCourt r{"ohsup", "Ohio Supreme Court", "Ohio", "state", "appellate", "colr", "Ohio", false};
  auto groups = build_court_catalogue({r});
  ASSERT_EQ(groups.size(), 1u);
  // The level is worked out ("supreme" from appellate and colr), while the name fills two fields.
  // System and location are not copied into the court; they serve to choose its group.
  EXPECT_EQ(groups[0].courts,
            (std::vector<Court>{{"ohsup", "Ohio Supreme Court", "Ohio Supreme Court", "Ohio", "supreme", false}}));
}

TEST(CourtCatalogue, SortsCourtsByUseThenLevelThenNameAndGroupsByKey) {
  // The rows are out of order, and the names work against the other keys: "Aaa Old Supreme" comes
  // last because it is no longer in use, and "Zz Supreme" comes first because level counts before
  // name.
  std::vector<RawCourt> list = {
      raw("t1", "state", "trial", "", "Ohio", true, "Beta"),
      raw("old", "state", "appellate", "colr", "Ohio", false, "Aaa Old Supreme"),
      raw("t2", "state", "trial", "", "Ohio", true, "Alpha"),
      raw("t3", "state", "trial", "", "Ohio", true, "Alpha Court"),
      raw("t4", "state", "trial", "", "Ohio", true, "Alpha"),
      raw("app", "state", "appellate", "iac", "Ohio", true, "Zed Appeals"),
      raw("sup", "state", "appellate", "colr", "Ohio", true, "Zz Supreme"),
      raw("fed", "federal", "special", "", "United States"),
      raw("tribe", "tribal", "trial", "", "Ohio"),
      raw("sam", "state", "trial", "", "American Samoa"),
      raw("ala", "state", "trial", "", "Alaska"),
  };
  auto groups = build_court_catalogue(list);
  std::vector<std::string> keys;
  for (const auto& g : groups) keys.push_back(g.key);
  // Keys are compared by character code, so the lower-case "federal" and "other" follow every
  // capitalised place name.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alaska", "American Samoa", "Ohio", "federal", "other"}));
  const CourtGroup* ohio = find_group(groups, "Ohio");
  ASSERT_NE(ohio, nullptr);
  std::vector<std::string> ids;
  for (const auto& c : ohio->courts) ids.push_back(c.id);
  // Equal keys (t2, t4: in use, trial, "Alpha") keep their list order.
  EXPECT_EQ(ids, (std::vector<std::string>{"sup", "app", "t2", "t4", "t3", "t1", "old"}));
}

TEST(CourtCatalogue, AnExistingGroupKeepsItsKind) {
  std::vector<CourtGroup> groups;
  // The kind counts only when the key is new: the second call adds its court to the group but
  // leaves "territory" in place. Keys are compared with case, so "puerto rico" opens a group of
  // its own.
  add_court_to_group(groups, "Puerto Rico", "territory", Court{"a", "A", "A", "", "other", true});
  add_court_to_group(groups, "Puerto Rico", "state", Court{"b", "B", "B", "", "other", true});
  add_court_to_group(groups, "puerto rico", "other", Court{"c", "C", "C", "", "other", true});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].kind, "territory");
  EXPECT_EQ(groups[0].courts.size(), 2u);
  EXPECT_EQ(groups[1].key, "puerto rico");
}

struct ListFault {
  const char* name;
  const char* text;
};

TEST(CourtList, RefusesMissingRepeatedOrIllTypedMembers) {
  // One bad row refuses the whole list. Types are not converted, so the text "true" is no boolean
  // and null is no empty citation; a member given twice is refused even when both values are well
  // typed.
  const std::vector<ListFault> faults = {
      {"not an array", R"({"id":"a"})"},
      {"row not an object", R"([1])"},
      {"missing current",
       R"([{"id":"a","name":"A","citation":"","system":"state","type":"trial","level":"","location":"Ohio"}])"},
      {"repeated id",
       R"([{"id":"a","id":"b","name":"A","citation":"","system":"state","type":"trial","level":"","location":"Ohio","current":true}])"},
      {"current as text",
       R"([{"id":"a","name":"A","citation":"","system":"state","type":"trial","level":"","location":"Ohio","current":"true"}])"},
      {"citation null",
       R"([{"id":"a","name":"A","citation":null,"system":"state","type":"trial","level":"","location":"Ohio","current":true}])"},
      {"not JSON", "[{"},
  };
  for (const ListFault& f : faults) EXPECT_FALSE(parse_court_list(f.text).ok()) << f.name;
  // A member the reader does not know is ignored, so added data does not break the list.
  auto extra = parse_court_list(
      R"([{"id":"a","name":"A","citation":"","system":"state","type":"trial","level":"","location":"Ohio","current":true,"note":5}])");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->size(), 1u);
}

// The embedded list, as the program carries it.

TEST(EmbeddedCourts, TheListIsTheSharedFileByteForByte) {
  // These figures pin the embedded data. When the list changes, the size, the row count and the
  // group counts further down have to be updated with it.
  EXPECT_EQ(embedded_courts_json().size(), 499578u);
  EXPECT_EQ(embedded_courts_json().back(), '\n');
  const auto& list = load_court_list();
  EXPECT_EQ(list.size(), 2809u);
  EXPECT_EQ(list.front().id, "alacirct");
  // Equal addresses show that repeated calls hand out one shared list, not a fresh copy.
  EXPECT_EQ(&list, &load_court_list());
}

TEST(EmbeddedCourts, CatalogueHasTheExpectedGroupsAndCounts) {
  const auto& groups = court_catalogue();
  EXPECT_EQ(groups.size(), 58u);
  std::map<std::string, int> kinds;
  size_t entries = 0;
  for (const auto& g : groups) {
    ++kinds[g.kind];
    entries += g.courts.size();
    EXPECT_FALSE(g.courts.empty()) << g.key;
  }
  // One more than the 2809 rows, in line with ca1 standing in two groups.
  EXPECT_EQ(entries, 2810u);
  // The kinds add up to the 58 groups: 1 + 1 + 51 + 5. The District of Columbia has the kind
  // "state".
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"federal", 1}, {"other", 1}, {"state", 51}, {"territory", 5}}));
  const std::vector<std::pair<const char*, size_t>> sizes = {
      {"federal", 20}, {"other", 73}, {"Puerto Rico", 5}, {"New York", 518}, {"Ohio", 509}};
  for (auto [key, size] : sizes) {
    const CourtGroup* g = find_group(groups, key);
    ASSERT_NE(g, nullptr) << key;
    EXPECT_EQ(g->courts.size(), size) << key;
  }
  std::vector<std::string> first;
  for (size_t i = 0; i < 4; ++i) first.push_back(groups[i].key);
  EXPECT_EQ(first, (std::vector<std::string>{"Alabama", "Alaska", "American Samoa", "Arizona"}));
  EXPECT_EQ(groups[56].key, "federal");
  EXPECT_EQ(groups[57].key, "other");
  EXPECT_EQ(&groups, &court_catalogue());
}

TEST(EmbeddedCourts, PinnedRowsStandWhereTheRulesPutThem) {
  const auto& groups = court_catalogue();
  // The same placing rules as on the hand-made rows, now with the members these courts really have
  // in the embedded list.
  const std::vector<std::pair<const char*, std::vector<std::string>>> pinned = {
      {"ca1", {"Puerto Rico/territory", "federal/federal"}},
      {"scotus", {"federal/federal"}},
      {"cadc", {"federal/federal"}},
      {"nysd", {"New York/state"}},
      {"navajo", {"other/other"}},
      {"dakotasup", {"other/other"}},
      {"kingsbench", {"other/other"}},
      {"prsupreme", {"Puerto Rico/territory"}},
  };
  for (const auto& [id, places] : pinned) EXPECT_EQ(places_of(groups, id), places) << id;

  const CourtGroup* pr = find_group(groups, "Puerto Rico");
  ASSERT_NE(pr, nullptr);
  std::vector<std::string> pr_ids;
  for (const auto& c : pr->courts) pr_ids.push_back(c.id);
  // ca1 is sorted in among the territory's own courts by level and name, not put at the end as a
  // guest.
  EXPECT_EQ(pr_ids, (std::vector<std::string>{"prsupreme", "ca1", "prapp", "prd", "prb"}));

  const CourtGroup* fed = find_group(groups, "federal");
  ASSERT_NE(fed, nullptr);
  EXPECT_EQ(fed->courts.front(), (Court{"scotus", "Supreme Court of the United States",
                                        "Supreme Court of the United States", "SCOTUS", "supreme", true}));
  // The group passed in must hold ca1, since the search result is dereferenced at once. It returns
  // a copy, so the two entries are compared by value.
  auto ca1_in = [&](const CourtGroup& g) {
    return *std::find_if(g.courts.begin(), g.courts.end(), [](const Court& c) { return c.id == "ca1"; });
  };
  EXPECT_EQ(ca1_in(*pr), ca1_in(*fed));
  EXPECT_EQ(ca1_in(*pr).level, "appellate");
}

TEST(EmbeddedCourts, EveryGroupIsSortedAndEveryKeyIsUnique) {
  const auto& groups = court_catalogue();
  std::set<std::string> keys;
  for (size_t i = 0; i < groups.size(); ++i) {
    EXPECT_TRUE(keys.insert(groups[i].key).second) << groups[i].key;
    if (i > 0) {
      // Strictly rising neighbours prove both the order and that no key repeats; the set names a
      // repeated key directly.
      EXPECT_LT(groups[i - 1].key, groups[i].key);
    }
    const auto& cs = groups[i].courts;
    for (size_t j = 1; j < cs.size(); ++j) {
      const Court& a = cs[j - 1];
      const Court& b = cs[j];
      // Negating in_use puts current courts first, because false sorts before true. The tuple then
      // compares level rank and name, the same order as in the hand-made list.
      auto key = [](const Court& c) { return std::make_tuple(!c.in_use, level_rank(c.level), c.name); };
      // Ties are allowed here, unlike for group keys, since two courts may share use, level and
      // name.
      EXPECT_LE(key(a), key(b)) << groups[i].key << ": " << a.id << " before " << b.id;
      EXPECT_NE(level_rank(b.level), 9) << b.id;
    }
  }
}

TEST(EmbeddedCourts, ConcurrentFirstUsesSeeOneCatalogue) {
  std::vector<const std::vector<CourtGroup>*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector has its full size beforehand, so no lock
  // is needed. The slots are read after all threads have been joined.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &court_catalogue(); });
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen.front());
}

}  // namespace
}  // namespace quorvel
