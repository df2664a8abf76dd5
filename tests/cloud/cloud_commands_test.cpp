// The cloud commands of this version answer as on a computer without cloud credentials.
#include "cloud/cloud_commands.h"

#include <gtest/gtest.h>

#include "commands/command_shell.h"
#include "store/device_file.h"

namespace quorvel::test {
namespace {

class CloudCommandsTest : public CommandShellTest {
 protected:
  CloudCommandsTest() { register_cloud_commands(registry_); }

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
constexpr const char* kUnavailable = R"({"outcome":"failed","code":"cloud_unavailable"})";

struct SyncNowCase {
  const char* name;
  bool has_device;
  bool sync;
  const char* token;
  bool locked;
  const char* expected;
};

TEST_F(CloudCommandsTest, SyncNowAnswersTheOutcomeOfTheSyncSettings) {
  const SyncNowCase cases[] = {
      {"no device file", false, false, "", false, kOff},
      {"sync off", true, false, "secret-token", false, kOff},
      {"no credentials", true, true, "", false, kOff},
      {"credentials and sync on", true, true, "secret-token", false, kUnavailable},
      {"store locked", true, true, "secret-token", true, kOff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(data_dir() / "device.json");
    if (c.has_device) write_device(device_with(c.sync, true, c.token));
    if (c.locked) lock_store();
    EXPECT_EQ(ok("cloud_sync_now"), c.expected);
  }
}

TEST_F(CloudCommandsTest, SyncNowLeavesTheDeviceFileAsItWas) {
  write_device(device_with(true, true));
  auto before = read_device_file(data_dir());
  ok("cloud_sync_now");
  EXPECT_EQ(read_device_file(data_dir()), before);
}

TEST_F(CloudCommandsTest, BeforeCloseStartsNoLastPass) {
  EXPECT_EQ(ok("cloud_sync_before_close"), "false");
  write_device(device_with(true, false));
  EXPECT_EQ(ok("cloud_sync_before_close"), "false");
}

TEST_F(CloudCommandsTest, BackupStateWithoutDeviceFileHasEmptyValues) {
  EXPECT_EQ(ok("cloud_backup_state"),
            R"({"busy":null,"auto":false,"last_success":null,"last_error":null,"sync":false,)"
            R"("last_sync":null,"sync_error":null,"unsent":false,"waiting_for_session":false,"skipped_sets":0})");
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
  EXPECT_EQ(ok("cloud_backup_state"),
            R"({"busy":null,"auto":true,"last_success":"2026-03-01T10:00:00Z","last_error":"server_unreachable",)"
            R"("sync":true,"last_sync":"2026-03-03T10:00:00Z","sync_error":"cancelled","unsent":true,)"
            R"("waiting_for_session":false,"skipped_sets":0})");
}

struct UnsentCase {
  const char* name;
  bool sync;
  bool full_pushed;
  bool unsent;
};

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
  set_dirty_rows(true);
  lock_store();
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
                  (c.unsent ? "true" : "false") + R"(,"waiting_for_session":false,"skipped_sets":0})");
  }
}

}  // namespace
}  // namespace quorvel::test
