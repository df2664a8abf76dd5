// The one-task rule, the cancel flag, the progress counters and the throttled status event.
#include "cloud/cloud_task.h"

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "commands/command_shell.h"
#include "core/sync/change_export.h"
#include "store/device_file.h"

namespace quorvel::test {
namespace {

// Drives a Cloud by hand on a clock that moves only through advance(). The shell is given the same
// object the tests hold, so a task begun on cloud_ shows up in snapshots and events taken through
// app_.
class CloudTaskTest : public CommandShellTest {
 protected:
  CloudTaskTest() {
    // Reads now_ at each call, so a later advance() changes what the code sees without any
    // sleeping.
    cloud_->monotonic_now = [this] { return now_; };
    shell_.manage(cloud_);
  }

  // The helpers with ASSERT return void because the macro leaves by a plain return. It ends only
  // the helper, so the calling test runs on after the recorded failure.
  void write_device(bool sync, bool full_pushed) {
    Device d{"device-1", "secret-token", "Office PC", {}};
    d.cloud.sync = sync;
    d.cloud.sync_full_pushed = full_pushed;
    auto st = write_device_file(state_->lock()->data_dir, d);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  void sql(const std::string& statement) {
    auto st = state_->lock()->unlocked->db.execute(statement);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  std::vector<std::string> status_events() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events())
      if (e.name == "cloud-backup") out.push_back(e.payload);
    return out;
  }
  void advance(int ms) { now_ += std::chrono::milliseconds(ms); }

  std::shared_ptr<Cloud> cloud_ = std::make_shared<Cloud>();
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(CloudTaskTest, OneTaskAtATime) {
  auto first = begin_cloud_task(*cloud_, CloudPhase::syncing);
  ASSERT_TRUE(first.ok());
  auto second = begin_cloud_task(*cloud_, CloudPhase::preparing);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), ErrorCode::cloud_busy);
  EXPECT_EQ(second.error().message(), "a cloud transfer is already in progress");
  EXPECT_FALSE(cloud_is_idle(*cloud_));
  // The refused begin must leave the running task alone: the phase is still syncing, not the
  // preparing that was asked for.
  EXPECT_EQ(snapshot_cloud_status(app_).busy, (CloudBusy{CloudPhase::syncing, 0, 0}));

  end_cloud_task(*cloud_);
  EXPECT_TRUE(cloud_is_idle(*cloud_));
  EXPECT_EQ(snapshot_cloud_status(app_).busy, std::nullopt);
  end_cloud_task(*cloud_);  // nothing registered: no change
  EXPECT_TRUE(begin_cloud_task(*cloud_, CloudPhase::downloading).ok());
}

TEST_F(CloudTaskTest, TheCancelFlagBelongsToItsTask) {
  request_cloud_cancel(*cloud_);  // no task: nothing happens
  auto flag = begin_cloud_task(*cloud_, CloudPhase::uploading);
  ASSERT_TRUE(flag.ok());
  EXPECT_FALSE((*flag)->load());
  request_cloud_cancel(*cloud_);
  EXPECT_TRUE((*flag)->load());
  end_cloud_task(*cloud_);
  EXPECT_TRUE((*flag)->load());  // the finished task's code still holds its flag
  // The old flag still reads true while the new one reads false, so each task must get a flag of
  // its own. Resetting one shared flag would revive a cancelled task that has not yet noticed.
  auto next = begin_cloud_task(*cloud_, CloudPhase::syncing);
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE((*next)->load());
}

TEST_F(CloudTaskTest, ProgressAndPhaseShowInTheStatus) {
  report_transfer_progress(app_, 5, 9);  // no task: dropped, the event still goes
  ASSERT_EQ(status_events().size(), 1u);
  // Twelve characters cover exactly {"busy":null, which leaves the rest of the payload out of this
  // check.
  EXPECT_EQ(status_events()[0].substr(0, 12), R"({"busy":null)");

  ASSERT_TRUE(begin_cloud_task(*cloud_, CloudPhase::preparing).ok());
  EXPECT_EQ(snapshot_cloud_status(app_).busy, (CloudBusy{CloudPhase::preparing, 0, 0}));
  // 300 ms is past the 250 ms throttle, so the next report sends the second event instead of being
  // held back.
  advance(300);
  transfer_progress(app_)(40, 100);
  EXPECT_EQ(snapshot_cloud_status(app_).busy, (CloudBusy{CloudPhase::preparing, 40, 100}));
  // A new phase starts counting again: done falls from 40 to 0 while the total of 100 stays.
  switch_cloud_phase(*cloud_, CloudPhase::uploading, true);
  EXPECT_EQ(snapshot_cloud_status(app_).busy, (CloudBusy{CloudPhase::uploading, 0, 100}));
  switch_cloud_phase(*cloud_, CloudPhase::downloading);
  EXPECT_EQ(snapshot_cloud_status(app_).busy, (CloudBusy{CloudPhase::downloading, 0, 100}));

  // Snapshots and phase switches send nothing. The two events are the report without a task and
  // the 40 of 100.
  ASSERT_EQ(status_events().size(), 2u);
  EXPECT_EQ(status_events()[1],
            R"({"busy":{"phase":"preparing","done":40,"total":100},"auto":false,"last_success":null,)"
            R"("last_error":null,"sync":false,"last_sync":null,"sync_error":null,"unsent":false,)"
            R"("waiting_for_session":false,"skipped_sets":0,"waiting_files":0,"credentials":false})");
}

TEST_F(CloudTaskTest, StatusEventsAreThrottledUnlessForced) {
  struct Step {
    int after_ms;
    bool force;
    bool sent;
  };
  // The gap is 250 ms from the last event sent, forced ones included. Summed up, the forced event
  // goes at 200 ms, the call at 400 is held back and the one at 450 is sent, so a held-back call
  // does not restart the gap. After the forced event at 470, the call at 719 is 1 ms early and the
  // one at 720 goes.
  const Step steps[] = {
      {0, false, true}, {100, false, false}, {100, true, true},   {200, false, false}, {50, false, true},
      {10, true, true}, {10, true, true},    {249, false, false}, {1, false, true},
  };
  size_t expected = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    advance(steps[i].after_ms);
    emit_cloud_status(app_, steps[i].force);
    if (steps[i].sent) ++expected;
    EXPECT_EQ(status_events().size(), expected);
  }
}

TEST_F(CloudTaskTest, WaitingForSessionOnlyForASessionOpenedHere) {
  write_device(true, true);
  std::string archive = create(R"({"kind":"person","display_name":"Luis Gómez"})");
  ASSERT_FALSE(archive.empty());
  struct Case {
    const char* name;
    bool this_run;
    bool recorded_here;
    bool waiting;
  };
  // Either sign is enough in these cases: the second has no open_session in memory and still
  // waits, because the session row was recorded as changed here. With neither sign the open
  // session belongs to another computer and must not hold up this one.
  const Case cases[] = {
      {"opened in this run", true, true, true},
      {"opened in an earlier run here", false, true, true},
      {"merged from another computer", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM session");
    // Comes after the session rows are deleted, so that nothing recorded by the deletion is
    // carried into the case.
    sql("DELETE FROM sync_dirty");
    // The archive's dirty row keeps unsent true in each case, whatever happens to the session's
    // own row.
    sql("INSERT INTO sync_dirty (tbl, pk) VALUES ('archive', '" + archive + "')");
    sql("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s-1', '" + archive +
        "', 'x', 'x')");
    // Inserting the session also records it as dirty, which a merged row would not be. Only
    // removing that record after the insert gives the third case its state.
    if (!c.recorded_here) sql("DELETE FROM sync_dirty WHERE tbl = 'session'");
    state_->lock()->open_session = c.this_run ? std::optional<std::string>("s-1") : std::nullopt;
    CloudStatus st = snapshot_cloud_status(app_);
    EXPECT_TRUE(st.unsent);
    EXPECT_EQ(st.waiting_for_session, c.waiting);
    auto local = sync::local_session_open(*state_->lock());
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(*local, c.waiting);
  }
  sql("UPDATE session SET closed_at = 'y'");
  EXPECT_FALSE(snapshot_cloud_status(app_).waiting_for_session);
  // With the store locked the question cannot be answered, and the caller gets an error, not a
  // false that would read as no open session.
  lock_store();
  EXPECT_EQ(sync::local_session_open(*state_->lock()).error().code(), ErrorCode::locked);
}

TEST_F(CloudTaskTest, SkippedSetsComeFromTheDeviceFile) {
  Device d{"device-1", "secret-token", "Office PC", {}};
  d.cloud.sync_skipped = 2;
  ASSERT_TRUE(write_device_file(state_->lock()->data_dir, d).ok());
  // Only the file was written, so the count of 2 has to be read from there. The comparison below
  // also shows that the snapshot left the file as it was.
  EXPECT_EQ(snapshot_cloud_status(app_).skipped_sets, 2u);
  EXPECT_EQ(read_device_file(state_->lock()->data_dir), d);
}

// Asking for the path has no effect on the disk, so code that writes there has to create the
// folder first.
TEST_F(CloudTaskTest, TheWorkFolderIsNamedNotMade) {
  auto dir = cloud_work_dir(app_);
  EXPECT_EQ(dir, state_->lock()->data_dir / "cloud");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace quorvel::test
