// What a killed write leaves behind: the start-up clean-up removes exactly the incomplete files,
// and processes killed by SIGKILL in the middle of a database copy, a backup archive or a sealing
// leave, after it, nothing but complete files.
#include "store/leftovers.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup_fixture.h"
#include "platform/encoding.h"
#include "store/backup_archive.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/db_copies.h"
#include "store/vault.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::write_bytes;

// Every entry under `root`, relative, folders with a trailing "/".
std::set<std::string> entries(const fs::path& root) {
  // Folders are listed as well as files, so an empty folder left behind shows up in a comparison.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

TEST(Leftovers, OnlyIncompleteFilesAreRemoved) {
  test::TempDir tmp;
  const fs::path d = tmp / "data";
  const std::string blob = std::string(32, 'a');
  // Includes a file inside a staging folder and a journal beside a part file; the folder that held
  // the staged copy must go too.
  const std::vector<std::string> removed = {
      "keys.tmp",
      "config.tmp",
      "device.tmp",
      "last_active.tmp",
      "restore-journal.tmp",
      "backup-staging-20260101-000000/quorvel.db",
      "backups/20260101-000000-manual.db.part",
      "backups/20260101-000000-manual.db.part-journal",
      "vault/aa/" + blob + ".part",
  };
  // The names sit close to the removed ones, such as the same backup and the same blob without the
  // part suffix. A previous folder that holds a file stays.
  const std::vector<std::string> kept = {
      "keys.json",        "quorvel.db",
      "config.json",      "backups/20260101-000000-manual.db",
      "vault/aa/" + blob, "previous-20260102-000000/keys.json",
  };
  for (const auto& name : removed) write_bytes(d / name, "partial");
  // The contents are plain text even for the databases, so the clean-up must judge by name and not
  // by whether a file opens.
  for (const auto& name : kept) write_bytes(d / name, "complete");
  fs::create_directories(d / "previous-20260101-000000");  // made, then killed before a move

  remove_interrupted_leftovers(d);
  std::set<std::string> expected;
  for (const auto& name : kept) {
    expected.insert(name);
    // Adds each parent folder of a kept file: vault/aa/ and vault/ for the blob. Folders outside
    // this set must be gone.
    for (fs::path p = fs::path(name).parent_path(); !p.empty(); p = p.parent_path()) expected.insert(p.string() + "/");
  }
  EXPECT_EQ(entries(d), expected);
}

// Runs `work` in a child process and kills it with SIGKILL at the `kill_at`-th file event (create,
// write, close, move) in `watched` whose name holds `marker`. True when the child was killed
// there; false when it finished first.
bool kill_during(const std::vector<fs::path>& watched, const std::string& marker, int kill_at,
                 const std::function<void()>& work) {
  // The watches are set before the fork, so the child's first events are queued even if it runs
  // ahead. Non-blocking reads keep the loop from hanging.
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(in, 0);
  for (const auto& dir : watched)
    EXPECT_GE(::inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM), 0) << dir;
  // The child works on its own copy of the parent's memory, so only its changes on disk outlast
  // it. It leaves through _exit, which skips the test framework's exit handlers and the parent's
  // destructors.
  pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int seen = 0;
  bool killed = false;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    int status = 0;
    // Checked on each pass, so a child that finishes before the chosen event ends the loop with
    // false.
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    pollfd p{in, POLLIN, 0};
    // The 50 ms limit returns control to the check above when no watched event arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    for (ssize_t n = ::read(in, buf, sizeof buf), at = 0; n > 0 && at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // Events vary in size: a fixed header, then ev->len bytes of padded name. Stepping by
      // anything else would misread the next one.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // Only events that carry a matching name advance the count, so the order of these conditions
      // matters.
      if (ev->len && std::string(ev->name).find(marker) != std::string::npos && ++seen == kill_at && !killed) {
        ::kill(pid, SIGKILL);
        killed = true;
      }
    }
    // The blocking wait reaps the child and ensures it can write nothing more before the caller
    // runs the clean-up.
    if (killed) {
      ::waitpid(pid, &status, 0);
      break;
    }
  }
  ::close(in);
  return killed;
}

class KilledWrites : public test::BackupStore {
 protected:
  void SetUp() override {
    // Set-up happens once in the parent, so each child starts from a store that is already
    // unlocked.
    set_up(*state_, test::kBackupPassword, "Bufete Rivera");
    test::add_filler_pages(*state_);
  }
};

TEST_F(KilledWrites, ADatabaseCopyIsCompleteOrGone) {
  const fs::path backups = dir_ / data_names::kBackups;
  // A folder must exist before it can be watched.
  fs::create_directories(backups);
  int kills = 0;
  for (int at : {1, 3, 20, 200}) {
    SCOPED_TRACE(at);
    kills += kill_during({backups}, kCopyPartSuffix, at, [&] {
      auto g = state_->lock();
      (void)copy_database_manual(g->unlocked->db, g->unlocked->key.span(), dir_);
    });
    remove_interrupted_leftovers(dir_);
    // Copies finished in earlier rounds stay and are checked again. A leftover part file has
    // another extension, and a truncated copy would fail to open or fail the quick check.
    for (const auto& e : fs::directory_iterator(backups)) {
      EXPECT_EQ(e.path().extension(), ".db") << e.path();
      auto g = state_->lock();
      auto copy = open_database(e.path().string(), g->unlocked->key.span());
      ASSERT_TRUE(copy.ok()) << e.path() << ": " << describe(copy.error());
      EXPECT_EQ(*run_quick_check(*copy), "ok") << e.path();
    }
  }
  // A late kill point may come after the child has finished, so single rounds may miss; at least
  // one real kill keeps the test from passing without testing anything.
  EXPECT_GT(kills, 0);
}

TEST_F(KilledWrites, ABackupArchiveLeavesNoStagingCopy) {
  const fs::path dest = tmp_.path() / "out.quorvel";
  int kills = 0;
  for (int at : {1, 2, 5}) {
    SCOPED_TRACE(at);
    // Watches are not recursive, so only events on entries directly in the data folder count, not
    // writes inside the staging folder.
    kills += kill_during({dir_}, data_names::kBackupStagingPrefix, at, [&] { (void)backup_to_path(*state_, dest); });
    remove_interrupted_leftovers(dir_);
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_FALSE(e.path().filename().string().starts_with(data_names::kBackupStagingPrefix)) << e.path();
  }
  EXPECT_GT(kills, 0);
}

TEST_F(KilledWrites, ABackupArchiveLeavesNothingBesideItsDestination) {
  const fs::path out = tmp_.path() / "chosen";
  fs::create_directories(out);
  const fs::path dest = out / "out.quorvel";
  int kills = 0;
  // Killed as the part file is made, while the archive library writes its temporary, and late.
  for (int at : {1, 3, 40, 400}) {
    SCOPED_TRACE(at);
    // The marker does not match the finished archive's own name, so its events are not counted.
    kills += kill_during({out}, "out.quorvel-part", at, [&] { (void)backup_to_path(*state_, dest); });
    remove_interrupted_leftovers(dir_);
    for (const auto& e : fs::directory_iterator(out)) EXPECT_EQ(e.path(), dest) << "a finished archive only";
    std::error_code ec;
    // Clears a finished archive so that the next round starts with an empty folder; the error code
    // keeps a failed removal from throwing.
    fs::remove(dest, ec);
  }
  EXPECT_GT(kills, 0);
}

TEST_F(KilledWrites, ASealingLeavesNoPartFile) {
  const fs::path vault = dir_ / data_names::kVault;
  std::vector<fs::path> folders;
  // Makes all 256 folders, 00 to ff, beforehand, since the one a sealing will use is not known
  // here and each needs its own watch.
  for (int i = 0; i < 256; ++i) {
    const uint8_t byte[1] = {static_cast<uint8_t>(i)};
    folders.push_back(vault / hex_encode(byte));
    fs::create_directories(folders.back());
  }
  const fs::path source = tmp_.path() / "scan.bin";
  // 3 MiB, so that sealing has enough to write for the kill points to fall within it.
  write_bytes(source, std::string(3 << 20, 's'));
  int kills = 0;
  for (int at : {1, 4, 30}) {
    SCOPED_TRACE(at);
    kills += kill_during(folders, ".part", at, [&] { (void)encrypt_into_vault(vault, source); });
    remove_interrupted_leftovers(dir_);
    // Finished blobs have no extension and may remain; only part files count as failures.
    for (const auto& e : fs::recursive_directory_iterator(vault)) EXPECT_NE(e.path().extension(), ".part") << e.path();
  }
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace quorvel
