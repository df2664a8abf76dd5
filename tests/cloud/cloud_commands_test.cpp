// The sync and status commands on a computer whose cloud service cannot be reached: the settings
// that decide whether a pass runs, and the status as device.json and the store give it.
#include "cloud/cloud_commands.h"

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "commands/command_shell.h"
#include "store/device_file.h"

namespace quorvel::test {
namespace {

// Drives the cloud commands through the command shell with a client whose requests all fail, so a
// pass that really starts answers server_unreachable while one held back answers off or false.
// What a command decides comes from three places the tests prepare: device.json in the data
// folder, the sync_dirty table in the store, and the task slot in cloud_. The tests then compare
// the returned JSON text, the stored device file and the events the shell has sent. Rows in
// sync_dirty must be set while the store is still unlocked.
class CloudCommandsTest : public CommandShellTest {
 protected:
  CloudCommandsTest() {
    register_cloud_commands(registry_);
    // Nothing listens on port 1 of the loopback address: every request fails at once.
    auto client = make_cloud_client("http://127.0.0.1:1", "m-1");
    EXPECT_TRUE(client.ok());
    // EXPECT_TRUE records a failure without leaving the constructor, so this guard keeps value()
    // from being taken out of a failed result.
    if (client.ok()) cloud_->client = std::move(client).value();
    // The shell gets the same Cloud object the tests hold, which lets a test occupy the task slot
    // and have the commands see it.
    shell_.manage(cloud_);
  }
  std::shared_ptr<Cloud> cloud_ = std::make_shared<Cloud>();

  // Takes the state lock only for this one expression and returns the path by value, so no lock is
  // held once the call is over.
  std::filesystem::path data_dir() { return state_->lock()->data_dir; }

  void write_device(const Device& d) {
    auto st = write_device_file(data_dir(), d);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  static Device device_with(bool sync, bool full_pushed, std::string token = "secret-token") {
    Device d{"device-1", std::move(token), "Office PC", {}};
    d.cloud.sync = sync;
    d.cloud.sync_full_pushed = full_pushed;
    return d;
  }
  // Clears the table first, so the result does not depend on earlier calls. It reaches through
  // `unlocked`, so the store must be open, and one lock covers both statements.
  void set_dirty_rows(bool any) {
    auto s = state_->lock();
    auto st = s->unlocked->db.execute("DELETE FROM sync_dirty");
    ASSERT_TRUE(st.ok()) << describe(st.error());
    if (any) {
      st = s->unlocked->db.execute("INSERT INTO sync_dirty (tbl, pk) VALUES ('profile', 'p1')");
      ASSERT_TRUE(st.ok()) << describe(st.error());
    }
  }
};

constexpr const char* kOff = R"({"outcome":"off"})";
constexpr const char* kUnreachable = R"({"outcome":"failed","code":"server_unreachable"})";

struct SyncNowCase {
  const char* name;
  bool has_device;
  bool sync;
  const char* token;
  bool locked;
  const char* expected;
};

TEST_F(CloudCommandsTest, SyncNowAnswersTheOutcomeOfTheSyncSettings) {
  // The locked case stands last because nothing in the loop opens the store again.
  const SyncNowCase cases[] = {
      {"no device file", false, false, "", false, kOff},
      {"sync off", true, false, "secret-token", false, kOff},
      {"no credentials", true, true, "", false, kOff},
      {"credentials and sync on", true, true, "secret-token", false, kUnreachable},
      {"store locked", true, true, "secret-token", true, kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a file; otherwise "no device file" could not be tested and a later
    // case would inherit what the previous one wrote.
    std::filesystem::remove(data_dir() / "device.json");
    if (c.has_device) write_device(device_with(c.sync, true, c.token));
    if (c.locked) lock_store();
    EXPECT_EQ(ok("cloud_sync_now"), c.expected);
  }
}

TEST_F(CloudCommandsTest, AFailedPassIsRecordedAndAnOffOneChangesNothing) {
  write_device(device_with(false, true));
  auto before = read_device_file(data_dir());
  EXPECT_EQ(ok("cloud_sync_now"), kOff);
  // Compares the whole device, so a pass that is off may not even leave an error or a time behind.
  EXPECT_EQ(read_device_file(data_dir()), before);
  EXPECT_TRUE(shell_.events().empty());

  write_device(device_with(true, true));
  EXPECT_EQ(ok("cloud_sync_now"), kUnreachable);
  auto after = read_device_file(data_dir());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->cloud.sync_error, "server_unreachable");
  // A failed pass records its error but no sync time, so last_sync keeps meaning the last pass
  // that succeeded.
  EXPECT_EQ(after->cloud.last_sync, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "cloud"));
}

// Each step removes one reason for answering false: first the missing device, then the empty
// sync_dirty table, then the open session.
TEST_F(CloudCommandsTest, BeforeCloseStartsNothingWithoutSomethingToSend) {
  EXPECT_EQ(ok("cloud_sync_before_close"), "false");  // no device file
  write_device(device_with(true, true));
  set_dirty_rows(false);
  EXPECT_EQ(ok("cloud_sync_before_close"), "false");  // nothing unsent
  set_dirty_rows(true);
  std::string archive = create(R"({"kind":"person","display_name":"Luis"})");
  open_session(archive);
  EXPECT_EQ(ok("cloud_sync_before_close"), "false");  // the session must be closed first
  close_session();
  // Another task runs: the page waits for it, no pass starts.
  ASSERT_TRUE(begin_cloud_task(*cloud_, CloudPhase::uploading).ok());
  EXPECT_EQ(ok("cloud_sync_before_close"), "true");
  EXPECT_TRUE(shell_.events().empty());
  // The test took the slot itself, so no pass will free it.
  end_cloud_task(*cloud_);
}

TEST_F(CloudCommandsTest, SyncSetStoresTheSwitch) {
  EXPECT_EQ(err("cloud_sync_set", R"({"on":true})"), not_found("device"));
  EXPECT_FALSE(read_device_file(data_dir()));
  EXPECT_TRUE(shell_.events().empty());
  // There is still no device file, yet the answer is the argument fault: the argument is checked
  // before the device is looked up.
  EXPECT_EQ(err("cloud_sync_set", R"({"on":"yes"})"),
            arg_fault("on", "cloud_sync_set", "invalid type: string \"yes\", expected a boolean"));

  Device d = device_with(true, true);
  // A cursor other than the default makes the comparison below notice a command that rebuilds the
  // cloud settings instead of changing one of them.
  d.cloud.sync_cursor = 7;
  write_device(d);
  // A pass runs, so `busy` shows it, until a later status shows the switch off.
  ASSERT_TRUE(begin_cloud_task(*cloud_, CloudPhase::syncing).ok());
  auto off = parse_json_strict(ok("cloud_sync_set", R"({"on":false})"));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->at("sync").get<bool>());
  EXPECT_EQ(off->at("busy").at("phase"), "syncing");
  end_cloud_task(*cloud_);
  auto stored = read_device_file(data_dir());
  d.cloud.sync = false;
  EXPECT_EQ(stored, d);  // only the switch changed
  ASSERT_FALSE(shell_.events().empty());
  EXPECT_EQ(shell_.events().back().name, "cloud-backup");
}

// device.json is read and written without the AppState lock: while another holder keeps the lock,
// the switch is stored and the status (sync off: nothing from the store) answered.
TEST_F(CloudCommandsTest, TheSwitchAndTheStatusAnswerWhileTheStateLockIsHeld) {
  Device d = device_with(true, true);
  write_device(d);
  // Read before the lock is taken, because data_dir() takes the same lock.
  const std::filesystem::path dir = data_dir();
  // Held to the end of the test; a command that needed this lock would hang below instead of
  // answering.
  auto held = state_->lock();
  auto off = parse_json_strict(ok("cloud_sync_set", R"({"on":false})"));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->at("sync").get<bool>());
  auto status = parse_json_strict(ok("cloud_backup_state"));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->at("sync").get<bool>());
  d.cloud.sync = false;
  EXPECT_EQ(read_device_file(dir), d);
}

// A missing device file is no error for the status: switches and credentials read as false, times
// and errors as null, and counts as 0.
TEST_F(CloudCommandsTest, BackupStateWithoutDeviceFileHasEmptyValues) {
  EXPECT_EQ(ok("cloud_backup_state"),
            R"({"busy":null,"auto":false,"last_success":null,"last_error":null,"sync":false,)"
            R"("last_sync":null,"sync_error":null,"unsent":false,"waiting_for_session":false,"skipped_sets":0,)"
            R"("waiting_files":0,"credentials":false})");
}

TEST_F(CloudCommandsTest, BackupStateShowsTheDevicePrefs) {
  Device d = device_with(true, true);
  d.cloud.auto_backup = true;
  d.cloud.last_success = "2026-03-01T10:00:00Z";
  d.cloud.last_error = "server_unreachable";
  d.cloud.last_attempt = "2026-03-02T10:00:00Z";
  d.cloud.last_sync = "2026-03-03T10:00:00Z";
  d.cloud.sync_error = "cancelled";
  d.cloud.sync_cursor = 42;
  write_device(d);
  set_dirty_rows(true);
  // last_attempt and sync_cursor are set above but have no member in the answer. The text is
  // compared whole, so the order of the members counts too.
  EXPECT_EQ(ok("cloud_backup_state"),
            R"({"busy":null,"auto":true,"last_success":"2026-03-01T10:00:00Z","last_error":"server_unreachable",)"
            R"("sync":true,"last_sync":"2026-03-03T10:00:00Z","sync_error":"cancelled","unsent":true,)"
            R"("waiting_for_session":false,"skipped_sets":0,"waiting_files":0,"credentials":true})");
}

struct UnsentCase {
  const char* name;
  bool sync;
  bool full_pushed;
  bool unsent;
};

// The cases give the rule unsent = sync and (not full_pushed or dirty). With sync on and nothing
// recorded, a device that was never fully sent still counts as unsent.
TEST_F(CloudCommandsTest, BackupStateUnsentWhileUnlocked) {
  struct Case {
    UnsentCase c;
    bool dirty;
  };
  const Case cases[] = {
      {{"sync off with recorded changes", false, true, false}, true},
      {{"nothing recorded", true, true, false}, false},
      {{"recorded changes", true, true, true}, true},
      {{"never fully sent", true, false, true}, false},
  };
  for (const auto& [c, dirty] : cases) {
    SCOPED_TRACE(c.name);
    write_device(device_with(c.sync, c.full_pushed));
    set_dirty_rows(dirty);
    auto j = parse_json_strict(ok("cloud_backup_state"));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->at("unsent").get<bool>(), c.unsent);
  }
}

TEST_F(CloudCommandsTest, BackupStateWhileLocked) {
  // Must come before lock_store(), since the helper needs the open store. The row stays there, so
  // the first case shows that it is not seen while locked.
  set_dirty_rows(true);
  lock_store();
  // Only device.json can be read now. Recorded changes therefore count as none, while a full push
  // that is still due is known from the file and reported.
  const UnsentCase cases[] = {
      {"recorded changes cannot be read", true, true, false},
      {"never fully sent", true, false, true},
      {"sync off", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_device(device_with(c.sync, c.full_pushed));
    EXPECT_EQ(ok("cloud_backup_state"),
              std::string(R"({"busy":null,"auto":false,"last_success":null,"last_error":null,"sync":)") +
                  (c.sync ? "true" : "false") + R"(,"last_sync":null,"sync_error":null,"unsent":)" +
                  (c.unsent ? "true" : "false") +
                  R"(,"waiting_for_session":false,"skipped_sets":0,"waiting_files":0,"credentials":true})");
  }
}

}  // namespace
}  // namespace quorvel::test
