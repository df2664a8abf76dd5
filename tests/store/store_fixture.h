// A database file in a temporary data folder, keyed and migrated to the latest schema.
#pragma once

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"
#include "schema_support.h"

namespace quorvel::test {

class MigratedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_or_fail(dir_ / "quorvel.db");
    ASSERT_TRUE(db_.is_open());
    Status st = apply_migrations(db_, 0, migration_table());
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }

  TempDir dir_;
  Database db_;
};

}  // namespace quorvel::test
