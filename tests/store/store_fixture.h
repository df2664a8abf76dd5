// A database file in a temporary data folder, keyed and migrated to the latest schema: as a plain
// member (MigratedDb) and as a test fixture (MigratedStore).
#pragma once

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"
#include "schema_support.h"

namespace quorvel::test {

class MigratedDb {
 public:
  MigratedDb() : db_(open_or_fail(dir_ / "quorvel.db")) {
    auto migrated = migrate_database(db_, kKey, dir_ / "backups", kAppVersion);
    migrated_ = migrated.ok();
    EXPECT_TRUE(migrated.ok()) << (migrated.ok() ? "" : describe(migrated.error()));
  }

 protected:
  TempDir dir_;
  Database db_;
  bool migrated_ = false;
};

class MigratedStore : public ::testing::Test, protected MigratedDb {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.is_open());
    ASSERT_TRUE(migrated_);
  }
};

}  // namespace quorvel::test
