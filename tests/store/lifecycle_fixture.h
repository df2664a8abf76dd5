// A temporary data folder (not yet created) with an AppState on a settable clock, the in-memory
// keychain and small Argon2 costs; helpers for set-up and for the keychain entry.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/time.h"
#include "store/app_state.h"
#include "store/store_setup.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

inline constexpr const char* kPassword = "correct horse";

inline TimePoint test_start() { return TimePoint(std::chrono::seconds(1'800'000'000)); }

inline ProfileInput sample_profile() { return {"Ana Pérez", "ana@example.com", "Pérez Abogados", "BAR-1"}; }

class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() : state_(AppState::make(make_inner())) {}

  AppInner make_inner() { return test_app_inner(dir_, clock_, keychain_, keychain_account_name(dir_)); }

  AppState::Guard lock() { return state_->lock(); }

  // Sets the folder up and answers the recovery key.
  std::string set_up() {
    auto s = lock();
    auto key = create_vault(*s, sample_profile(), kPassword, Locale::es);
    EXPECT_TRUE(key.ok()) << describe(key.error());
    return key.ok() ? key->str() : std::string();
  }

  std::optional<std::string> entry() const { return keychain_->peek(kKeychainService, keychain_account_name(dir_)); }

  bool unlocked() { return lock()->unlocked.has_value(); }

  TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path() / "parent" / "data";
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(test_start());
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  AppStateHandle state_;
};

}  // namespace quorvel::test
