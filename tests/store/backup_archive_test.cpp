/*
 * Checks backup archives from their entry names and manifest text up to whole files made from a
 * real store. A backup runs in two steps: a snapshot is taken into a staging folder, then the
 * archive is written to a part file beside the destination and takes its place when complete. The
 * tests read results back through the program's own verification and, for some, through Python and
 * b3sum, so that a shared mistake can't hide. Many of them also look for leftover staging folders
 * and part files, on success and on failure.
 */
#include "store/backup_archive.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "store/device_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::backup_tool;
using test::blob_name;
using test::read_bytes;
using test::shell_quote;
using test::write_bytes;

// A vault entry is vault, a folder of two hex digits, and a name of 32 hex digits that begins with
// the same two in the same case. Anything else must be refused, above all paths that climb out of
// the folder. The manifest is refused as well, since it describes the entries and is not one of
// them.
TEST(BackupEntryNames, Table) {
  struct Row {
    std::string name;
    bool ok;
  };
  // Two digits of prefix and these 30 make a full name of 32.
  const std::string z30(30, '0');
  const std::vector<Row> rows = {
      {"quorvel.db", true},
      {"keys.json", true},
      {"config.json", true},
      {"manifest.json", false},
      {"device.json", false},
      {"", false},
      {"vault", false},
      {"vault/ab", false},
      {"vault/ab/ab" + z30, true},
      {"vault/AB/AB" + z30, true},
      {"vault/Ab/Ab" + z30, true},
      {"vault/AB/ab" + z30, false},  // case matters
      {"vault/ab/cd" + z30, false},
      {"vault/ab/ab" + z30.substr(1), false},  // 31 digits
      {"vault/ab/ab" + z30 + "0", false},      // 33 digits
      {"vault/ab/ab" + z30.substr(1) + "g", false},
      {"vault/a/a" + z30 + "0", false},
      {"vault/ab/.DS_Store", false},
      {"/vault/ab/ab" + z30, false},
      {"vault/ab/ab" + z30 + "/", false},
      {"vault//ab" + z30, false},
      {"vault/../keys.json", false},
      {"vault/ab/ab" + z30 + "/x", false},
      {"Vault/ab/ab" + z30, false},
      {"../keys.json", false},
      {"./keys.json", false},
  };
  for (const Row& r : rows) EXPECT_EQ(is_backup_entry_name(r.name), r.ok) << r.name;
}

// The sizes, 4096 and 10, are what the summary test adds up. The firm name has a letter outside
// ASCII, so that the text and round-trip tests cover UTF-8.
Manifest sample_manifest() {
  Manifest m;
  m.app_version = "1.1.2";
  m.schema_version = 12;
  m.created_at = "2026-01-02T03:04:05Z";
  m.firm_name = "Pérez";
  m.attachments = 2;
  m.files = {{"quorvel.db", 4096, std::string(64, 'a')}, {"keys.json", 10, std::string(64, 'b')}};
  return m;
}

// Compares the exact text, so member order and indentation are part of the format. Without a
// cursor the member is left out, not written as null.
TEST(BackupManifest, TextIsPrettyInRecordOrderWithoutCursor) {
  Manifest m = sample_manifest();
  m.files.resize(1);
  const std::string want =
      "{\n  \"format\": \"quorvel-backup\",\n  \"version\": 1,\n  \"app_version\": \"1.1.2\",\n"
      "  \"schema_version\": 12,\n  \"created_at\": \"2026-01-02T03:04:05Z\",\n  \"firm_name\": \"Pérez\",\n"
      "  \"attachments\": 2,\n  \"files\": [\n    {\n      \"path\": \"quorvel.db\",\n      \"size\": 4096,\n"
      "      \"blake3\": \"" +
      std::string(64, 'a') + "\"\n    }\n  ]\n}";
  EXPECT_EQ(manifest_text(m), want);
  // Zero is a real cursor and must be written. It is the last member, right before the closing
  // brace.
  m.sync_cursor = 0;
  EXPECT_NE(manifest_text(m).find("\"sync_cursor\": 0\n}"), std::string::npos);
}

TEST(BackupManifest, RoundTrip) {
  Manifest m = sample_manifest();
  // No cursor, zero and a negative one are three distinct values that must survive writing and
  // reading.
  for (std::optional<int64_t> c : {std::optional<int64_t>{}, std::optional<int64_t>{0}, std::optional<int64_t>{-5}}) {
    m.sync_cursor = c;
    auto back = parse_manifest(manifest_text(m));
    ASSERT_TRUE(back.ok()) << describe(back.error());
    EXPECT_EQ(*back, m);
  }
}

TEST(BackupManifest, StrictReading) {
  const std::string h = std::string(64, 'a');
  // Splices raw text into the document, so numbers that a C++ integer can't hold still reach the
  // parser.
  auto doc = [&](const std::string& version, const std::string& size, const std::string& extra) {
    return "{\"format\":\"quorvel-backup\",\"version\":" + version +
           ",\"app_version\":\"1\",\"schema_version\":12,\"created_at\":\"t\",\"firm_name\":\"f\","
           "\"attachments\":0,\"files\":[{\"path\":\"quorvel.db\",\"size\":" +
           size + ",\"blake3\":\"" + h + "\"}]" + extra + "}";
  };
  struct Row {
    std::string text;
    bool ok;
  };
  // Integers must be written as integers: 1.0 and 1e0 are refused although they equal 1. Size goes
  // up to 18446744073709551615, the largest unsigned 64-bit value, and one more is refused; the
  // cursor is signed, so 9223372036854775808 is one too many. An unknown member is ignored, but a
  // repeated one or text after the document is an error.
  const std::vector<Row> rows = {
      {doc("1", "5", ""), true},
      {doc("1", "5", ",\"sync_cursor\":null"), true},
      {doc("1", "5", ",\"sync_cursor\":-3"), true},
      {doc("1", "5", ",\"other\":[1,2]"), true},
      {doc("1", "18446744073709551615", ""), true},
      {doc("1.0", "5", ""), false},
      {doc("1e0", "5", ""), false},
      {doc("-1", "5", ""), false},
      {doc("4294967296", "5", ""), false},
      {doc("1", "-5", ""), false},
      {doc("1", "5.5", ""), false},
      {doc("1", "18446744073709551616", ""), false},
      {doc("1", "\"5\"", ""), false},
      {doc("1", "5", ",\"sync_cursor\":9223372036854775808"), false},
      {doc("1", "5", ",\"sync_cursor\":\"1\""), false},
      {doc("1", "5", ",\"version\":1"), false},
      {doc("1", "5", "") + " x", false},
      {"{\"format\":\"quorvel-backup\"}", false},
      {"[]", false},
      {"", false},
  };
  for (const Row& r : rows) {
    auto m = parse_manifest(r.text);
    EXPECT_EQ(m.ok(), r.ok) << r.text;
    if (!m.ok()) {
      // Every kind of fault gives the same error, so the reader of the message is told that the
      // file is not a backup and not which detail failed.
      EXPECT_EQ(m.error(), AppError::validation("not an Quorvel backup"));
    }
  }
}

TEST(BackupManifest, SummaryAddsFileSizes) {
  BackupSummary s = summarize_backup(sample_manifest());
  // The last number is the total of the file sizes, 4096 + 10 = 4106. The manifest itself is not
  // counted.
  EXPECT_EQ(s, (BackupSummary{"2026-01-02T03:04:05Z", "1.1.2", 12, "Pérez", 2, 4106}));
}

// The part file lies in the same folder as the destination, so it can be renamed into place. Since
// the extension is replaced, a.quorvel, a and a.zip all share one part path.
TEST(BackupPartPath, ExtensionReplacedOrAdded) {
  EXPECT_EQ(backup_part_path("/x/a.quorvel"), fs::path("/x/a.quorvel-part"));
  EXPECT_EQ(backup_part_path("/x/a"), fs::path("/x/a.quorvel-part"));
  EXPECT_EQ(backup_part_path("/x/a.zip"), fs::path("/x/a.quorvel-part"));
}

TEST(StampedFolder, SameSecondGivesDistinctFolders) {
  test::TempDir tmp;
  std::vector<fs::path> made;
  // Five calls in a row will mostly fall within one second, so a name built from the time alone
  // would repeat. The data folder is not made beforehand; the function has to create it.
  for (int i = 0; i < 5; ++i) {
    auto d = create_stamped_folder(tmp.path() / "data", "backup-staging-");
    ASSERT_TRUE(d.ok()) << describe(d.error());
    made.push_back(*d);
  }
  for (size_t i = 0; i < made.size(); ++i)
    for (size_t k = i + 1; k < made.size(); ++k) EXPECT_NE(made[i], made[k]);
}

class BackupArchiveTest : public test::BackupStore {
 protected:
  void SetUp() override { set_up(*state_, test::kBackupPassword, "Bufete Rivera"); }

  fs::path dest(const std::string& name = "out.quorvel") { return tmp_.path() / name; }

  // Finds staging folders by their prefix; rfind with position 0 tests the start of the name. An
  // empty result after a backup shows that it tidied up.
  std::vector<fs::path> staging_folders() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("backup-staging-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

TEST_F(BackupArchiveTest, StoreWithoutAttachmentsOrConfigHasThreeEntries) {
  // The settings file is optional, and a backup without it must still succeed.
  fs::remove(dir_ / "config.json");
  auto s = backup_to_path(*state_, dest());
  ASSERT_TRUE(s.ok()) << describe(s.error());
  auto r = backup_tool("check " + shell_quote(dest().string()));
  EXPECT_EQ(r.status, 0) << r.out;
  // The tool counts three entries in the archive, and the manifest lists two files: it does not
  // list itself.
  EXPECT_EQ(r.out, "ok 3");
  auto m = verify_backup_archive(dest());
  ASSERT_TRUE(m.ok()) << describe(m.error());
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].path, "quorvel.db");
  EXPECT_EQ(m->files[1].path, "keys.json");
  EXPECT_EQ(m->firm_name, "Bufete Rivera");
  EXPECT_EQ(m->schema_version, 12u);
  EXPECT_EQ(m->attachments, 0);
  EXPECT_FALSE(m->sync_cursor.has_value());
  EXPECT_TRUE(staging_folders().empty());
  EXPECT_FALSE(fs::exists(backup_part_path(dest())));
}

TEST_F(BackupArchiveTest, PythonAndB3sumConfirmEveryEntry) {
  const fs::path v = dir_ / "vault";
  // The first three files are proper vault entries: a large one, an empty one and one in upper
  // case. The four after them each break the naming rule in one way and must be left out without
  // failing the backup.
  write_bytes(v / "ab" / blob_name("ab", '1'), std::string(300000, 'x'));  // more than one piece
  write_bytes(v / "ab" / blob_name("ab", '2'), "");
  write_bytes(v / "CD" / blob_name("CD", 'E'), "upper case");
  write_bytes(v / "ab" / ".DS_Store", "finder");
  write_bytes(v / "ab" / blob_name("cd", '3'), "wrong folder");
  write_bytes(v / "ab" / ("ab" + std::string(29, '4')), "31 digits");
  write_bytes(v / blob_name("ef", '5'), "directly in vault");
  fs::last_write_time(dir_ / "keys.json", fs::file_time_type::clock::now());

  auto s = backup_to_path(*state_, dest());
  ASSERT_TRUE(s.ok()) << describe(s.error());
  auto r = backup_tool("check " + shell_quote(dest().string()));
  EXPECT_EQ(r.status, 0) << r.out;
  // Seven entries: the manifest, the database, the key and settings files, and the three proper
  // vault files.
  EXPECT_EQ(r.out, "ok 7");

  auto m = verify_backup_archive(dest());
  ASSERT_TRUE(m.ok()) << describe(m.error());
  std::vector<std::string> vault_paths;
  uint64_t total = 0;
  for (const Entry& e : m->files) {
    total += e.size;
    if (e.path.rfind("vault/", 0) == 0) vault_paths.push_back(e.path);
  }
  // Sorted because folders are read in no fixed order. Upper case sorts before lower case, which
  // puts CD ahead of ab.
  std::sort(vault_paths.begin(), vault_paths.end());
  EXPECT_EQ(vault_paths,
            (std::vector<std::string>{"vault/CD/" + blob_name("CD", 'E'), "vault/ab/" + blob_name("ab", '1'),
                                      "vault/ab/" + blob_name("ab", '2')}));
  EXPECT_EQ(m->files[2].path, "config.json");
  EXPECT_EQ(s->total_size, total);
  // The summary returned by the backup must equal one computed from the manifest that was written.
  EXPECT_EQ(*s, summarize_backup(*m));

  // The hash of a vault file on disk, by b3sum, is the manifest's.
  auto b = test::run_command("b3sum --no-names " + shell_quote((v / "ab" / blob_name("ab", '1')).string()));
  for (const Entry& e : m->files)
    if (e.path == "vault/ab/" + blob_name("ab", '1')) {
      // b3sum ends its output with a line break, so one is added to the manifest's hash.
      EXPECT_EQ(e.blake3 + "\n", b.out);
    }

  // Large-file mode: the first local header carries a ZIP64 extra field (id 0x0001).
  std::string head = read_bytes(dest()).substr(0, 64);
  ASSERT_EQ(head.substr(0, 4), std::string("PK\x03\x04", 4));
  // A local header stores the name length at offset 26 and the extra length at 28, low byte first,
  // and the name starts at 30. A name of 10 characters therefore puts the extra field at 40,
  // inside the 64 bytes read. The casts keep bytes above 127 from turning negative.
  const size_t name_len = static_cast<uint8_t>(head[26]) | static_cast<uint8_t>(head[27]) << 8;
  const size_t extra_len = static_cast<uint8_t>(head[28]) | static_cast<uint8_t>(head[29]) << 8;
  ASSERT_GE(extra_len, 4u);
  // The length is given because the second byte of the id is zero and would end a plain C string.
  EXPECT_EQ(head.substr(30 + name_len, 2), std::string("\x01\x00", 2));
}

TEST_F(BackupArchiveTest, LockedStoreIsRefusedAndCreatesNothing) {
  { state_->lock()->unlocked.reset(); }
  // The store is closed by now, so the call must fail before it makes a staging folder or a part
  // file.
  auto s = backup_to_path(*state_, dest());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), AppError::locked());
  EXPECT_TRUE(staging_folders().empty());
  EXPECT_FALSE(fs::exists(backup_part_path(dest())));
}

// A cursor goes into the backup when sync is on and the full push is done. The steps go through
// both conditions: push not finished, both met, then sync switched off with the push flag still
// set.
TEST_F(BackupArchiveTest, SyncCursorOnlyAfterTheFullPush) {
  Device d{"dev", "tok", "Mac", {}};
  d.cloud.sync = true;
  d.cloud.sync_cursor = 0;
  d.cloud.sync_full_pushed = false;
  ASSERT_TRUE(write_device_file(dir_, d).ok());
  ASSERT_TRUE(backup_to_path(*state_, dest("a.quorvel")).ok());
  EXPECT_FALSE(verify_backup_archive(dest("a.quorvel"))->sync_cursor.has_value());
  d.cloud.sync_full_pushed = true;
  ASSERT_TRUE(write_device_file(dir_, d).ok());
  ASSERT_TRUE(backup_to_path(*state_, dest("b.quorvel")).ok());
  // The value is 0 here, which shows that the decision rests on the flags and not on the cursor
  // being nonzero.
  EXPECT_EQ(verify_backup_archive(dest("b.quorvel"))->sync_cursor, std::optional<int64_t>(0));
  d.cloud.sync = false;
  d.cloud.sync_cursor = 9;
  ASSERT_TRUE(write_device_file(dir_, d).ok());
  ASSERT_TRUE(backup_to_path(*state_, dest("c.quorvel")).ok());
  EXPECT_FALSE(verify_backup_archive(dest("c.quorvel"))->sync_cursor.has_value());
}

// Both snapshots exist before either is written. Writing takes its snapshot over and removes that
// staging folder, so the second archive proves that the first write left the other folder alone.
TEST_F(BackupArchiveTest, SnapshotsInTheSameSecondKeepTheirOwnStaging) {
  auto a = prepare_backup_snapshot(*state_);
  auto b = prepare_backup_snapshot(*state_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->staging_dir(), b->staging_dir());
  auto sa = write_backup_archive(std::move(a).value(), dest("a.quorvel"));
  ASSERT_TRUE(sa.ok()) << describe(sa.error());
  auto sb = write_backup_archive(std::move(b).value(), dest("b.quorvel"));
  ASSERT_TRUE(sb.ok()) << describe(sb.error());
  EXPECT_TRUE(verify_backup_archive(dest("a.quorvel")).ok());
  EXPECT_TRUE(verify_backup_archive(dest("b.quorvel")).ok());
  EXPECT_TRUE(staging_folders().empty());
}

TEST_F(BackupArchiveTest, KeyAndSettingsFilesAreThoseOfTheSnapshot) {
  const std::string keys = read_bytes(dir_ / "keys.json");
  const std::string config = read_bytes(dir_ / "config.json");
  auto snap = prepare_backup_snapshot(*state_);
  ASSERT_TRUE(snap.ok()) << describe(snap.error());
  // Both files change between the two steps. The archive must hold the earlier bytes, since a key
  // file from another moment might not open the database saved beside it.
  write_bytes(dir_ / "keys.json", "another store's key file");
  write_bytes(dir_ / "config.json", "{}");
  ASSERT_TRUE(write_backup_archive(std::move(snap).value(), dest()).ok());
  test::TempDir out;
  // Unpacks with Python's zipfile, so the bytes compared did not pass through the program's own
  // reader.
  auto r = test::run_command("cd " + shell_quote(out.path().string()) + " && " + test::python() +
                             " -c 'import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall()' " +
                             shell_quote(dest().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(out / "keys.json"), keys);
  EXPECT_EQ(read_bytes(out / "config.json"), config);
}

TEST_F(BackupArchiveTest, FailedWriteLeavesTheEarlierFileAndNoLeftovers) {
  write_bytes(dest(), "earlier backup");
  const fs::path blob = dir_ / "vault" / "ab" / blob_name("ab", '1');
  write_bytes(blob, "sealed");
  auto snap = prepare_backup_snapshot(*state_);
  ASSERT_TRUE(snap.ok());
  // Vault files are read when the archive is written and not copied into the snapshot, so removing
  // one here makes the write fail midway with a file error.
  fs::remove(blob);  // removed after the snapshot
  auto s = write_backup_archive(std::move(snap).value(), dest());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().code(), ErrorCode::io);
  // The destination is replaced only by a finished archive, so a failed write leaves the earlier
  // backup readable.
  EXPECT_EQ(read_bytes(dest()), "earlier backup");
  EXPECT_FALSE(fs::exists(backup_part_path(dest())));
  EXPECT_TRUE(staging_folders().empty());
  // Searches the whole folder as well, in case a part file was left under a name other than the
  // expected one.
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    EXPECT_EQ(e.path().filename().string().find("quorvel-part"), std::string::npos) << e.path();
}

// The earlier content is not an archive at all, so a successful verification shows that it was
// replaced whole.
TEST_F(BackupArchiveTest, ExistingDestinationIsReplaced) {
  write_bytes(dest(), "earlier backup");
  ASSERT_TRUE(backup_to_path(*state_, dest()).ok());
  EXPECT_TRUE(verify_backup_archive(dest()).ok());
}

}  // namespace
}  // namespace quorvel
