/*
 * Runs verify_backup_archive over a sound archive, over damaged copies of it and over one built by
 * the Python tool. SetUp creates a store, puts one blob in its vault and backs it up to archive_,
 * which the tests then read or copy but do not change. The damage table ties each kind of damage
 * to the exact error expected, and a further test streams single entries to check the size limit
 * that verification relies on.
 */
#include "store/backup_verify.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "store/backup_archive.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::backup_tool;
using test::shell_quote;

// The archive lies beside dir_ and not in it, so it is not part of the data folder that the Python
// tool packs.
class BackupVerifyTest : public test::BackupStore {
 protected:
  void SetUp() override {
    set_up(*state_, test::kBackupPassword, "Bufete Rivera");
    // The blob must be on disk before the backup runs. Its name is "12" and thirty times '3', and
    // its folder repeats the first two digits.
    test::write_bytes(dir_ / "vault" / "12" / test::blob_name("12", '3'), std::string(1000, 's'));
    auto s = backup_to_path(*state_, archive_);
    ASSERT_TRUE(s.ok()) << describe(s.error());
  }

  // A copy of the archive with one damage made by the Python tool.
  fs::path damaged(const std::string& kind) {
    fs::path out = tmp_.path() / (kind + ".quorvel");
    auto r = backup_tool("damage " + shell_quote(archive_.string()) + " " + shell_quote(out.string()) + " " + kind);
    // A function that returns a value cannot use ASSERT, so a failed tool run is recorded and the
    // caller goes on with a file that may not exist.
    EXPECT_EQ(r.status, 0) << kind << ": " << r.out;
    return out;
  }

  fs::path archive_ = tmp_.path() / "good.quorvel";
};

TEST_F(BackupVerifyTest, ArchiveOfTheProgramVerifies) {
  auto m = verify_backup_archive(archive_);
  ASSERT_TRUE(m.ok()) << describe(m.error());
  EXPECT_EQ(m->files.size(), 4u);
}

TEST_F(BackupVerifyTest, DamageTable) {
  struct Row {
    std::string kind;
    std::optional<AppError> error;  // none: verifies
  };
  // Errors are compared whole, text included, so a changed wording in the verifier must be changed
  // here too.
  const AppError not_backup = AppError::validation("not an Quorvel backup");
  const AppError unexpected = AppError::validation("backup contains unexpected files");
  const AppError damaged_ = AppError::validation("backup is damaged");
  const AppError incomplete = AppError::validation("backup is incomplete");
  const AppError unsupported = AppError::validation("unsupported backup format");
  // The rows without an error are harmless variations that must stay readable. The schema13 row
  // compares both numbers, 13 and 12, so it depends on the schema version the program supports.
  const std::vector<Row> rows = {
      {"same", std::nullopt},
      {"good-vault", std::nullopt},
      {"no-cursor", std::nullopt},
      {"null-cursor", std::nullopt},
      {"deflated", std::nullopt},
      {"extra", unexpected},
      {"missing-vault", unexpected},
      {"changed-content", damaged_},
      {"crc", AppError::io("")},  // code only
      {"dotdot", unexpected},
      {"folder-mismatch", unexpected},
      {"duplicate", unexpected},
      {"case-variant", unexpected},
      {"schema13", AppError::database_newer_than_app(13, 12)},
      {"format", unsupported},
      {"version2", unsupported},
      {"no-keys", incomplete},
      {"size-fraction", not_backup},
      {"repeated-member", not_backup},
      {"no-manifest", not_backup},
      {"text-file", not_backup},
      {"empty-file", not_backup},
  };
  for (const Row& r : rows) {
    auto m = verify_backup_archive(damaged(r.kind));
    if (!r.error) {
      EXPECT_TRUE(m.ok()) << r.kind << ": " << describe(m.error());
      continue;
    }
    ASSERT_FALSE(m.ok()) << r.kind;
    // The text of an io error is not fixed by the table, so the crc row compares the code alone.
    if (r.error->code() == ErrorCode::io) {
      EXPECT_EQ(m.error().code(), ErrorCode::io) << r.kind << ": " << describe(m.error());
    } else {
      EXPECT_EQ(m.error(), *r.error) << r.kind << ": " << describe(m.error());
    }
  }
}

// An entry is read no further than its manifest size: the piece beyond it never reaches the sink.
TEST_F(BackupVerifyTest, AnEntryLongerThanItsSizeStopsThere) {
  auto m = verify_backup_archive(archive_);
  ASSERT_TRUE(m.ok()) << describe(m.error());
  auto zip = open_backup_archive(archive_);
  ASSERT_TRUE(zip.ok());
  for (const Entry& e : m->files) {
    auto index = zip->locate(e.path);
    ASSERT_TRUE(index) << e.path;
    // For the blob of 1,000 bytes the limits are 1,000, which must deliver it whole, and 500,
    // which must fail with no more than 500 bytes handed over.
    for (uint64_t allowed : {e.size, e.size / 2}) {
      uint64_t received = 0;
      auto r = stream_backup_entry(*zip, *index, e.path, allowed, [&](std::span<const uint8_t> piece) -> Status {
        received += piece.size();
        // The sink accepts each piece, so a failure below comes from the reader and not from here.
        return ok_status();
      });
      EXPECT_LE(received, allowed) << e.path;
      // An entry of zero bytes has 0 as both limits and passes here twice. An entry of one byte
      // has the limits 1 and 0, and the second must fail.
      if (allowed == e.size) {
        ASSERT_TRUE(r.ok()) << e.path << ": " << describe(r.error());
        EXPECT_EQ(r->size, e.size) << e.path;
      } else if (e.size > 0) {
        ASSERT_FALSE(r.ok()) << e.path;
        EXPECT_EQ(r.error(), AppError::validation("backup is damaged")) << e.path;
      }
    }
  }
}

TEST_F(BackupVerifyTest, MissingFileIsIo) {
  auto m = verify_backup_archive(tmp_.path() / "absent.quorvel");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code(), ErrorCode::io);
}

TEST_F(BackupVerifyTest, ArchiveMadeByPythonFromTheFolderVerifies) {
  fs::path out = tmp_.path() / "python.quorvel";
  auto r = backup_tool("make " + shell_quote(out.string()) + " " + shell_quote(dir_.string()));
  ASSERT_EQ(r.status, 0) << r.out;
  auto m = verify_backup_archive(out);
  ASSERT_TRUE(m.ok()) << describe(m.error());
  // SetUp named the firm "Bufete Rivera", so this name shows that the manifest read is the one the
  // tool made.
  EXPECT_EQ(m->firm_name, "Python");
}

}  // namespace
}  // namespace quorvel
