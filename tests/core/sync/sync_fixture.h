// The sync tests' store: a migrated database with the change-tracking triggers in an unlocked
// application state, its data folder, the independent change-set reader and small SQL helpers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/json.h"
#include "store/app_state.h"
#include "store/keys_interop.h"
#include "store/store_fixture.h"
#include "store/sync_triggers.h"
#include "support/run.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

class SyncStore {
 public:
  SyncStore() : clock_(std::make_shared<ManualClock>(*parse_rfc3339("2026-03-04T05:06:07Z"))) {
    Database db = open_or_fail(dir_ / "quorvel.db");
    auto migrated = migrate_database(db, kKey, dir_ / "backups", kAppVersion);
    EXPECT_TRUE(migrated.ok()) << (migrated.ok() ? "" : describe(migrated.error()));
    Status installed = install_sync_triggers(db);
    EXPECT_TRUE(installed.ok()) << (installed.ok() ? "" : describe(installed.error()));
    AppInner inner = test_app_inner(dir_.path(), clock_, nullptr, "data-key-test");
    inner.unlocked = UnlockedStore{SecretBytes(std::span<const uint8_t>(kKey)), std::move(db)};
    state_ = AppState::make(std::move(inner));
  }

  AppState& state() { return *state_; }
  const Database& db() { return state_->lock()->unlocked->db; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path cloud_dir() const { return dir_ / "cloud"; }

  void exec(const std::string& sql) {
    Status st = db().exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << describe(st.error());
  }
  std::vector<std::string> rows(const std::string& sql) { return query_rows(db(), sql); }
  // Forgets every recorded change, as after a push that went up.
  void clear_bookkeeping() { exec("DELETE FROM sync_dirty; DELETE FROM sync_base; DELETE FROM sync_tombstone"); }

 private:
  TempDir dir_;
  std::shared_ptr<ManualClock> clock_;
  AppStateHandle state_;
};

// The independent Python reader's view of a change-set file: header text and members, chunk
// plaintext sizes and record lines. Fails the test when the reader refuses the file.
inline Json python_read_change_set(const std::filesystem::path& file, bool raw_body = false) {
  std::string cmd = checker_python() + " " +
                    shell_quote(std::string(QV_SOURCE_DIR) + "/tests/interop/changeset_check.py") + " read " +
                    shell_quote(file.string()) + " " + hex_encode(kKey) + (raw_body ? " raw" : "") + " 2>&1";
  CommandOutput out = run_command(cmd);
  EXPECT_EQ(out.status, 0) << out.out;
  if (out.status != 0) return Json();
  auto parsed = parse_json_strict(out.out);
  EXPECT_TRUE(parsed.ok()) << out.out;
  return parsed.ok() ? *parsed : Json();
}

}  // namespace quorvel::test
