// Cloud backup runs against the stand-in: the archive that arrives, the outcome in device.json,
// the daily rule with a settable clock, the failures the page sees, and cancelling.
#include "cloud/cloud_backup.h"

#include <gtest/gtest.h>

#include <future>

#include "cloud/cloud_computer.h"
#include "cloud/cloud_standin.h"
#include "platform/files.h"
#include "store/backup_verify.h"
#include "store/data_dir.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Checks when a backup falls due and what a run leaves behind. The rule is first tried alone, with
// backup_is_due on a table of stored preferences; the fixture's tests then drive a Computer that
// talks to a CloudStandIn. There a command starts a run that goes on in the background, so faults
// are scripted before the command, and wait_idle comes before the stored files, the request log
// and the preferences are compared. The on_wait hook lets a test act while a run is between two
// tries.
TimePoint at(const char* text) { return *parse_rfc3339(text); }

// The optional fields are copied into CloudPrefs as they stand. An attempt newer than the success
// with no error beside it is how a cancelled run looks.
struct DueCase {
  const char* name;
  bool auto_on;
  bool unlocked;
  std::optional<std::string> last_success;
  std::optional<std::string> last_attempt;
  std::optional<std::string> last_error;
  bool due;
};

// A success holds the next run back for 86,400 s and a failure for 3,600 s, and at exactly that
// age the run is due. A time later than now still holds it back, while an absent or unreadable one
// does not. Offsets count: 07:00 at -05:00 is 12:00Z, an age of zero. Both limits must have
// passed, so a success eight days old does not outweigh a failure 30 minutes old.
TEST(DailyRule, DueByTheTimesOfTheLastRuns) {
  // now = 2026-12-18T12:00:00Z
  const DueCase cases[] = {
      {"first run", true, true, std::nullopt, std::nullopt, std::nullopt, true},
      {"automatic backup off", false, true, std::nullopt, std::nullopt, std::nullopt, false},
      {"store locked", true, false, std::nullopt, std::nullopt, std::nullopt, false},
      {"same day, 86,399 s", true, true, "2026-12-17T12:00:01Z", "2026-12-17T12:00:01Z", std::nullopt, false},
      {"next day, 86,400 s", true, true, "2026-12-17T12:00:00Z", "2026-12-17T12:00:00Z", std::nullopt, true},
      {"success read with an offset", true, true, "2026-12-18T07:00:00-05:00", std::nullopt, std::nullopt, false},
      {"success not RFC 3339", true, true, "yesterday", std::nullopt, std::nullopt, true},
      {"success later than now", true, true, "2026-12-19T12:00:00Z", std::nullopt, std::nullopt, false},
      {"failure 3,599 s ago", true, true, std::nullopt, "2026-12-18T11:00:01Z", "server_unreachable", false},
      {"failure 3,600 s ago", true, true, std::nullopt, "2026-12-18T11:00:00Z", "server_unreachable", true},
      {"failure, attempt absent", true, true, std::nullopt, std::nullopt, "server_unreachable", true},
      {"failure, attempt unreadable", true, true, std::nullopt, "soon", "server_unreachable", true},
      {"failure, attempt later than now", true, true, std::nullopt, "2026-12-18T13:00:00Z", "cloud_quota", false},
      {"old success, recent failure", true, true, "2026-12-10T12:00:00Z", "2026-12-18T11:30:00Z", "cloud_quota", false},
      {"recent success, attempt cancelled since", true, true, "2026-12-18T06:00:00Z", "2026-12-18T11:59:00Z",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    CloudPrefs p;
    p.auto_backup = c.auto_on;
    p.last_success = c.last_success;
    p.last_attempt = c.last_attempt;
    p.last_error = c.last_error;
    EXPECT_EQ(backup_is_due(p, c.unlocked, at("2026-12-18T12:00:00Z")), c.due) << c.name;
  }
}

class CloudBackupTest : public ::testing::Test {
 protected:
  // The account and the device token must exist before computer() builds a Computer with them.
  CloudBackupTest() {
    account_ = service_.add_account();
    token_ = service_.add_device(account_, "Office PC");
  }
  // Built on first use and kept, so repeated calls in a test reach the same data folder and clock.
  Computer& computer() {
    if (!computer_)
      computer_ =
          std::make_unique<Computer>(runtime_, service_.base(), token_, "office", "Pérez Abogados", "clave de prueba");
    return *computer_;
  }
  std::vector<StoredFile> backups() { return service_.files(account_, "backup"); }
  // Looks for the folder a run works in, which has to be gone however the run ended: sent, refused
  // or cancelled.
  bool work_folder_gone() { return !fs::exists(computer().data_dir() / data_names::kCloud); }

  // Members are destroyed in reverse order, so computer_ goes first, while the runtime and the
  // service it was given still exist.
  CloudStandIn service_;
  Runtime runtime_{Runtime::Options{2, 4}};
  std::string account_;
  std::string token_;
  std::unique_ptr<Computer> computer_;
};

TEST_F(CloudBackupTest, ARunSendsAVerifiableArchiveAndRecordsItsSuccess) {
  Computer& c = computer();
  Json answer = c.ok_json("cloud_backup_now");
  // The answer comes right after the start: the run has not gone past preparing by then, or has ended.
  ASSERT_TRUE(answer.is_object());
  if (!answer["busy"].is_null()) {
    EXPECT_TRUE(answer["busy"]["phase"] == "preparing" || answer["busy"]["phase"] == "uploading");
  }
  // The run writes its outcome after the command has answered; reading the files or preferences
  // before this would race with it.
  ASSERT_TRUE(c.wait_idle());

  auto stored = backups();
  ASSERT_EQ(stored.size(), 1u);
  fs::path copy = c.dir.path() / "arrived.quorvel";
  // The check runs on the bytes the service received, not on the sender's file, so damage done
  // while splitting, sending or joining the parts would show.
  ASSERT_TRUE(write_file_atomic(copy, stored[0].bytes).ok());
  auto manifest = verify_backup_archive(copy);
  ASSERT_TRUE(manifest.ok()) << describe(manifest.error());
  EXPECT_EQ(manifest->firm_name, "Pérez Abogados");
  EXPECT_EQ(service_.open_uploads(), 0u);

  auto prefs = c.device()->cloud;
  // Success and attempt carry the same time because this test never advances the clock.
  EXPECT_EQ(prefs.last_success, kComputerTime);
  EXPECT_EQ(prefs.last_attempt, kComputerTime);
  EXPECT_FALSE(prefs.last_error);
  EXPECT_TRUE(work_folder_gone());

  // Forced events at the start, on entering the upload and at the end; the last one is idle.
  auto events = c.status_events();
  // A lower bound, since progress may add events between the forced ones. For the same reason the
  // uploading phase is searched for and not expected at a fixed index.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["busy"]["phase"], "preparing");
  bool uploading = false;
  for (const auto& e : events) uploading = uploading || (e["busy"].is_object() && e["busy"]["phase"] == "uploading");
  EXPECT_TRUE(uploading);
  EXPECT_TRUE(events.back()["busy"].is_null());
  EXPECT_EQ(events.back()["last_success"], kComputerTime);
}

TEST_F(CloudBackupTest, RefusedRunsRecordTheirCodeAndKeepTheLastSuccess) {
  Computer& c = computer();
  // An earlier success is planted so that the loop can tell a kept value from one that was erased
  // or overwritten.
  c.edit_device([](CloudPrefs& p) { p.last_success = "2026-12-01T00:00:00Z"; });
  struct RefusedCase {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  };
  // The rows run in order against one service and one computer, so state carries over:
  // "unavailable" leaves backups switched off and the row after it has to switch them on again.
  // Storage that keeps answering 500 is recorded as server_unreachable, while blob_exists, which
  // has no code of its own here, becomes the general "server".
  const RefusedCase cases[] = {
      {"quota",
       [&] {
         service_.script(Endpoint::upload_start,
                         Fault::error(403, "backup_quota_exceeded", Json{{"used_bytes", 10}, {"quota_bytes", 10}}));
       },
       "cloud_quota"},
      {"too large",
       [&] {
         service_.script(Endpoint::upload_start, Fault::error(413, "backup_too_large", Json{{"max_bytes", 1}}));
       },
       "cloud_too_large"},
      {"unavailable", [&] { service_.set_backups_available(account_, false); }, "cloud_unavailable"},
      {"unreachable storage",
       [&] {
         service_.set_backups_available(account_, true);
         service_.script(Endpoint::part_put, Fault::answer(500, ""), 5);
       },
       "server_unreachable"},
      {"duplicate", [&] { service_.script(Endpoint::upload_start, Fault::error(409, "blob_exists")); }, "server"},
  };
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.name);
    rc.arrange();
    c.ok("cloud_backup_now");
    // Fatal on purpose: with a run still going, the next row's command would be refused as busy
    // and its result would say nothing about its own fault.
    ASSERT_TRUE(c.wait_idle());
    auto prefs = c.device()->cloud;
    EXPECT_EQ(prefs.last_error, rc.code);
    EXPECT_EQ(prefs.last_success, "2026-12-01T00:00:00Z");
    EXPECT_EQ(prefs.last_attempt, kComputerTime);
    auto last = c.status_events().back();
    EXPECT_EQ(last["last_error"], rc.code);
    EXPECT_TRUE(work_folder_gone());
    EXPECT_EQ(service_.open_uploads(), 0u);
  }
  EXPECT_TRUE(backups().empty());
}

TEST_F(CloudBackupTest, CancelDuringTheUploadLeavesNoUploadAndNoPartFile) {
  Computer& c = computer();
  // Planted so that the end of the test can show that a cancelled run neither clears nor replaces
  // an earlier failure.
  c.edit_device([](CloudPrefs& p) { p.last_error = "server_unreachable"; });
  service_.set_part_size(64 * 1024);
  // The first part is refused once; the user cancels while the run waits to try it again.
  service_.script(Endpoint::part_put, Fault::answer(503, ""));
  // The hook is called from the run's own wait, so the cancel lands at a known point, after the
  // upload has been opened and before the part is tried again.
  c.on_wait = [&](std::chrono::milliseconds) { c.ok("cloud_backup_cancel"); };
  c.ok("cloud_backup_now");
  ASSERT_TRUE(c.wait_idle());
  // Proves the hook ran. Without a wait there was no cancel, and the checks below would be about
  // some other ending.
  EXPECT_GE(c.waits.load(), 1);
  EXPECT_EQ(service_.open_uploads(), 0u);
  // The upload was already open on the service, so cancelling has to withdraw it, and do so once.
  EXPECT_EQ(service_.log_of(Endpoint::withdraw).size(), 1u);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(work_folder_gone());
  // The search covers full paths, so the folders above the data folder must not have "part" in
  // their names either.
  for (const auto& e : fs::recursive_directory_iterator(c.data_dir()))
    EXPECT_EQ(e.path().string().find("part"), std::string::npos) << e.path();
  // Cancelled: the attempt is recorded, the earlier failure stays.
  auto prefs = c.device()->cloud;
  EXPECT_EQ(prefs.last_attempt, kComputerTime);
  EXPECT_EQ(prefs.last_error, "server_unreachable");
  EXPECT_FALSE(prefs.last_success);
}

TEST_F(CloudBackupTest, CancelBeforeTheUploadEndsTheRunWithNothingSent) {
  Computer& c = computer();
  ASSERT_TRUE(start_cloud_backup(c.app).ok());
  {
    // The run needs this lock for its archive; the cancel comes while it waits.
    auto held = c.state->lock();
    // Answered while this test holds the state lock, so the cancel command must not wait for that
    // lock itself.
    EXPECT_EQ(c.ok("cloud_backup_cancel"), "null");
  }
  // Comes after the block, because the run can only go on and notice the cancel once the lock is
  // released.
  ASSERT_TRUE(c.wait_idle());
  EXPECT_EQ(service_.open_uploads(), 0u);
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(work_folder_gone());
  EXPECT_FALSE(c.device()->cloud.last_error);
  EXPECT_FALSE(c.device()->cloud.last_success);
  // With no task, cancelling changes nothing.
  EXPECT_EQ(c.ok("cloud_backup_cancel"), "null");
}

TEST_F(CloudBackupTest, RunsAreRefusedWithoutADeviceWhileLockedAndWhileATaskRuns) {
  Computer& c = computer();
  // Registers a task by hand, and of another kind: a sync in progress blocks a backup just as a
  // second backup would.
  ASSERT_TRUE(begin_cloud_task(*c.cloud, CloudPhase::syncing).ok());
  EXPECT_EQ(c.err_code("cloud_backup_now"), "cloud_busy");
  end_cloud_task(*c.cloud);
  c.state->lock()->unlocked.reset();
  EXPECT_EQ(c.err_code("cloud_backup_now"), "locked");
  fs::remove(c.data_dir() / "device.json");
  // The store is still locked from the step before, yet the answer is no longer "locked": the
  // missing device is reported first.
  EXPECT_EQ(c.err_code("cloud_backup_now"), "cloud_unavailable");
  EXPECT_EQ(c.err_code("cloud_backup_set_auto", R"({"on":true})"), "cloud_unavailable");
  EXPECT_TRUE(service_.log().empty());
  // A refused change of the setting must not bring device.json back with default contents.
  EXPECT_FALSE(fs::exists(c.data_dir() / "device.json"));
}

TEST_F(CloudBackupTest, TheDailyRuleRunsOnceADayAndAnHourAfterAFailure) {
  Computer& c = computer();
  // The rule reports nothing itself, so waiting for idle lets both outcomes, a run or none, settle
  // before the backups are counted.
  auto run_rule = [&] {
    run_auto_backup_if_due(c.app);
    return c.wait_idle();
  };
  // Off: nothing.
  ASSERT_TRUE(run_rule());
  EXPECT_TRUE(service_.log().empty());
  // Switched on: the rule runs at once and makes the first backup.
  Json status = c.ok_json("cloud_backup_set_auto", R"({"on":true})");
  EXPECT_EQ(status["auto"], true);
  ASSERT_TRUE(c.wait_idle());
  ASSERT_EQ(backups().size(), 1u);
  // Later the same day: nothing.
  c.clock->advance(std::chrono::hours(23));
  // Counted from the first backup, the steps fall at 23 h (not due), 24 h (second backup), 48 h
  // (refused), 48 h 59 min (held back) and 49 h (third backup).
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(backups().size(), 1u);
  // The next day: a second backup.
  c.clock->advance(std::chrono::hours(1));
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(backups().size(), 2u);
  // A day on, the service refuses: the failure holds the rule back for an hour.
  c.clock->advance(std::chrono::hours(24));
  service_.set_backups_available(account_, false);
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(c.device()->cloud.last_error, "cloud_unavailable");
  // Switched on again before the 59-minute check, so the unchanged count there shows the rule
  // holding back and not another refusal.
  service_.set_backups_available(account_, true);
  c.clock->advance(std::chrono::minutes(59));
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(backups().size(), 2u);
  c.clock->advance(std::chrono::minutes(1));
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(backups().size(), 3u);
  EXPECT_FALSE(c.device()->cloud.last_error);
  // Locked: not due.
  c.clock->advance(std::chrono::hours(48));
  // After 48 hours a backup would be due by time, so the lock alone is what stops it.
  c.state->lock()->unlocked.reset();
  ASSERT_TRUE(run_rule());
  EXPECT_EQ(backups().size(), 3u);
  // Switching off starts nothing.
  status = c.ok_json("cloud_backup_set_auto", R"({"on":false})");
  EXPECT_EQ(status["auto"], false);
  EXPECT_TRUE(status["busy"].is_null());
}

TEST_F(CloudBackupTest, SwitchingOnWithABackupDueAnswersTheNewRun) {
  Computer& c = computer();
  // The run's first part is refused once and its wait for another try holds until released, so
  // the answer is read while the run is still registered.
  std::promise<void> release;
  // A shared future can be copied into the hook and waited on more than once, which a plain one
  // does not allow.
  std::shared_future<void> released = release.get_future().share();
  service_.script(Endpoint::part_put, Fault::answer(503, ""));
  c.on_wait = [released](std::chrono::milliseconds) { released.wait(); };
  Json status = c.ok_json("cloud_backup_set_auto", R"({"on":true})");
  // If this ends the test early, destroying the promise also makes the future ready, so the
  // waiting run is not left blocked.
  ASSERT_TRUE(status["busy"].is_object()) << status.dump();
  EXPECT_TRUE(status["busy"]["phase"] == "preparing" || status["busy"]["phase"] == "uploading");
  EXPECT_EQ(status["auto"], true);
  // A second run meanwhile is refused.
  EXPECT_EQ(c.err_code("cloud_backup_now"), "cloud_busy");
  // Has to come before wait_idle: the run is blocked on this promise and would never become idle.
  release.set_value();
  ASSERT_TRUE(c.wait_idle());
  EXPECT_EQ(backups().size(), 1u);
}

}  // namespace
}  // namespace quorvel::test
