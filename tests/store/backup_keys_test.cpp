/*
 * Checks that compare_backup_keys tells whether an archive holds the key file of the same set-up
 * as the keys.json in a data folder. The tests write a local key file into a temporary folder,
 * pack a key file text into an archive with make_zip and compare the two. One equal slot is enough
 * for a match, while an equal password and data key are not. The local file is judged before the
 * archive, so its absence or fault decides the answer even when there is no archive.
 */
#include "store/backup_keys.h"

#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "store/key_file.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr KdfParams kFastKdf{64, 1, 1};

// A ZIP archive of stored entries.
void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it as late as
    // zip_close, so `entries` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // The archive is written here, so a failure to write shows up at this call and not at the adds
  // above.
  ASSERT_EQ(zip_close(z), 0);
}

KeyFile make_key_file(uint8_t seed, const char* password) {
  SecretBytes data_key(32);
  data_key[0] = seed;
  return create_key_file(data_key.span(), password, kFastKdf)->key_file;
}

TEST(BackupKeys, ComparesRecoverySlotThenPasswordSlot) {
  const KeyFile local = make_key_file(1, "same password");
  KeyFile changed_password = local;
  SecretBytes data_key(32);
  data_key[0] = 1;
  // Wraps the same data key under a new password, which leaves the recovery slot as the one link
  // to the local file.
  ASSERT_TRUE(rewrap_password_slot(changed_password, data_key.span(), "new password").ok());
  KeyFile changed_recovery = local;
  changed_recovery.recovery = make_key_file(1, "same password").recovery;
  KeyFile version2 = local;
  version2.version = 2;
  version2.kdf = {128, 2, 1};
  struct Case {
    const char* name;
    KeyFile backup;
    bool same;
  };
  // The last case repeats the seed and password of `local` and must still differ: a new set-up
  // makes new slots, and the slots are what is compared.
  const Case cases[] = {
      {"before a password change", changed_password, true},
      {"same password slot, other recovery slot", changed_recovery, true},
      {"version 2 and other kdf, equal slots", version2, true},
      {"another set-up with the same password", make_key_file(1, "same password"), false},
  };
  test::TempDir dir;
  ASSERT_TRUE(write_key_file(local, dir / "keys.json").ok());
  for (const Case& c : cases) {
    make_zip(dir / "b.quorvel", {{"manifest.json", "{}"}, {"keys.json", key_file_text(c.backup)}});
    auto r = compare_backup_keys(dir.path(), dir / "b.quorvel");
    ASSERT_TRUE(r.ok()) << c.name << ": " << describe(r.error());
    EXPECT_EQ(*r, c.same) << c.name;
  }
}

TEST(BackupKeys, FaultsOfTheArchive) {
  test::TempDir dir;
  const KeyFile local = make_key_file(2, "local password");
  ASSERT_TRUE(write_key_file(local, dir / "keys.json").ok());
  std::string late_end = key_file_text(local);
  // The spaces go before the last character, so the text is still sound JSON but longer than
  // 1,000,000 bytes. Its fault is the length alone.
  late_end.insert(late_end.size() - 1, std::string(1000000, ' '));
  make_zip(dir / "incomplete.quorvel", {{"manifest.json", "{}"}, {"sub/keys.json", key_file_text(local)}});
  make_zip(dir / "not-json.quorvel", {{"keys.json", "not json"}});
  make_zip(dir / "late-end.quorvel", {{"keys.json", late_end}});
  make_zip(dir / "missing-member.quorvel", {{"keys.json", "{\"version\": 1}"}});
  ASSERT_TRUE(write_file_atomic(dir / "plain.txt", "just some text, not an archive").ok());
  // A plain blocking open of a FIFO waits for a writer, and none comes here, so a regression may
  // show as a hang instead of a failed check.
  ASSERT_EQ(::mkfifo((dir / "fifo.quorvel").c_str(), 0600), 0);
  struct Case {
    const char* file;
    ErrorCode code;
    const char* text;
  };
  const Case cases[] = {
      {"incomplete.quorvel", ErrorCode::validation, "backup is incomplete"},
      {"not-json.quorvel", ErrorCode::validation, "backup is damaged"},
      {"late-end.quorvel", ErrorCode::validation, "backup is damaged"},
      {"missing-member.quorvel", ErrorCode::validation, "backup is damaged"},
      {"plain.txt", ErrorCode::validation, "not an Quorvel backup"},
      {"absent.quorvel", ErrorCode::io, nullptr},
      {"fifo.quorvel", ErrorCode::io, nullptr},
  };
  for (const Case& c : cases) {
    auto r = compare_backup_keys(dir.path(), dir / c.file);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().code(), c.code) << c.file << ": " << describe(r.error());
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text) << c.file;
    }
  }
  // Just inside the limit still parses.
  std::string near_end = key_file_text(local);
  // Pads to exactly 1,000,000 bytes: a text of 600 bytes would get 999,400 spaces.
  near_end.insert(near_end.size() - 1, std::string(1000000 - near_end.size(), ' '));
  make_zip(dir / "near-end.quorvel", {{"keys.json", near_end}});
  EXPECT_TRUE(*compare_backup_keys(dir.path(), dir / "near-end.quorvel"));
}

TEST(BackupKeys, LocalKeyFileDecidesFirst) {
  test::TempDir dir;
  // The same absent archive would give an io error if it were opened, so `false` shows that a
  // missing local key file ends the comparison first.
  EXPECT_FALSE(*compare_backup_keys(dir.path(), dir / "does-not-exist.quorvel"));
  ASSERT_TRUE(write_file_atomic(dir / "keys.json", "{").ok());
  EXPECT_EQ(compare_backup_keys(dir.path(), dir / "does-not-exist.quorvel").error().code(), ErrorCode::serialization);
  KeyFile v3 = make_key_file(3, "password 3");
  v3.version = 3;
  ASSERT_TRUE(write_key_file(v3, dir / "keys.json").ok());
  EXPECT_EQ(compare_backup_keys(dir.path(), dir / "does-not-exist.quorvel").error().code(), ErrorCode::key_file);
}

}  // namespace
}  // namespace quorvel
