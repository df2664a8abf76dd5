// The stored backups seen from the page and a computer joining the user's group, against the
// stand-in: list, fetch into the pending restore, delete, join and share with several computers.
#include "cloud/cloud_restore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cloud/cloud_computer.h"
#include "cloud/cloud_standin.h"
#include "store/data_dir.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPasswordA = "clave de la oficina";
constexpr const char* kPasswordB = "clave del portatil";

CloudBackup listed(std::string id, bool mine, std::string created) {
  return CloudBackup{std::move(id), "PC", mine, std::move(created), 1};
}

TEST(JoinChoice, TheNewestBackupOfAnotherComputerTheLaterListedOnATie) {
  EXPECT_FALSE(choose_join_backup({}));
  EXPECT_FALSE(choose_join_backup({listed("a", true, "2026-12-18T09:00:00Z")}));
  EXPECT_EQ(choose_join_backup({listed("a", false, "2026-12-17T09:00:00Z"), listed("b", true, "2026-12-19T09:00:00Z"),
                                listed("c", false, "2026-12-18T09:00:00Z")}),
            2u);
  EXPECT_EQ(choose_join_backup(
                {listed("a", false, "2026-12-18T09:00:00Z"), listed("b", false, "2026-12-18T09:00:00Z")}),
            1u);
  // Compared as text: a prefix is smaller.
  EXPECT_EQ(choose_join_backup({listed("a", false, "2026-12-18T09:00:00Z"), listed("b", false, "2026-12-18")}), 0u);
}

class CloudRestoreTest : public ::testing::Test {
 protected:
  CloudRestoreTest() {
    account_ = service_.add_account(1ull << 30, 1ull << 29, 7);
    token_a_ = service_.add_device(account_, "Office PC");
    token_b_ = service_.add_device(account_, "Laptop");
    token_c_ = service_.add_device(account_, "Stranger");
  }
  std::unique_ptr<Computer> computer(const std::string& token, const std::string& name, const std::string& firm,
                                     const std::string& password) {
    return std::make_unique<Computer>(runtime_, service_.base(), token, name, firm, password);
  }
  // A's backup on the service; answers its id.
  std::string back_up(Computer& c) {
    c.ok("cloud_backup_now");
    EXPECT_TRUE(c.wait_idle());
    auto files = service_.files(account_, "backup");
    return files.empty() ? "" : files.back().id;
  }
  fs::path pending_file(Computer& c) { return c.data_dir() / data_names::kCloudRestore / kDownloadArchiveName; }
  std::string firm_of(Computer& c) {
    Json profile = c.ok_json("get_profile");
    return profile.is_object() ? profile.value("firm_name", "") : "";
  }

  CloudStandIn service_;
  Runtime runtime_{Runtime::Options{2, 4}};
  std::string account_, token_a_, token_b_, token_c_;
};

TEST_F(CloudRestoreTest, TheListComesAsTheServiceSentIt) {
  auto a = computer(token_a_, "office", "Pérez Abogados", kPasswordA);
  EXPECT_EQ(a->ok("cloud_backups"),
            R"({"backups":[],"used_bytes":0,"quota_bytes":1073741824,"max_bytes":536870912,"keep":7})");
  std::string id = back_up(*a);
  auto b = computer(token_b_, "laptop", "Pérez Abogados", kPasswordB);
  auto stored = service_.files(account_, "backup");
  ASSERT_EQ(stored.size(), 1u);
  const std::string row = R"({"id":")" + id + R"(","device_name":"Office PC","this_device":false,"created_at":")" +
                          stored[0].created_at + R"(","size_bytes":)" + std::to_string(stored[0].bytes.size()) + "}";
  const std::string used = std::to_string(stored[0].bytes.size());
  EXPECT_EQ(b->ok("cloud_backups"), R"({"backups":[)" + row + R"(],"used_bytes":)" + used +
                                        R"(,"quota_bytes":1073741824,"max_bytes":536870912,"keep":7})");
  EXPECT_EQ(a->ok_json("cloud_backups")["backups"][0]["this_device"], true);
  // No claim on the cloud task: the list answers while one runs.
  ASSERT_TRUE(begin_cloud_task(*b->cloud, CloudPhase::syncing).ok());
  EXPECT_TRUE(b->call("cloud_backups").ok);
  end_cloud_task(*b->cloud);
}

TEST_F(CloudRestoreTest, DeleteChecksTheIdBeforeAnyRequestAndRemovesTheBackup) {
  auto a = computer(token_a_, "office", "Pérez Abogados", kPasswordA);
  std::string id = back_up(*a);
  service_.clear_log();
  const size_t events = a->status_events().size();
  for (const char* bad : {R"({"id":""})", R"({"id":"a/b"})",
                          R"({"id":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})"}) {
    EXPECT_EQ(
        a->err("cloud_backup_delete", bad),
        R"({"code":"validation","detail":null,"message":"invalid input: invalid backup id","retry_after":null,"values":null})");
  }
  EXPECT_TRUE(service_.log().empty());
  EXPECT_EQ(a->ok("cloud_backup_delete", R"({"id":")" + id + R"("})"), "null");
  EXPECT_TRUE(service_.files(account_, "backup").empty());
  EXPECT_EQ(
      a->err("cloud_backup_delete", R"({"id":")" + id + R"("})"),
      R"({"code":"not_found","detail":null,"message":"cloud backup not found","retry_after":null,"values":null})");
  EXPECT_EQ(a->status_events().size(), events);  // no status event of its own
  fs::remove(a->data_dir() / "device.json");
  EXPECT_EQ(a->err_code("cloud_backup_delete", R"({"id":")" + id + R"("})"), "cloud_unavailable");
  EXPECT_EQ(a->err_code("cloud_backups"), "cloud_unavailable");
}

TEST_F(CloudRestoreTest, AFetchedBackupOutlivesABackupRunAndSyncPassesAndIsRestored) {
  auto a = computer(token_a_, "office", "Oficina Pérez", kPasswordA);
  a->edit_device([](CloudPrefs& p) { p.sync = true; });
  EXPECT_EQ(a->ok_json("cloud_sync_now")["sent"], true);  // a change set for B's pass to fetch
  std::string id = back_up(*a);
  auto b = computer(token_b_, "laptop", "Portátil Pérez", kPasswordB);
  const std::string args = R"({"id":")" + id + R"("})";

  Json first = b->ok_json("cloud_backup_fetch", args);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["summary"]["firm_name"], "Oficina Pérez");
  Json second = b->ok_json("cloud_backup_fetch", args);
  ASSERT_TRUE(second.is_object());
  EXPECT_NE(first["token"], second["token"]);
  EXPECT_TRUE(fs::exists(pending_file(*b)));
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloud));

  // Other cloud tasks empty their work folder; the fetched file is not in it.
  b->ok("cloud_backup_now");
  ASSERT_TRUE(b->wait_idle());
  EXPECT_TRUE(fs::exists(pending_file(*b)));
  // Sync passes download A's change set through the work folder and remove it at their end.
  b->edit_device([](CloudPrefs& p) { p.sync = true; });
  // A's set does not open here: the first pass stops before it, the next one skips it.
  EXPECT_EQ(b->ok("cloud_sync_now"), R"({"outcome":"failed","code":"sync_other_data"})");
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloud));
  EXPECT_TRUE(fs::exists(pending_file(*b)));
  EXPECT_EQ(b->ok("cloud_sync_now"), R"({"outcome":"done","merged":[],"sent":true,"skipped":1})");
  EXPECT_EQ(b->ok("cloud_sync_now"), R"({"outcome":"done","merged":[],"sent":false,"skipped":0})");
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloud));
  EXPECT_TRUE(fs::exists(pending_file(*b)));

  // Only the second token is valid.
  EXPECT_EQ(b->err_code("restore_backup",
                        R"({"token":)" + first["token"].dump() + R"(,"password":"clave de la oficina"})"),
            "validation");
  b->ok("restore_backup", R"({"token":)" + second["token"].dump() + R"(,"password":"clave de la oficina"})");
  b->ok("unlock", R"({"password":"clave de la oficina"})");
  EXPECT_EQ(firm_of(*b), "Oficina Pérez");
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloudRestore));
}

TEST_F(CloudRestoreTest, AFetchClaimsTheTaskChecksTheIdAndLeavesNothingWhenItFails) {
  auto b = computer(token_b_, "laptop", "Portátil Pérez", kPasswordB);
  ASSERT_TRUE(begin_cloud_task(*b->cloud, CloudPhase::uploading).ok());
  EXPECT_EQ(b->err_code("cloud_backup_fetch", R"({"id":"a/b"})"), "cloud_busy");
  end_cloud_task(*b->cloud);
  EXPECT_TRUE(b->status_events().empty());

  fs::create_directories(b->data_dir() / data_names::kCloud / "leftover");
  EXPECT_EQ(b->err_code("cloud_backup_fetch", R"({"id":"a/b"})"), "validation");
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloud));
  auto events = b->status_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["busy"]["phase"], "downloading");
  EXPECT_TRUE(events[1]["busy"].is_null());
  EXPECT_EQ(b->err_code("cloud_backup_fetch", R"({"id":"no-such-backup"})"), "not_found");
  EXPECT_FALSE(b->pending->file);
  EXPECT_FALSE(fs::exists(pending_file(*b)));
  // Fetching records nothing of a backup run.
  EXPECT_FALSE(b->device()->cloud.last_attempt);
}

TEST_F(CloudRestoreTest, CancellingADownloadRemovesItsPartFileAndRegistersNothing) {
  auto a = computer(token_a_, "office", "Oficina Pérez", kPasswordA);
  std::string id = back_up(*a);
  auto b = computer(token_b_, "laptop", "Portátil Pérez", kPasswordB);
  // The storage stops after a few bytes; the user cancels during the wait before the next try.
  service_.script(Endpoint::storage_get, Fault::drop(1000));
  b->on_wait = [&](std::chrono::milliseconds) { b->ok("cloud_backup_cancel"); };
  EXPECT_EQ(b->err_code("cloud_backup_fetch", R"({"id":")" + id + R"("})"), "cancelled");
  EXPECT_FALSE(b->pending->file);
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloud));
  EXPECT_FALSE(fs::exists(pending_file(*b)));
}

TEST_F(CloudRestoreTest, JoiningWithOnlyThisComputersBackupsSharesWithoutADownload) {
  auto a = computer(token_a_, "office", "Oficina Pérez", kPasswordA);
  back_up(*a);
  service_.clear_log();
  EXPECT_EQ(a->ok("cloud_join"), R"({"outcome":"joined"})");
  EXPECT_TRUE(service_.log_of(Endpoint::download_link).empty());
  auto prefs = a->device()->cloud;
  EXPECT_TRUE(prefs.auto_backup);
  EXPECT_TRUE(prefs.sync);
}

// The user's flow: A backs up; B, set up on its own, joins by restoring A's backup and shares; a
// third store with another data key is refused when it tries to share.
TEST_F(CloudRestoreTest, ASecondComputerJoinsByRestoringAndAStrangerIsRefused) {
  auto a = computer(token_a_, "office", "Oficina Pérez", kPasswordA);
  EXPECT_EQ(a->ok("cloud_join"), R"({"outcome":"joined"})");
  ASSERT_TRUE(a->wait_idle());
  back_up(*a);

  auto b = computer(token_b_, "laptop", "Portátil Pérez", kPasswordB);
  Json join = b->ok_json("cloud_join");
  ASSERT_EQ(join["outcome"], "restore") << join.dump();
  EXPECT_EQ(join["device_name"], "Office PC");
  EXPECT_EQ(join["choice"]["summary"]["firm_name"], "Oficina Pérez");
  EXPECT_FALSE(b->device()->cloud.sync);
  EXPECT_FALSE(b->device()->cloud.auto_backup);
  // Sharing before the restore is refused: the keys differ.
  EXPECT_EQ(b->err_code("cloud_share"), "sync_other_data");
  EXPECT_FALSE(b->device()->cloud.sync);

  // The join's download was replaced by the refused share's own; joining again offers it anew.
  join = b->ok_json("cloud_join");
  ASSERT_EQ(join["outcome"], "restore");
  b->ok("restore_backup", R"({"token":)" + join["choice"]["token"].dump() + R"(,"password":"clave de la oficina"})");
  b->ok("unlock", R"({"password":"clave de la oficina"})");
  EXPECT_EQ(firm_of(*b), "Oficina Pérez");
  Json shared = b->ok_json("cloud_share");
  EXPECT_EQ(shared["auto"], true);
  EXPECT_EQ(shared["sync"], true);
  ASSERT_TRUE(b->wait_idle());
  // Joining now finds the same key file: joined, and the download is gone.
  EXPECT_EQ(b->ok("cloud_join"), R"({"outcome":"joined"})");
  EXPECT_FALSE(fs::exists(b->data_dir() / data_names::kCloudRestore));
  ASSERT_TRUE(b->wait_idle());

  // Both sync: an archive made on A reaches B, one made on B reaches A.
  auto names = [](Computer& c) {
    std::vector<std::string> out;
    for (const auto& a : c.ok_json("list_archives")) out.push_back(a.value("display_name", ""));
    std::sort(out.begin(), out.end());
    return out;
  };
  a->ok("create_archive", R"({"input":{"kind":"person","display_name":"Ana López"}})");
  b->ok("create_archive", R"({"input":{"kind":"person","display_name":"Beatriz Ruiz"}})");
  for (Computer* c : {a.get(), b.get(), a.get()}) {
    Json outcome = c->ok_json("cloud_sync_now");
    EXPECT_EQ(outcome["outcome"], "done") << outcome.dump();
  }
  EXPECT_EQ(names(*a), (std::vector<std::string>{"Ana López", "Beatriz Ruiz"}));
  EXPECT_EQ(names(*b), names(*a));

  auto c = computer(token_c_, "stranger", "Otra Firma", "otra clave cualquiera");
  EXPECT_EQ(c->err_code("cloud_share"), "sync_other_data");
  auto prefs = c->device()->cloud;
  EXPECT_FALSE(prefs.sync);
  EXPECT_FALSE(prefs.auto_backup);
  EXPECT_FALSE(fs::exists(c->data_dir() / data_names::kCloudRestore));
}

// A's recovery key is still unconfirmed when A backs up. B joining from that backup starts without
// it (A's confirmation would never reach B); A restoring its own backup gets it back.
TEST_F(CloudRestoreTest, AJoiningComputerLeavesTheUnconfirmedRecoveryKeyBehind) {
  auto a = computer(token_a_, "office", "Oficina Pérez", kPasswordA);
  const std::string held = a->ok("pending_recovery_key");
  ASSERT_NE(held, "null");
  const std::string id = back_up(*a);
  auto b = computer(token_b_, "laptop", "Portátil Pérez", kPasswordB);
  const std::string password = R"(,"password":"clave de la oficina"})";

  struct Row {
    const char* name;
    Computer* restorer;
    bool join;
    std::string held_after;
  };
  const Row rows[] = {{"B joins from A's backup", b.get(), true, "null"},
                      {"A restores its own backup", a.get(), false, held}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Computer& c = *row.restorer;
    Json choice = row.join ? c.ok_json("cloud_join") : c.ok_json("cloud_backup_fetch", R"({"id":")" + id + R"("})");
    if (row.join) {
      ASSERT_EQ(choice["outcome"], "restore") << choice.dump();
      choice = choice["choice"];
    }
    c.ok("restore_backup", R"({"token":)" + choice["token"].dump() + password);
    c.ok("unlock", R"({"password":"clave de la oficina"})");
    EXPECT_EQ(firm_of(c), "Oficina Pérez");
    EXPECT_EQ(c.ok("pending_recovery_key"), row.held_after);
  }
}

}  // namespace
}  // namespace quorvel::test
