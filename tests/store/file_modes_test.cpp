// Everything the store writes in its data folder, and every backup archive, is owner-only from
// its creation, whatever the creation mask: set-up, edits, an import, a manual copy, a backup
// archive, a restore and a migration, then a walk of the folder and the archive.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "platform/files.h"
#include "store/backup_archive.h"
#include "store/config_file.h"
#include "store/data_dir.h"
#include "store/db_copies.h"
#include "store/migrations.h"
#include "store/restore.h"
#include "store/vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Paths under `root` (itself included) that group or others may read, write or enter.
std::vector<std::string> open_to_others(const fs::path& root) {
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
      out.push_back(p.string() + " " + std::to_string(st.st_mode & 0777));
  };
  check(root);
  if (fs::is_directory(root))
    for (const auto& e : fs::recursive_directory_iterator(root)) check(e.path());
  return out;
}

class FileModesTest : public test::BackupStore {
 protected:
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  mode_t old_mask_ = 0;
};

TEST_F(FileModesTest, NothingTheStoreWritesIsOpenToOthers) {
  set_up(*state_, test::kBackupPassword, "Bufete Rivera");
  EXPECT_EQ(open_to_others(dir_), std::vector<std::string>{}) << "after set-up";

  const fs::path source = tmp_.path() / "scan.pdf";
  test::write_bytes(source, std::string(200000, 'p'));
  {
    auto g = state_->lock();
    ASSERT_TRUE(g->unlocked->db.exec("CREATE TABLE scratch(x); INSERT INTO scratch VALUES (1)").ok());
    ASSERT_TRUE(save_config(dir_, Config{}).ok());
    ASSERT_TRUE(encrypt_into_vault(dir_ / data_names::kVault, source).ok());
    auto copy = copy_database_manual(g->unlocked->db, g->unlocked->key.span(), dir_);
    ASSERT_TRUE(copy.ok()) << describe(copy.error());
  }
  EXPECT_EQ(open_to_others(dir_), std::vector<std::string>{}) << "after edits, an import and a copy";

  const fs::path archive = tmp_.path() / "out" / "backup.quorvel";
  fs::create_directories(archive.parent_path());
  auto made = backup_to_path(*state_, archive);
  ASSERT_TRUE(made.ok()) << describe(made.error());
  EXPECT_EQ(open_to_others(archive), std::vector<std::string>{}) << "the archive";
  EXPECT_EQ(open_to_others(dir_), std::vector<std::string>{}) << "after the archive";

  auto restored = restore_from_backup(*state_, archive, test::kBackupPassword);
  ASSERT_TRUE(restored.ok()) << describe(restored.error());
  EXPECT_EQ(open_to_others(dir_), std::vector<std::string>{}) << "after the restore";

  // A migration after the next unlock, with its copy of the database before it.
  {
    auto g = state_->lock();
    ASSERT_TRUE(unlock_with_password(*g, test::kBackupPassword).ok());
    std::vector<Migration> table(migration_table().begin(), migration_table().end());
    table.push_back(Migration{"CREATE TABLE later(x);", 13});
    auto migrated =
        migrate_database(g->unlocked->db, g->unlocked->key.span(), dir_ / data_names::kBackups, "1.1.2", table);
    ASSERT_TRUE(migrated.ok()) << describe(migrated.error());
    EXPECT_TRUE(migrated->backup.has_value());
  }
  EXPECT_EQ(open_to_others(dir_), std::vector<std::string>{}) << "after a migration";
}

}  // namespace
}  // namespace quorvel
