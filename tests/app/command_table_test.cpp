/*
 * Checks the command table and the handler registry against each other in both directions: each
 * handler needs a row with the same answer mode, and each row needs a handler. The table is first
 * checked on its own for unique names and exact look-up, because the comparisons go by name. The
 * last tests use small registries to show that a name is registered once and that a refused second
 * handler leaves the first one's mode in place.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/dispatcher.h"
#include "app/registrations.h"
#include "command_args/application.h"

namespace quorvel {
namespace {

TEST(CommandTable, HoldsEachNameOnceWithAnAreaAndAMode) {
  ASSERT_FALSE(command_table().empty());
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) {
    // insert().second is false for a name already in the set, so a duplicate row fails here with
    // its name.
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    EXPECT_GE(row.name.size(), 4u);
    EXPECT_LE(row.name.size(), 24u);
    EXPECT_FALSE(row.area.empty()) << row.name;
  }
  EXPECT_EQ(find_command_row("media_base")->mode, AnswerMode::synchronous);
  EXPECT_EQ(find_command_row("create_note")->mode, AnswerMode::task);
}

TEST(CommandTable, MatchesExactly) {
  EXPECT_NE(find_command_row("list_cases"), nullptr);
  for (const char* name : {"List_cases", "list_cases ", " list_cases", "list_case", "list_casesx", ""})
    EXPECT_EQ(find_command_row(name), nullptr) << name;
}

TEST(CommandTable, EveryRegisteredHandlerIsInTheTableWithItsMode) {
  CommandRegistry registry;
  register_all_commands(registry);
  EXPECT_EQ(registry_mismatches(registry), std::vector<std::string>{});

  CommandRegistry with_tests;
  register_test_commands(with_tests);
  EXPECT_EQ(registry_mismatches(with_tests, test_command_rows()), std::vector<std::string>{});
  // The same registry fails against the program's own table, which shows that the check does
  // report mismatches and that the empty answers above mean something.
  EXPECT_FALSE(registry_mismatches(with_tests).empty());  // not in the program's table
}

// An area is built once any of its commands has a handler; from then on each of its commands has one.
TEST(CommandTable, EveryCommandOfABuiltAreaHasAHandler) {
  CommandRegistry registry;
  register_all_commands(registry);
  std::set<std::string_view> built;
  for (const auto& row : command_table())
    if (registry.find(row.name)) built.insert(row.area);
  // Without this list, an area that lost all its handlers would be skipped by the loop below and
  // pass unnoticed.
  for (const char* area : {"application", "archives", "sessions", "notes", "cases", "attachments", "documents",
                           "saved_research", "research_search"})
    EXPECT_EQ(built.count(area), 1u) << area;
  for (const auto& row : command_table()) {
    if (built.count(row.area) == 0) continue;
    EXPECT_NE(registry.find(row.name), nullptr) << row.name << " of " << row.area;
  }
}

TEST(CommandTable, EveryCommandOfTheManifestHasItsHandler) {
  CommandRegistry registry;
  register_all_commands(registry);
  for (const auto& row : command_table()) EXPECT_NE(registry.find(row.name), nullptr) << row.name;
  // Each row was found above and row names are unique, so equal counts leave no room for a handler
  // without a row.
  EXPECT_EQ(registry.entries().size(), command_table().size());
}

// A descriptor registers its command once, in the manifest's answer mode.
TEST(CommandTable, ADescriptorRegistersItsCommandOnceInItsMode) {
  CommandRegistry r;
  EXPECT_TRUE(r.add(cmd::media_base, [](CommandCall&) {}));
  EXPECT_FALSE(r.add(cmd::media_base, [](CommandCall&) {}));
  EXPECT_EQ(r.find("media_base")->mode, AnswerMode::synchronous);
  EXPECT_TRUE(r.add(cmd::lock, [](CommandCall&) {}));
  EXPECT_EQ(r.find("lock")->mode, AnswerMode::task);
}

TEST(CommandTable, ARegistryRefusesASecondHandlerOfOneName) {
  CommandRegistry r;
  EXPECT_TRUE(r.add_sync("media_base", [](CommandCall&) {}));
  // The refusal holds across modes too: the name alone decides, and the mode read back is still
  // the first one's.
  EXPECT_FALSE(r.add_task("media_base", [](CommandCall&) {}));
  EXPECT_EQ(r.find("media_base")->mode, AnswerMode::synchronous);
}

}  // namespace
}  // namespace quorvel
