// A set-up store in `dir` for the benchmarks that run on the application state: the in-memory
// keychain and small Argon2 costs.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/keychain_memory.h"
#include "store/app_state.h"
#include "store/store_setup.h"

namespace quorvel::bench {

inline Result<AppStateHandle> make_bench_state(const std::filesystem::path& dir) {
  AppInner inner;
  inner.data_dir = dir;
  inner.app_version = "1.1.2";
  inner.clock = std::make_shared<SystemClock>();
  inner.keychain = DataKeyKeychain{std::make_shared<MemoryKeychain>(), keychain_account_name(dir)};
  inner.kdf = KdfParams{64, 1, 1};
  auto state = AppState::make(std::move(inner));
  auto g = state->lock();
  auto key = create_vault(*g, {"Bench", "bench@example.com", "Bench", "B-1"}, "benchmark password", Locale::es);
  if (!key.ok()) return std::move(key).error();
  return state;
}

}  // namespace quorvel::bench
