// The application state the tests start from: version "1.1.2", small Argon2 costs, their clock and
// the in-memory keychain under the account they choose.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/keychain_memory.h"
#include "platform/time.h"
#include "store/app_state.h"

namespace quorvel::test {

inline constexpr const char* kTestAppVersion = "1.1.2";
inline constexpr KdfParams kTestKdf{64, 1, 1};

inline AppInner test_app_inner(std::filesystem::path data_dir, std::shared_ptr<Clock> clock,
                               std::shared_ptr<MemoryKeychain> keychain, std::string account) {
  AppInner inner;
  inner.data_dir = std::move(data_dir);
  inner.app_version = kTestAppVersion;
  inner.clock = std::move(clock);
  inner.keychain = DataKeyKeychain{std::move(keychain), std::move(account)};
  inner.kdf = kTestKdf;
  return inner;
}

}  // namespace quorvel::test
