/*
 * Checks the single profile row of the store: how input is trimmed and validated, how the row is
 * loaded, saved and written as JSON, and which error each failure gives. The validation table
 * needs no database. The other tests share a fixture that seeds one row with old stamps and holds
 * a fixed clock a year later, so a save shows exactly which columns it changes. A null database
 * pointer stands for a locked store, and validation is expected to answer before that state does.
 */
#include "store/profile.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace quorvel {
namespace {

class ProfileStore : public test::MigratedStore {
 protected:
  void SetUp() override {
    MigratedStore::SetUp();
    // Parameter ?6 is bound to both stamps, so the row starts with created_at equal to updated_at
    // and a later difference can come only from a save.
    ASSERT_TRUE(db_.execute("INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                            kId, "Ana Peña", "ana@bufete.es", "Bufete Peña", "M-1234", "2025-01-01T00:00:00Z")
                    .ok());
  }
  static constexpr const char* kId = "0190a1b2-0000-7000-8000-000000000001";
  ManualClock clock_{TimePoint(std::chrono::seconds(1767225600))};  // 2026-01-01T00:00:00Z
};

const ProfileInput kSound{"Ana Peña", "ana@bufete.es", "Bufete Peña", "M-1234"};

TEST(ProfileInputCheck, Table) {
  // These are the two sides of the length limit: 200 characters are accepted and 201 are refused.
  const std::string long200(200, 'x'), long201(201, 'x');
  // Each added letter takes two bytes, so this value passes only if the limit counts characters
  // and not bytes.
  std::string nn200;
  for (int i = 0; i < 200; ++i) nn200 += "\xC3\xB1";  // 200 characters, 400 bytes
  // Gives a copy of the valid input with one member replaced, so a case can fail only for that
  // member. The index must be 0 to 3, in the order of the pointer array.
  auto with = [](int field, std::string v) {
    ProfileInput in = kSound;
    std::string* f[] = {&in.full_name, &in.email, &in.firm_name, &in.bar_number};
    *f[field] = std::move(v);
    return in;
  };
  // An empty optional means the input is accepted; otherwise the text is the exact message. With
  // all four members empty the answer names full_name, so the first fault in member order is the
  // one reported.
  const std::pair<ProfileInput, std::optional<std::string>> cases[] = {
      {with(0, "  Ana Peña \t"), std::nullopt},
      {with(0,
            "\xE3\x80\x80"
            "Ana\xC2\xA0"),
       std::nullopt},  // Unicode spaces are trimmed too
      {with(0, long200), std::nullopt},
      {with(2, nn200), std::nullopt},
      {with(0, "   "), "full_name is required"},
      {with(1, ""), "email is required"},
      {with(2, ""), "firm_name is required"},
      {with(3, "\n"), "bar_number is required"},
      {with(0, long201), "full_name is too long"},
      {with(3, long201), "bar_number is too long"},
      {ProfileInput{"", "", "", ""}, "full_name is required"},
      {with(1, "ana.bufete.es"), "email is invalid"},
      {with(1, "@bufete.es"), "email is invalid"},
      {with(1, "ana@bufete"), "email is invalid"},
      {with(1, "ana@.bufete.es"), "email is invalid"},
      {with(1, "ana@bufete.es."), "email is invalid"},
      {with(1, "ana maria@bufete.es"), "email is invalid"},
      {with(1, "ana\xC2\xA0maria@bufete.es"), "email is invalid"},
      {with(1, "ana@x@bufete.es"), std::nullopt},  // a second "@" is allowed
  };
  for (const auto& [in, want] : cases) {
    auto r = validate_profile_input(in);
    if (want) {
      ASSERT_FALSE(r.ok()) << *want;
      EXPECT_EQ(r.error().code(), ErrorCode::validation);
      EXPECT_EQ(r.error().text(), *want);
    } else {
      EXPECT_TRUE(r.ok()) << in.full_name << " " << in.email;
    }
  }
  // The table shows only that padded names are accepted. These two show that the returned input
  // carries the trimmed value.
  EXPECT_EQ(validate_profile_input(with(0, "  Ana Peña \t"))->full_name, "Ana Peña");
  EXPECT_EQ(validate_profile_input(with(0,
                                        "\xE3\x80\x80"
                                        "Ana\xC2\xA0"))
                ->full_name,
            "Ana");
}

TEST_F(ProfileStore, LoadAndJsonForm) {
  auto p = load_profile(&db_);
  ASSERT_TRUE(p.ok()) << describe(p.error());
  // Comparing the dumped text fixes the order of the members as well as their values.
  EXPECT_EQ(record_json(*p, kProfileFields).dump(),
            R"({"id":"0190a1b2-0000-7000-8000-000000000001","full_name":"Ana Peña","email":"ana@bufete.es",)"
            R"("firm_name":"Bufete Peña","bar_number":"M-1234","created_at":"2025-01-01T00:00:00Z",)"
            R"("updated_at":"2025-01-01T00:00:00Z"})");
  EXPECT_EQ(load_profile(nullptr).error().code(), ErrorCode::locked);
}

TEST_F(ProfileStore, SaveTrimsAndStampsUpdatedAt) {
  // Every member has outer spaces, while the spaces inside the full name must survive. Only
  // updated_at moves to the clock's time; the id and created_at keep their seeded values.
  auto p = save_profile(&db_, clock_, ProfileInput{"  Ana María Peña  ", " ana@nuevo.es", "Nuevo ", " 99"});
  ASSERT_TRUE(p.ok()) << describe(p.error());
  EXPECT_EQ(*p, (Profile{kId, "Ana María Peña", "ana@nuevo.es", "Nuevo", "99", "2025-01-01T00:00:00Z",
                         "2026-01-01T00:00:00Z"}));
  EXPECT_EQ(*load_profile(&db_), *p);
  EXPECT_EQ(test::query_count(db_, "SELECT count(*) FROM event_log"), 0) << "a profile change appends no entry";
}

TEST_F(ProfileStore, FaultsChangeNothing) {
  const Profile before = *load_profile(&db_);
  auto bad = save_profile(&db_, clock_, ProfileInput{"Ana", "ana bufete.es", "B", "1"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "email is invalid");
  // Validation comes before the lock state.
  auto bad_locked = save_profile(nullptr, clock_, ProfileInput{"Ana", "ana@bufete.es", "", "1"});
  ASSERT_FALSE(bad_locked.ok());
  EXPECT_EQ(bad_locked.error().code(), ErrorCode::validation);
  // The same null pointer with sound input gives locked, which shows that the validation error
  // above came from the input.
  EXPECT_EQ(save_profile(nullptr, clock_, kSound).error().code(), ErrorCode::locked);
  EXPECT_EQ(*load_profile(&db_), before);
}

TEST_F(ProfileStore, MissingRowIsDatabaseError) {
  ASSERT_TRUE(db_.exec("DELETE FROM profile").ok());
  EXPECT_EQ(load_profile(&db_).error().code(), ErrorCode::database);
  // A save expects the row to exist: with no row it fails instead of inserting one.
  EXPECT_EQ(save_profile(&db_, clock_, kSound).error().code(), ErrorCode::database);
}

}  // namespace
}  // namespace quorvel
