// A set-up store in a temporary data folder for the backup and restore tests, with the
// in-memory keychain, small Argon2 costs and the Python archive tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/time.h"
#include "store/app_state.h"
#include "store/store_setup.h"
#include "store/unlock.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

inline constexpr const char* kBackupPassword = "correct horse battery";

inline std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs tests/interop/backup_tool.py; its output without the final line feed.
inline CommandOutput backup_tool(const std::string& args) {
  CommandOutput r = run_command(python() + " " +
                                shell_quote(std::string(QV_SOURCE_DIR) + "/tests/interop/backup_tool.py") + " " + args +
                                " 2>&1");
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A 32-hex-digit blob name that starts with `folder`.
inline std::string blob_name(const std::string& folder, char fill) { return folder + std::string(30, fill); }

// Adds 3,000 rows of 1,000 bytes to the store of `state`: enough pages that a copy takes many
// writes (or many slices).
inline void add_filler_pages(AppState& state) {
  auto g = state.lock();
  ASSERT_TRUE(g->unlocked->db
                  .exec("CREATE TABLE filler(x); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                        "WHERE i < 3000) INSERT INTO filler SELECT printf('%.1000c', 'f') FROM c")
                  .ok());
}

class BackupStore : public ::testing::Test {
 protected:
  BackupStore() : state_(AppState::make(make_inner(dir_))) {}

  AppInner make_inner(const std::filesystem::path& dir) {
    return test_app_inner(dir, clock_, keychain_, keychain_account_name(dir));
  }

  // Sets up the store of `state` with `password` and the firm name `firm`.
  static void set_up(AppState& state, const std::string& password, const std::string& firm) {
    auto g = state.lock();
    ProfileInput p{"Ana Pérez", "ana@example.com", firm, "BAR-1"};
    auto key = create_vault(*g, p, password, Locale::es);
    ASSERT_TRUE(key.ok()) << describe(key.error());
  }

  std::optional<std::string> keychain_entry(const std::filesystem::path& dir) const {
    return keychain_->peek(kKeychainService, keychain_account_name(dir));
  }

  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path() / "data";
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(TimePoint(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  AppStateHandle state_;
};

}  // namespace quorvel::test
