/*
 * Tests the list of work types and how they are saved. upsert_revision_type creates a type when
 * the input has no id and changes the existing one when it has; either way the row and its
 * revision_type_saved event are written together or not at all. query_revision_types lists the
 * types by place and then by Spanish name, with or without the inactive ones. The tests start from
 * the eight built-in types of a new database, which explains the places and counts they expect.
 */
#include "core/work/work_types.h"

#include <gtest/gtest.h>

#include "support/core_db.h"

namespace quorvel {
namespace {

class WorkTypesTest : public ::testing::Test {
 protected:
  // The defaults describe a new, active, hourly type with rate 0; passing an id turns the input
  // into a change of that type.
  RevisionTypeInput input(std::string es, std::string en, Pricing p = Pricing::hourly, int64_t rate = 0,
                          bool active = true, std::optional<std::string> id = std::nullopt) {
    return RevisionTypeInput{std::move(id), std::move(es), std::move(en), p, rate, active};
  }
  // Gives the ids in list order. ASSERT macros cannot be used in a function that returns a value,
  // so a failure is recorded with EXPECT and the empty list is returned.
  std::vector<std::string> ids(bool include_inactive) {
    std::vector<std::string> out;
    auto types = query_revision_types(db.ctx(), include_inactive);
    EXPECT_TRUE(types.ok());
    if (!types.ok()) return out;
    for (const RevisionType& t : *types) out.push_back(t.id);
    return out;
  }
  test::CoreDb db;
};

TEST_F(WorkTypesTest, BuiltInTypes) {
  auto types = query_revision_types(db.ctx(), false);
  ASSERT_TRUE(types.ok());
  const std::vector<std::tuple<std::string, std::string, Pricing>> expected{
      {"consultation", "Consulta", Pricing::hourly},         {"drafting", "Redacción de documentos", Pricing::hourly},
      {"review", "Revisión de documentos", Pricing::hourly}, {"research", "Investigación legal", Pricing::hourly},
      {"meeting", "Reunión o llamada", Pricing::hourly},     {"hearing", "Audiencia / tribunal", Pricing::hourly},
      {"admin", "Gestión administrativa", Pricing::flat},    {"no_charge", "Sin cargo", Pricing::flat},
  };
  ASSERT_EQ(types->size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const RevisionType& t = (*types)[k];
    EXPECT_EQ(t.id, std::get<0>(expected[k]));
    EXPECT_EQ(t.name_es, std::get<1>(expected[k]));
    EXPECT_EQ(t.pricing, std::get<2>(expected[k]));
    EXPECT_EQ(t.rate_cents, 0);
    // Built-in places count from 1, in the order of the table above.
    EXPECT_EQ(t.sort_order, static_cast<int64_t>(k + 1));
    EXPECT_TRUE(t.active);
  }
  EXPECT_EQ(query_revision_types(db.locked(), true).error(), AppError::locked());
  EXPECT_EQ(compact_json(record_json(types->back(), kRevisionTypeFields)),
            "{\"id\":\"no_charge\",\"name_es\":\"Sin cargo\",\"name_en\":\"No charge\",\"pricing\":\"flat\","
            "\"rate_cents\":0,\"sort_order\":8,\"active\":true}");
}

TEST_F(WorkTypesTest, PricingTexts) {
  EXPECT_EQ(parse_pricing("hourly"), Pricing::hourly);
  EXPECT_EQ(parse_pricing("flat"), Pricing::flat);
  // The texts are case-sensitive, and an unknown one gives no value.
  EXPECT_EQ(parse_pricing("Flat"), std::nullopt);
  // The table refuses unknown pricing texts, so SQLite's checks are turned off to store one.
  // Reading it back must not fail: it is taken as hourly, although this type was flat.
  ASSERT_TRUE(db.db().exec("PRAGMA ignore_check_constraints = ON").ok());
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET pricing = 'weekly' WHERE id = 'admin'").ok());
  EXPECT_EQ(get_revision_type(db.ctx(), "admin")->pricing, Pricing::hourly);
}

TEST_F(WorkTypesTest, NewTypesArePlacedAfterAllOthers) {
  // The names have outer spaces, which are trimmed before saving. The eight built-in types fill
  // places 1 to 8, so this one gets 9.
  auto first = upsert_revision_type(db.ctx(), input("  Peritaje ", " Expert report  ", Pricing::flat, 25000, true));
  ASSERT_TRUE(first.ok()) << describe(first.error());
  EXPECT_EQ(first->sort_order, 9);
  EXPECT_EQ(first->name_es, "Peritaje");
  EXPECT_EQ(first->name_en, "Expert report");
  // Giving the id changes the type just made: it becomes inactive but keeps place 9.
  auto retired =
      upsert_revision_type(db.ctx(), input("Peritaje", "Expert report", Pricing::flat, 25000, false, first->id));
  ASSERT_TRUE(retired.ok());
  EXPECT_EQ(retired->sort_order, 9);
  // The inactive type still counts when the next place is chosen, so this gets 10 and places do
  // not collide if the other is made active again.
  EXPECT_EQ(upsert_revision_type(db.ctx(), input("Viaje", "Travel"))->sort_order, 10);
  // Eight built-in types and Viaje are active; the inactive one makes ten.
  EXPECT_EQ(ids(false).size(), 9u);
  EXPECT_EQ(ids(true).size(), 10u);
  EXPECT_EQ(ids(true)[8], first->id);
  EXPECT_FALSE(get_revision_type(db.ctx(), first->id)->active);
}

TEST_F(WorkTypesTest, TiesOfPlaceByteOrderOfSpanishName) {
  // With the same place everywhere, only the Spanish name decides the order.
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET sort_order = 1").ok());
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET name_es = 'Zeta' WHERE id = 'admin'").ok());
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET name_es = 'alfa' WHERE id = 'review'").ok());
  // In UTF-8 this name starts with byte C3, above every ASCII letter, so it comes last. Capitals
  // come before small letters, so Zeta goes before alfa; a language-aware order would place these
  // names differently.
  ASSERT_TRUE(db.db().exec("UPDATE revision_type SET name_es = '\u00C1rbol' WHERE id = 'meeting'").ok());
  std::vector<std::string> order = ids(true);
  EXPECT_EQ(order, (std::vector<std::string>{"hearing", "consultation", "research", "drafting", "no_charge", "admin",
                                             "review", "meeting"}));
}

TEST_F(WorkTypesTest, ChangeKeepsPlaceAndCreationTime) {
  // Moves the clock away from the creation time, so that a changed updated_at can be told from an
  // untouched created_at.
  db.clock().advance(std::chrono::hours(1));
  auto changed = upsert_revision_type(db.ctx(), input("Consulta", "Consultation", Pricing::hourly, 12000, true,
                                                      std::string("consultation")));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->rate_cents, 12000);
  EXPECT_EQ(changed->sort_order, 1);
  auto times =
      test::query_rows(db.db(),
                       "SELECT created_at = updated_at, updated_at FROM revision_type WHERE id = 'consultation'");
  // The 0 says that the two times differ: only updated_at moved to the time of the change.
  EXPECT_EQ(times, (std::vector<std::string>{"0|2026-03-04T06:06:07Z"}));
  // The event names the type by id and holds its active state, pricing and rate, but not its
  // names.
  EXPECT_EQ(db.events(), (std::vector<std::string>{
                             "revision_type_saved|NULL|NULL|consultation|{\"active\":true,\"pricing\":\"hourly\","
                             "\"rate_cents\":12000}|2026-03-04T06:06:07Z"}));
}

TEST_F(WorkTypesTest, NewTypeGoldenEvent) {
  // The rate is the highest one allowed, and a type may be inactive from the start.
  auto made = upsert_revision_type(db.ctx(), input("Viaje", "Travel", Pricing::flat, 100000000, false));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->rate_cents, 100000000);
  EXPECT_EQ(db.events(), (std::vector<std::string>{"revision_type_saved|NULL|NULL|" + made->id +
                                                   "|{\"active\":false,\"pricing\":\"flat\",\"rate_cents\":100000000}|"
                                                   "2026-03-04T05:06:07Z"}));
}

TEST_F(WorkTypesTest, RefusalsWriteNothing) {
  const std::string n100(100, 'n');
  std::string accented;
  // Each of these letters takes two bytes in UTF-8, so the name has 100 characters but 200 bytes.
  // It is accepted, which shows that the limit of 100 counts characters.
  for (int i = 0; i < 100; ++i) accented += "\u00F3";
  ASSERT_TRUE(upsert_revision_type(db.ctx(), input(accented, n100)).ok());
  // Taken after the accepted save, so only the refusals below are measured.
  auto before = db.snapshot();
  // The values lie just past the limits, such as 101 characters or a rate of 100000001. Where both
  // names are wrong, the Spanish one is reported, and an unknown id is an error, not a request to
  // create the type.
  const std::pair<RevisionTypeInput, AppError> cases[] = {
      {input(" ", "x"), AppError::validation("name_es is required")},
      {input(n100 + "n", "x"), AppError::validation("name_es is too long")},
      {input("x", ""), AppError::validation("name_en is required")},
      {input("x", n100 + "n"), AppError::validation("name_en is too long")},
      {input("", n100 + "n"), AppError::validation("name_es is required")},
      {input("x", "y", Pricing::hourly, 100000001), AppError::validation("rate out of range")},
      {input("x", "y", Pricing::hourly, -1), AppError::validation("rate out of range")},
      {input("x", "y", Pricing::hourly, 0, true, std::string("missing")), AppError::not_found("revision_type")},
  };
  for (const auto& [in, error] : cases) EXPECT_EQ(upsert_revision_type(db.ctx(), in).error(), error) << in.name_es;
  EXPECT_EQ(upsert_revision_type(db.locked(), input("x", "y")).error(), AppError::locked());
  EXPECT_EQ(get_revision_type(db.ctx(), "missing").error(), AppError::not_found("revision_type"));
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(WorkTypesTest, FailingEventLogLeavesEverythingUnchanged) {
  auto before = db.snapshot();
  db.break_event_log();
  // Covers both ways of saving, a new type and a change of a built-in one. Both inputs are valid,
  // so only the broken log can stop them.
  for (const RevisionTypeInput& in : {input("Viaje", "Travel"), input("Consulta", "Consultation", Pricing::flat, 1,
                                                                      false, std::string("consultation"))}) {
    auto r = upsert_revision_type(db.ctx(), in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::database);
    // Checked after each input, so a leftover of the first cannot be mistaken for one of the
    // second.
    EXPECT_EQ(db.snapshot(), before);
  }
}

}  // namespace
}  // namespace quorvel
