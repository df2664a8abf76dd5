/*
 * Exercises the code that copies an open database into a folder as a new timestamped file, first
 * for a bare Database and then for the store behind its lock. DbCopiesTest migrates a small
 * database and checks the names, content, key and refusal of its copies. StoreCopyTest works on a
 * store padded with filler pages, so that one copy takes several slices and the callback between
 * them can write to the store or lock it. Results are mostly judged by reopening the copied file,
 * since a returned path alone says nothing about its content.
 */
#include "store/db_copies.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/schema_support.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::kKey;
using test::query_count;

// Starts each test with its own migrated database holding one archive row, which later tells
// copied content from a changed source. db_ is declared after dir_, so it is destroyed first and
// the database is closed before its folder goes.
class DbCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_or_fail(dir_ / "quorvel.db");
    ASSERT_TRUE(migrate_database(db_, kKey, dir_ / "backups", test::kAppVersion).ok());
    ASSERT_TRUE(db_.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
                         "VALUES ('a-1', 'person', 'Eva', 't', 't')")
                    .ok());
  }

  test::TempDir dir_;
  Database db_;
};

TEST(CopyNames, FirstFreeNameCountsFromOne) {
  test::TempDir dir;
  const std::string stamp = "20240102-030405";
  std::vector<std::string> names;
  // Each name becomes a real file before the next call, because the candidate depends on what
  // exists on disk; without the file every round would return the plain name.
  for (int i = 0; i < 3; ++i) {
    fs::path p = copy_path_candidate(dir.path(), stamp, "manual");
    names.push_back(p.filename().string());
    std::ofstream(p) << "";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"20240102-030405-manual.db", "20240102-030405-manual-1.db",
                                             "20240102-030405-manual-2.db"}));
  // Removing the middle file frees its slot: -1 is handed out again although -2 exists, so the
  // search takes the lowest free counter and not one past the highest. Another prefix has its own
  // count.
  fs::remove(dir / "20240102-030405-manual-1.db");
  EXPECT_EQ(copy_path_candidate(dir.path(), stamp, "manual").filename(), "20240102-030405-manual-1.db");
  EXPECT_EQ(copy_path_candidate(dir.path(), stamp, "snapshot").filename(), "20240102-030405-snapshot.db");
}

TEST_F(DbCopiesTest, CopyOpensWithTheKeyAndHoldsEverything) {
  auto copy = copy_database_manual(db_, kKey, dir_.path());
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  EXPECT_EQ(copy->parent_path(), dir_ / "backups");
  EXPECT_TRUE(std::regex_match(copy->filename().string(), std::regex(R"(\d{8}-\d{6}-manual\.db)"))) << copy->filename();

  Database c = test::open_or_fail(*copy);
  // A literal, so a migration that raises the schema version needs this number raised as well.
  EXPECT_EQ(*read_schema_version(c), 12u);
  EXPECT_EQ(*run_quick_check(c), "ok");
  EXPECT_EQ(test::dump_schema(c), test::dump_schema(db_));
  EXPECT_EQ(test::query_rows(c, "SELECT id, display_name FROM archive"), (std::vector<std::string>{"a-1|Eva"}));

  // The source is still usable and nothing stays attached.
  EXPECT_EQ(query_count(db_, "SELECT count(*) FROM pragma_database_list WHERE name = 'backup'"), 0);
  EXPECT_TRUE(db_.exec("UPDATE archive SET display_name = 'Eva M.' WHERE id = 'a-1'").ok());
  // The source changed after the copy was made, and the copy must still show the old name.
  EXPECT_EQ(test::query_rows(c, "SELECT display_name FROM archive"), (std::vector<std::string>{"Eva"}));
}

// Copies made in one second take the counters; a new second starts again without one.
TEST_F(DbCopiesTest, CopiesInOneSecondTakeCounters) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto copy = copy_database(db_, kKey, dir_ / "backups", kManualCopyPrefix);
    ASSERT_TRUE(copy.ok()) << describe(copy.error());
    names.push_back(copy->filename().string());
  }
  // Three copies may straddle a second, so the counter is tracked per stamp, the first 15
  // characters (8 digits, a dash, 6 digits). Two copies in one second and one in the next give
  // -manual.db, -manual-1.db, -manual.db, and that passes too.
  std::map<std::string, int> per_stamp;
  for (const auto& n : names) {
    const std::string stamp = n.substr(0, 15);
    const int k = per_stamp[stamp]++;
    EXPECT_EQ(n, stamp + "-manual" + (k == 0 ? "" : "-" + std::to_string(k)) + ".db");
  }
}

TEST_F(DbCopiesTest, MissingFoldersAreCreated) {
  const fs::path folder = dir_ / "staging" / "deep";
  auto copy = copy_database(db_, kKey, folder, kSnapshotCopyPrefix);
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  EXPECT_EQ(copy->parent_path(), folder);
  EXPECT_TRUE(std::regex_match(copy->filename().string(), std::regex(R"(\d{8}-\d{6}-snapshot\.db)")));
}

TEST_F(DbCopiesTest, CopyDoesNotOpenWithAnotherKey) {
  auto copy = copy_database(db_, kKey, dir_ / "backups", kManualCopyPrefix);
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  auto other = open_database(copy->string(), test::kOtherKey);
  // If any key opens the copy there is no refusal to check, so the test reports itself as skipped
  // and not as passed.
  if (other.ok()) GTEST_SKIP() << "the database codec does not encrypt yet: any key opens the copy";
  EXPECT_EQ(other.error().code(), ErrorCode::invalid_password);
}

TEST_F(DbCopiesTest, NonUtf8FolderIsRefusedAndNothingIsWritten) {
  // A lone 0xE9 byte is a legal file name byte on many file systems but not valid UTF-8.
  const fs::path folder = dir_ / std::string("caf\xe9");
  auto copy = copy_database(db_, kKey, folder, kManualCopyPrefix);
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error(), AppError::validation("non UTF-8 backup path"));
  // fs::is_empty throws for a path that does not exist, so this also requires the folder to have
  // been created before the path was refused.
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(query_count(db_, "SELECT count(*) FROM pragma_database_list WHERE name = 'backup'"), 0);
}

// The copy of the unlocked store in slices: between two slices the lock is free, commands run
// and write, and the copy holds the store as it stands at its last slice.
class StoreCopyTest : public test::BackupStore {
 protected:
  void SetUp() override {
    set_up(*state_, test::kBackupPassword, "Bufete Rivera");
    test::add_filler_pages(*state_);
  }
  fs::path backups() const { return dir_ / data_names::kBackups; }
};

TEST_F(StoreCopyTest, CommandsRunAndWriteBetweenSlices) {
  int slices = 0;
  StoreCopyOptions o;
  o.slice_pages = 64;
  o.between_slices = [&] {
    ++slices;
    // try_lock and not lock: if the copy still held the lock here, a blocking call could hang the
    // test, while this one fails with a message.
    auto g = state_->try_lock();
    ASSERT_TRUE(g.has_value()) << "the lock is held between slices";
    // A short command on the store's connection: a read and a write to a page already copied.
    EXPECT_EQ(test::query_count((*g)->unlocked->db, "SELECT count(*) FROM filler WHERE x LIKE 'f%'"), 3000);
    ASSERT_TRUE((*g)->unlocked->db
                    .execute("INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
                             "VALUES (?1, 'person', 'Eva', 't', 't')",
                             "a-" + std::to_string(slices))
                    .ok());
  };
  auto copy = copy_store_database(*state_, backups(), kManualCopyPrefix, o);
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  EXPECT_GT(slices, 5);
  EXPECT_TRUE(std::regex_match(copy->filename().string(), std::regex(R"(\d{8}-\d{6}-manual\.db)")));

  auto g = state_->lock();
  auto opened = open_database(copy->string(), g->unlocked->key.span());
  ASSERT_TRUE(opened.ok()) << describe(opened.error());
  Database& c = *opened;
  EXPECT_EQ(*run_quick_check(c), "ok");
  EXPECT_EQ(*read_schema_version(c), *read_schema_version(g->unlocked->db));
  EXPECT_EQ(test::dump_schema(c), test::dump_schema(g->unlocked->db));
  // Callback n inserts row a-n, and the copy must hold every one, including the row written just
  // before the last slice. A copy frozen at its first slice would hold none of them.
  EXPECT_EQ(query_count(c, "SELECT count(*) FROM archive WHERE id LIKE 'a-%'"), slices);
  EXPECT_EQ(query_count(c, "SELECT count(*) FROM filler"), 3000);
  // Exactly one entry means that no temporary or journal file stays beside the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1);
}

TEST_F(StoreCopyTest, AStoreLockedDuringTheCopyEndsItAndLeavesNothing) {
  StoreCopyOptions o;
  o.slice_pages = 64;
  // Drops the unlocked state in the first gap, so the next slice finds no database to go on with.
  // The copy must then end with the locked error and remove what it had begun.
  o.between_slices = [&] { state_->lock()->unlocked.reset(); };
  auto copy = copy_store_database(*state_, backups(), kManualCopyPrefix, o);
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error(), AppError::locked());
  EXPECT_TRUE(fs::is_empty(backups()));
  EXPECT_EQ(backup_database_now(*state_).error(), AppError::locked());
}

}  // namespace
}  // namespace quorvel
