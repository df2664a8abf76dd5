/*
 * Checks how the application status is worked out from what lies in the data folder and from
 * whether a store is open. The folder decides between setup and locked, while an open store passed
 * in means unlocked whatever the folder holds. Locale and lock policy come from the settings file,
 * with defaults when it is absent. The fixture supplies a migrated store, and the tests move files
 * around it and read the status again after each change.
 */
#include "store/app_status.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "store_fixture.h"

namespace quorvel {
namespace {

class StatusStore : public test::MigratedStore {
 protected:
  // A null store means that none is open.
  Result<AppStatus> status(const Database* store) { return read_app_status(dir_.path(), "1.1.2", store); }
  void touch(const char* name) { ASSERT_TRUE(write_file_atomic(dir_ / name, "x").ok()); }
};

TEST(AppStatusFresh, NeedsSetupWithDefaults) {
  test::TempDir dir;
  const auto data = dir / "data";
  auto s = read_app_status(data, "1.1.2", nullptr);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(app_status_json(*s).dump(),
            R"({"stage":"needs_setup","locale":"es","app_version":"1.1.2","schema_version":null,)"
            R"("latest_schema_version":12,"data_dir":")" +
                data.string() + R"(","lock":{"mode":"always"}})");
  EXPECT_FALSE(path_exists(data)) << "reading the status creates nothing";
}

// Locked needs both quorvel.db and keys.json; either one alone still counts as not set up. The
// renames produce each half in turn.
TEST_F(StatusStore, StageFollowsFolderAndStore) {
  // The fixture's folder holds quorvel.db only.
  EXPECT_EQ(status(nullptr)->stage, Stage::needs_setup);
  std::filesystem::rename(dir_ / "quorvel.db", dir_ / "moved.db");
  touch("keys.json");
  EXPECT_EQ(status(nullptr)->stage, Stage::needs_setup) << "keys.json alone";
  std::filesystem::rename(dir_ / "moved.db", dir_ / "quorvel.db");
  auto locked = status(nullptr);
  EXPECT_EQ(locked->stage, Stage::locked);
  // The schema version is read from the open store, so it is unknown while locked.
  EXPECT_EQ(locked->schema_version, std::nullopt);
  auto unlocked = status(&db_);
  ASSERT_TRUE(unlocked.ok());
  EXPECT_EQ(unlocked->stage, Stage::unlocked);
  EXPECT_EQ(unlocked->schema_version, 12u);
  EXPECT_EQ(unlocked->latest_schema_version, 12u);
  std::filesystem::remove(dir_ / "keys.json");
  EXPECT_EQ(status(&db_)->stage, Stage::unlocked) << "a held store stays unlocked";
}

TEST_F(StatusStore, SettingsComeFromConfigFile) {
  ASSERT_TRUE(save_config(dir_.path(), Config{Locale::en, LockPolicy::after(15)}).ok());
  auto s = status(nullptr);
  EXPECT_EQ(s->locale, Locale::en);
  EXPECT_EQ(app_status_json(*s)["lock"].dump(), R"({"mode":"after","minutes":15})");
  // With the file gone the defaults return: nothing is remembered from the earlier read.
  std::filesystem::remove(dir_ / "config.json");
  s = status(&db_);
  EXPECT_EQ(s->locale, Locale::es);
  EXPECT_EQ(s->lock, LockPolicy::always());
  EXPECT_FALSE(path_exists(dir_ / "config.json")) << "nothing is rewritten";
}

TEST(AppStatusLocale, StoreLocaleBeforeSetUp) {
  test::TempDir dir;
  const auto data = dir / "data";
  ASSERT_TRUE(store_locale(data, Locale::en).ok());
  auto s = read_app_status(data, "1.1.2", nullptr);
  EXPECT_EQ(s->stage, Stage::needs_setup);
  EXPECT_EQ(s->locale, Locale::en);
  // Storing a locale must change that one setting. The lock policy is set away from its default
  // first, so that a rewrite from defaults would show.
  ASSERT_TRUE(save_config(data, Config{Locale::en, LockPolicy::never()}).ok());
  ASSERT_TRUE(store_locale(data, Locale::es).ok());
  EXPECT_EQ(load_config(data), (Config{Locale::es, LockPolicy::never()}));
}

}  // namespace
}  // namespace quorvel
