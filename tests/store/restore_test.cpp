/*
 * Restores a backup of one store over another and checks that the data folder ends up holding
 * exactly one of them, complete. Firm "A" is backed up to an archive during setup, and firm "B" is
 * built on demand as the store being replaced. The two differ in password, profile, config and
 * vault file, so a single probe can tell them apart and also notice a mixture. Successful,
 * refused, rolled-back and killed restores are judged by that probe, together with the device
 * file, the journal and the leftover folders.
 */
#include "store/restore.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "store/backup_archive.h"
#include "store/data_dir.h"
#include "store/device_file.h"
#include "store/profile.h"
#include "store/unlock.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::shell_quote;
using test::write_bytes;

constexpr const char* kOldPassword = "old store password";
const std::string kBlobA = test::blob_name("aa", '1');
const std::string kBlobB = test::blob_name("bb", '2');

// Backup A is taken from a store of firm "A"; the store restored over is firm "B".
class RestoreTest : public test::BackupStore {
 protected:
  void SetUp() override {
    source_ = AppState::make(make_inner(src_dir_));
    set_up(*source_, test::kBackupPassword, "A");
    // The config and the vault file must be written before the backup is taken, or the archive
    // would lack what the probe later looks for.
    write_bytes(src_dir_ / "config.json", "{\n  \"locale\": \"en\"\n}");
    write_bytes(src_dir_ / "vault" / "aa" / kBlobA, "A-file");
    auto s = backup_to_path(*source_, archive_);
    ASSERT_TRUE(s.ok()) << describe(s.error());
  }

  // Makes the "B" store in dir_, unlocked, with a keychain entry and a device file.
  void make_old_store() {
    set_up(*state_, kOldPassword, "B");
    write_bytes(dir_ / "config.json", "{\n  \"locale\": \"es\"\n}");
    write_bytes(dir_ / "vault" / "bb" / kBlobB, "B-file");
    // The cursor 55 and the pushed flag differ from what a restore from the plain archive leaves,
    // which is 0 and false, so both a reset and an untouched file can be recognised.
    Device d{"dev", "tok", "Mac", {}};
    d.cloud.sync = true;
    d.cloud.sync_cursor = 55;
    d.cloud.sync_full_pushed = true;
    ASSERT_TRUE(write_device_file(dir_, d).ok());
    ASSERT_TRUE(keychain_->set(kKeychainService, keychain_account_name(dir_), "remembered").ok());
  }

  // Runs the external backup tool to make an altered copy of the archive, with the kind used both
  // as its instruction and as the file name. A failing tool is recorded as a test failure, but the
  // path is still returned.
  fs::path archive_variant(const std::string& kind) {
    fs::path out = tmp_.path() / (kind + ".quorvel");
    auto r =
        test::backup_tool("damage " + shell_quote(archive_.string()) + " " + shell_quote(out.string()) + " " + kind);
    EXPECT_EQ(r.status, 0) << r.out;
    return out;
  }

  // Which store the data folder holds: "A", "B", or a description of what is wrong.
  static std::string which_store(const fs::path& dir) {
    // Tries each password on a state of its own, so the probe does not disturb the state under
    // test. The first password that opens the store picks the row of facts to compare; profile,
    // config and vault must then all belong to the same firm.
    for (const char* pw : {test::kBackupPassword, kOldPassword}) {
      auto probe = AppState::make([&] {
        AppInner in;
        in.data_dir = dir;
        in.app_version = "1.1.2";
        in.clock = std::make_shared<SystemClock>();
        return in;
      }());
      auto g = probe->lock();
      auto r = unlock_with_password(*g, pw);
      if (!r.ok()) continue;
      auto p = load_profile(&g->unlocked->db);
      if (!p.ok()) return "profile unreadable";
      const std::string firm = p->firm_name;
      const bool is_a = firm == "A";
      // Key file and database are replaced by separate moves, so the password that worked has to
      // belong to the firm the database names.
      if (is_a != (std::string(pw) == test::kBackupPassword)) return "password of one store, data of the other";
      const std::string config = read_bytes(dir / "config.json");
      if (config.find(is_a ? "\"en\"" : "\"es\"") == std::string::npos) return "config of the other store";
      const fs::path mine = dir / "vault" / (is_a ? "aa" : "bb") / (is_a ? kBlobA : kBlobB);
      // The other firm's file is looked for too, since a vault merged from both stores would
      // otherwise pass.
      const fs::path theirs = dir / "vault" / (is_a ? "bb" : "aa") / (is_a ? kBlobB : kBlobA);
      if (read_bytes(mine) != (is_a ? "A-file" : "B-file")) return "vault file missing";
      if (fs::exists(theirs)) return "vault of both stores";
      return firm;
    }
    return "opens with neither password";
  }

  // Finds the entries directly inside the data folder whose name begins with the prefix; rfind
  // with position 0 can match only at the start.
  std::vector<fs::path> folders_with_prefix(const std::string& prefix) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }

  fs::path src_dir_ = tmp_.path() / "source";
  AppStateHandle source_;
  fs::path archive_ = tmp_.path() / "a.quorvel";
};

TEST_F(RestoreTest, FreshFolderGetsTheBackupAndNothingIsSetAside) {
  auto r = restore_from_backup(*state_, archive_, test::kBackupPassword);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  // The result is an optional path inside a Result: success with no path means there was no old
  // store to set aside.
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(state_->lock()->unlocked.has_value());
  EXPECT_TRUE(folders_with_prefix("previous-").empty());
  EXPECT_TRUE(folders_with_prefix("restore-staging-").empty());
  EXPECT_FALSE(fs::exists(dir_ / kRestoreJournalName));
  EXPECT_EQ(which_store(dir_), "A");
}

TEST_F(RestoreTest, OverAnExistingStore) {
  make_old_store();
  // Taken before the restore, to compare byte for byte with the key file in the set-aside folder.
  const std::string old_keys = read_bytes(dir_ / "keys.json");
  auto r = restore_from_backup(*state_, archive_, test::kBackupPassword);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  ASSERT_TRUE(r->has_value());
  const fs::path prev = **r;
  EXPECT_EQ(prev.parent_path(), dir_);
  EXPECT_EQ(prev.filename().string().rfind("previous-", 0), 0u);
  EXPECT_EQ(read_bytes(prev / "keys.json"), old_keys);
  EXPECT_TRUE(fs::exists(prev / "quorvel.db"));
  EXPECT_EQ(read_bytes(prev / "config.json"), "{\n  \"locale\": \"es\"\n}");
  EXPECT_EQ(read_bytes(prev / "vault" / "bb" / kBlobB), "B-file");
  EXPECT_EQ(which_store(prev), "B");  // the set-aside store is complete

  EXPECT_FALSE(state_->lock()->unlocked.has_value());
  // The remembered entry belonged to the old store's password and would not open the restored one.
  EXPECT_FALSE(keychain_entry(dir_).has_value());
  auto d = read_device_file(dir_);
  ASSERT_TRUE(d.has_value());
  // Only the sync position is reset. The device's own token and its choice to sync survive,
  // because they describe this device and not the restored data.
  EXPECT_EQ(d->cloud.sync_cursor, 0);  // the backup has no cursor
  EXPECT_FALSE(d->cloud.sync_full_pushed);
  EXPECT_TRUE(d->cloud.sync);
  EXPECT_EQ(d->token, "tok");
  {
    auto g = state_->lock();
    EXPECT_EQ(unlock_with_password(*g, kOldPassword).error(), AppError::invalid_password());
    auto u = unlock_with_password(*g, test::kBackupPassword);
    ASSERT_TRUE(u.ok()) << describe(u.error());
    EXPECT_EQ(load_profile(&g->unlocked->db)->firm_name, "A");
  }
  EXPECT_EQ(read_bytes(dir_ / "vault" / "aa" / kBlobA), "A-file");
  EXPECT_FALSE(fs::exists(dir_ / "vault" / "bb"));
  EXPECT_TRUE(folders_with_prefix("restore-staging-").empty());
}

TEST_F(RestoreTest, CursorOfTheManifestGoesToTheDeviceFile) {
  make_old_store();
  // The counterpart of the test above: this archive's manifest carries a cursor. It replaces the
  // old 55, and the pushed flag stays set because the position is known.
  auto r = restore_from_backup(*state_, archive_variant("cursor-7"), test::kBackupPassword);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  auto d = read_device_file(dir_);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->cloud.sync_cursor, 7);
  EXPECT_TRUE(d->cloud.sync_full_pushed);
}

TEST_F(RestoreTest, BackupWithoutConfigLeavesNone) {
  make_old_store();
  fs::remove(src_dir_ / "config.json");
  // The archive is taken again so that it no longer holds a config. Keeping the old store's config
  // in place would mix the two stores, so it may remain only in the set-aside folder.
  ASSERT_TRUE(backup_to_path(*source_, archive_).ok());
  auto r = restore_from_backup(*state_, archive_, test::kBackupPassword);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_TRUE(fs::exists(**r / "config.json"));
}

TEST_F(RestoreTest, RefusalsLeaveEverythingAsItWas) {
  make_old_store();
  const std::string keys = read_bytes(dir_ / "keys.json");
  const std::string db = read_bytes(dir_ / "quorvel.db");
  struct Row {
    fs::path archive;
    std::string password;
    AppError error;
  };
  // The rows fail at different depths: the password, the limits on the key file's parameters, and
  // the content of the archive. All of them must be found before the live store is locked or
  // moved.
  const std::vector<Row> rows = {
      {archive_, "wrong password!!", AppError::invalid_password()},
      {archive_variant("kdf-too-costly"), test::kBackupPassword, AppError::key_file("kdf parameters out of range")},
      {archive_variant("changed-content"), test::kBackupPassword, AppError::validation("backup is damaged")},
  };
  for (const Row& row : rows) {
    auto r = restore_from_backup(*state_, row.archive, row.password);
    ASSERT_FALSE(r.ok()) << row.archive;
    EXPECT_EQ(r.error(), row.error) << describe(r.error());
    // The user keeps working after a refusal: the store is still open and the keychain entry is
    // still there.
    EXPECT_TRUE(state_->lock()->unlocked.has_value());
    EXPECT_EQ(keychain_entry(dir_), std::optional<std::string>("remembered"));
    EXPECT_EQ(read_bytes(dir_ / "keys.json"), keys);
    EXPECT_EQ(read_bytes(dir_ / "quorvel.db"), db);
    EXPECT_TRUE(folders_with_prefix("previous-").empty());
    EXPECT_TRUE(folders_with_prefix("restore-staging-").empty());
    EXPECT_EQ(read_device_file(dir_)->cloud.sync_cursor, 55);
  }
}

// A wrong password is found from the backup's key file before anything is written: not one
// file or folder is created in the data folder.
TEST_F(RestoreTest, TheBackupPasswordIsCheckedBeforeAnythingIsWritten) {
  make_old_store();
  // Without the non-blocking flag the read below would wait forever in the good case, where no
  // event arrives.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A folder listing afterwards would miss entries that were created and then removed, so the
  // events are watched instead. Creation and renaming into the folder are both covered.
  ASSERT_GE(::inotify_add_watch(watch, dir_.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  auto r = restore_from_backup(*state_, archive_, "wrong password!!");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::invalid_password());
  char events[4096];
  ssize_t n = ::read(watch, events, sizeof events);
  EXPECT_EQ(n, -1) << "the restore created entries in the data folder";
  std::vector<std::string> created;
  // The loop runs only if events arrived. Records vary in size, each being a fixed header followed
  // by len bytes of name, so the next one is found by adding both.
  for (ssize_t at = 0; at < n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(events + at);
    created.emplace_back(ev->len ? ev->name : "?");
    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
  }
  EXPECT_TRUE(created.empty()) << created.front();
  ::close(watch);
}

TEST_F(RestoreTest, OpenWorkSessionIsRefused) {
  make_old_store();
  // The store is unlocked and the archive and password are valid, so the open session is the only
  // reason left to refuse.
  state_->lock()->open_session = "s-1";
  auto r = restore_from_backup(*state_, archive_, test::kBackupPassword);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::session_already_open());
}

TEST_F(RestoreTest, CloudFolderIsRemovedOnlyForABackupInsideIt) {
  make_old_store();
  fs::create_directories(dir_ / "cloud");
  write_bytes(dir_ / "cloud" / "other", "x");
  ASSERT_TRUE(restore_from_backup(*state_, archive_, test::kBackupPassword).ok());
  EXPECT_TRUE(fs::exists(dir_ / "cloud" / "other"));
  // A backup restored from inside the cloud folder makes that whole folder temporary, so the
  // unrelated file goes with it.
  fs::copy_file(archive_, dir_ / "cloud" / "download.quorvel");
  ASSERT_TRUE(restore_from_backup(*state_, dir_ / "cloud" / "download.quorvel", test::kBackupPassword).ok());
  EXPECT_FALSE(fs::exists(dir_ / "cloud"));
  EXPECT_EQ(folders_with_prefix("previous-").size(), 2u);  // neither is removed
}

// A rename into the data folder that fails: what was moved is moved back.
fs::path g_obstacle;

TEST_F(RestoreTest, FailedMoveIsRolledBack) {
  make_old_store();
  // The hook captures nothing and finds the path through this global, which must therefore be set
  // before the restore starts.
  g_obstacle = dir_ / "keys.json";
  // The hook turns the key file's place into a non-empty folder once the old one is set aside.
  set_restore_step_hook([](int step) {
    // By step 6 the old key file has left its place. Moving the restored one there must then fail,
    // because a file cannot be renamed onto a directory.
    if (step == 6) fs::create_directories(g_obstacle / "blocker");
  });
  auto r = restore_from_backup(*state_, archive_, test::kBackupPassword);
  // The hook outlives the test, so it is cleared before the first assertion that could return
  // early.
  set_restore_step_hook(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::io) << describe(r.error());
  EXPECT_FALSE(fs::exists(dir_ / kRestoreJournalName));
  EXPECT_TRUE(folders_with_prefix("restore-staging-").empty());
  EXPECT_TRUE(folders_with_prefix("previous-").empty());
  // The key file has to return to the very place the obstacle took, so this passes only if the
  // rollback clears that folder as well.
  EXPECT_EQ(which_store(dir_), "B");
  EXPECT_EQ(read_device_file(dir_)->cloud.sync_cursor, 55);
  EXPECT_FALSE(state_->lock()->unlocked.has_value());  // locked once the checks passed
}

// Set in the parent before each fork; the child inherits the value and compares it with the step
// it has reached.
int g_kill_at = 0;

// Kills the restoring child at step N, for N = 1, 2, ... until the child finishes; after each
// kill, the recovery that the next open runs must leave one store or the other, complete.
TEST_F(RestoreTest, KilledAtEveryStepLeavesOneStoreOrTheOther) {
  make_old_store();
  { state_->lock()->unlocked.reset(); }
  // The store was locked just above, which drops its database handle before the files are copied.
  // Every round then starts from this same copy.
  const fs::path templ = tmp_.path() / "template";
  fs::copy(dir_, templ, fs::copy_options::recursive);
  bool finished = false;
  int kills = 0;
  // The bound of 40 only stops a restore that never finishes. The loop normally ends in the first
  // round whose number is higher than the last step.
  for (int n = 1; n < 40 && !finished; ++n) {
    fs::remove_all(dir_);
    fs::copy(templ, dir_, fs::copy_options::recursive);
    g_kill_at = n;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The hook is set in the child alone, so the recovery that the parent runs afterwards is not
      // killed. SIGKILL cannot be caught, so no destructor or cleanup runs, much as in a sudden
      // loss of the process.
      set_restore_step_hook([](int step) {
        if (step == g_kill_at) ::kill(::getpid(), SIGKILL);
      });
      auto child = AppState::make(make_inner(dir_));
      auto r = restore_from_backup(*child, archive_, test::kBackupPassword);
      ::_exit(r.ok() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit means step n was never reached, so the restore ran to its end and must have
    // succeeded.
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "restore failed at n=" << n;
      finished = true;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << n;
      ++kills;
    }
    // Recovery also runs after the finished round, where it must leave the completed restore as it
    // is.
    Status rec = recover_interrupted_restore(dir_);
    ASSERT_TRUE(rec.ok()) << n << ": " << describe(rec.error());
    const std::string store = which_store(dir_);
    EXPECT_TRUE(store == "A" || store == "B") << "killed at step " << n << ": " << store;
    auto d = read_device_file(dir_);
    ASSERT_TRUE(d.has_value());
    // The device file has to agree with the store that won. An old cursor beside restored data, or
    // a reset one beside the old data, would mean that the two were changed separately.
    if (store == "B") {
      EXPECT_EQ(d->cloud.sync_cursor, 55) << n;
      EXPECT_TRUE(d->cloud.sync_full_pushed) << n;
    } else {
      EXPECT_EQ(d->cloud.sync_cursor, 0) << n;
      EXPECT_FALSE(d->cloud.sync_full_pushed) << n;
      auto prev = folders_with_prefix("previous-");
      ASSERT_EQ(prev.size(), 1u) << n;
      EXPECT_EQ(which_store(prev[0]), "B") << n;  // nothing of the old store is lost
    }
    EXPECT_FALSE(fs::exists(dir_ / kRestoreJournalName)) << n;
    EXPECT_TRUE(folders_with_prefix("restore-staging-").empty()) << n;
    if (finished) {
      EXPECT_EQ(store, "A");
    }
  }
  // The steps listed below add up to 4 + 8 + 3 = 15, so rounds 1 to 15 are killed and round 16
  // finishes. Adding or removing a step changes this count.
  EXPECT_TRUE(finished);
  // Extraction, lock, previous folder, journal, 4 + 4 moves, device file, staging, commit.
  EXPECT_EQ(kills, 15);
}

}  // namespace
}  // namespace quorvel
