// Set-up: the unlocked store it leaves, leftovers set aside, and failures that leave the folder
// not set up so that a retry runs normally.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "store/config_file.h"
#include "store/data_dir.h"
#include "store/recovery_key_hold.h"
#include "store/unlock.h"
#include "lifecycle_fixture.h"
#include "schema_support.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Creates a store in a temporary data folder with create_vault(), directly or through the
// fixture's set_up(), and then reads back what that left: rows in the open database, config.json,
// keys.json and the keychain entry. The tests reach the application state through lock(), whose
// unlocked member holds the open database after a successful set-up. Failure cases compare the
// folder before and after, or go on to a second attempt.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

using StoreSetup = LifecycleTest;

// The recovery key is eight groups of four characters joined by seven hyphens: 32 + 7 = 39.
TEST_F(StoreSetup, GivesAnUnlockedStoreWithProfileInstallRecordAndTriggers) {
  const std::string recovery = set_up();
  EXPECT_EQ(recovery.size(), 39u);
  EXPECT_TRUE(is_set_up(dir_));
  auto s = lock();
  ASSERT_TRUE(s->unlocked);
  const Database& db = s->unlocked->db;
  // The comparison created_at = updated_at comes back as the integer 1, so the row proves that
  // both stamps are equal without naming their value.
  EXPECT_EQ(query_rows(db, "SELECT full_name, email, firm_name, bar_number, created_at = updated_at FROM profile"),
            (std::vector<std::string>{"Ana Pérez|ana@example.com|Pérez Abogados|BAR-1|1"}));
  EXPECT_EQ(query_rows(db, "SELECT app_version, schema_version, first_seen_at FROM install_history"),
            (std::vector<std::string>{"1.1.2|12|" + format_rfc3339(test_start())}));
  EXPECT_EQ(query_count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync%'"), 63);
  // 16 is the length of the trigger fingerprint, so set-up has installed the triggers and also
  // recorded which set they are.
  EXPECT_EQ(query_count(db, "SELECT length(triggers) FROM sync_meta"), 16);
  EXPECT_EQ(load_config(dir_), (Config{Locale::es, LockPolicy::always()}));
  EXPECT_FALSE(entry());  // "always": the key stays out of the keychain
}

TEST_F(StoreSetup, KeepsTheRecoveryKeyUntilConfirmedWithoutQueueingItForSync) {
  const std::string recovery = set_up();
  auto s = lock();
  const Database& db = s->unlocked->db;
  auto held = held_recovery_key(db);
  ASSERT_TRUE(held.ok()) << describe(held.error());
  ASSERT_TRUE(held->has_value());
  EXPECT_EQ((*held)->str(), recovery);
  // app_setting is a tracked table, where an ordinary insert would queue a row in sync_dirty. Zero
  // rows shows that keeping the key bypassed that tracking.
  EXPECT_EQ(query_count(db, "SELECT count(*) FROM sync_dirty WHERE tbl = 'app_setting'"), 0);

  // Still kept after the store is opened again with the password.
  s->unlocked.reset();
  ASSERT_TRUE(unlock_with_password(*s, kPassword).ok());
  // The reference db pointed into the store that reset() destroyed, so from here on the database
  // is reached through s->unlocked again.
  held = held_recovery_key(s->unlocked->db);
  ASSERT_TRUE(held.ok() && held->has_value());
  EXPECT_EQ((*held)->str(), recovery);

  for (int i = 0; i < 2; ++i) ASSERT_TRUE(release_recovery_key(s->unlocked->db).ok());  // twice is harmless
  held = held_recovery_key(s->unlocked->db);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held->has_value());
  EXPECT_EQ(query_count(s->unlocked->db, "SELECT count(*) FROM sync_dirty WHERE tbl = 'app_setting'"), 0);
  EXPECT_EQ(query_count(s->unlocked->db, "SELECT count(*) FROM sync_tombstone WHERE tbl = 'app_setting'"), 0);
  // While applying is 1 the triggers record nothing. If releasing the key left it set, later
  // changes by the user would go untracked.
  EXPECT_EQ(query_count(s->unlocked->db, "SELECT applying FROM sync_meta"), 0);
}

TEST_F(StoreSetup, TrimsTheProfileAndKeepsTheLockPolicyOfConfig) {
  // The policy is saved before the store exists, together with a locale that differs from the one
  // given to create_vault(). Afterwards the locale comes from the argument (en) and the policy
  // from the file (never).
  ASSERT_TRUE(save_config(dir_, Config{Locale::es, LockPolicy::never()}).ok());
  auto s = lock();
  ProfileInput p = sample_profile();
  p.full_name = "  Ana Pérez \t";
  ASSERT_TRUE(create_vault(*s, p, kPassword, Locale::en).ok());
  EXPECT_EQ(query_rows(s->unlocked->db, "SELECT full_name FROM profile"), (std::vector<std::string>{"Ana Pérez"}));
  EXPECT_EQ(load_config(dir_), (Config{Locale::en, LockPolicy::never()}));
  EXPECT_TRUE(entry());  // "never": the key is kept for the next start
}

TEST_F(StoreSetup, AnswersAlreadySetUpAndChangesNothing) {
  set_up();
  const std::string keys_before = *read_file_text(dir_ / "keys.json", kSmallFileLimit);
  auto s = lock();
  // The empty profile would not pass validation, so the answer already_set_up also shows that the
  // existing store is noticed first.
  auto again = create_vault(*s, ProfileInput{}, kPassword, Locale::en);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), ErrorCode::already_set_up);
  EXPECT_EQ(*read_file_text(dir_ / "keys.json", kSmallFileLimit), keys_before);
  EXPECT_EQ(load_config(dir_).locale, Locale::es);
}

TEST_F(StoreSetup, RefusesInvalidInputBeforeCreatingAnything) {
  struct Case {
    ProfileInput profile;
    std::string password;
    std::string detail;
  };
  // Two fields are wrong here, yet the expected text names just firm_name: the blank counts as
  // missing, and it is reported ahead of the bad email.
  ProfileInput no_firm = sample_profile();
  no_firm.firm_name = " ";
  no_firm.email = "bad";
  const Case cases[] = {
      {no_firm, kPassword, "firm_name is required"},
      {sample_profile(), "123456789", "password must have at least 10 characters"},
  };
  for (const Case& c : cases) {
    auto s = lock();
    auto r = create_vault(*s, c.profile, c.password, Locale::es);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::validation);
    EXPECT_EQ(r.error().text(), c.detail);
    // Checked after each case, so neither refusal may leave even an empty folder behind.
    EXPECT_FALSE(fs::exists(dir_));
  }
}

TEST_F(StoreSetup, SetsALeftoverAsideWithTheUtcStamp) {
  const std::string names[] = {"quorvel.db", "keys.json"};
  const std::string aside[] = {"quorvel.orphan-20270115080000", "keys.orphan-20270115080000"};
  // Each leftover gets its own folder and state, because either file alone must be moved aside and
  // must not count as a finished set-up.
  for (int i = 0; i < 2; ++i) {
    TempDir tmp;
    AppInner inner = make_inner();
    inner.data_dir = tmp.path();
    AppState state(std::move(inner));
    write_text(tmp / names[i], "leftover");
    auto s = state.lock();
    // Pins the clock to the stamp written into the expected names, so a changed start time fails
    // here and not as a missing file.
    ASSERT_EQ(utc_stamp(s->clock->now()), "20270115080000");
    ASSERT_TRUE(create_vault(*s, sample_profile(), kPassword, Locale::es).ok());
    EXPECT_EQ(*read_file_text(tmp / aside[i], kSmallFileLimit), "leftover");
    EXPECT_TRUE(is_set_up(tmp.path()));
  }
}

TEST_F(StoreSetup, AFailedConfigWriteLeavesTheFolderNotSetUpAndARetryWorks) {
  // config.json as a non-empty folder: the replacing rename fails.
  fs::create_directories(dir_ / "config.json" / "blocker");
  {
    auto s = lock();
    auto r = create_vault(*s, sample_profile(), kPassword, Locale::es);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::io);
    EXPECT_FALSE(s->unlocked);
  }
  EXPECT_FALSE(is_set_up(dir_));
  // keys.json must not outlive the failed attempt, while the database file may: the retry finds it
  // and sets it aside.
  EXPECT_FALSE(fs::exists(dir_ / "keys.json"));

  fs::remove_all(dir_ / "config.json");
  // Stamps count whole seconds, so one second gives the retry a stamp of its own. The clock then
  // stands still, and the name checked below uses the same time.
  clock_->advance(std::chrono::seconds(1));
  const std::string recovery = set_up();
  EXPECT_EQ(recovery.size(), 39u);
  EXPECT_TRUE(fs::exists(dir_ / ("quorvel.orphan-" + utc_stamp(clock_->now()))));
  auto s = lock();
  // Closing and unlocking again proves that keys.json and the database both belong to the retry,
  // not one of them to the failed attempt.
  s->unlocked.reset();
  EXPECT_TRUE(unlock_with_password(*s, kPassword).ok());
}

}  // namespace
}  // namespace quorvel::test
