// Small helpers shared by the benchmark programs.
#pragma once

#include <chrono>
#include <algorithm>
#include <cstdio>

#include <array>
#include <filesystem>

#include "platform/error.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/sync_triggers.h"

namespace quorvel::bench {

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The fastest of `rounds` runs of `f`, in milliseconds.
template <typename F>
double best_ms(int rounds, F f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Steps a bound statement to its end, reading every column of every row; gives the row count.
inline Result<size_t> step_every_column(Statement& st) {
  size_t rows = 0;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    for (int c = 0; c < st.column_count(); ++c) (void)st.value(c);
    ++rows;
  }
  return rows;
}

// A migrated store in `dir` with the change-tracking triggers, under a key it fills in.
inline Result<Database> open_tracked_store(const std::filesystem::path& dir, std::array<uint8_t, 32>& key) {
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + 1);
  QV_ASSIGN(Database db, open_database((dir / "quorvel.db").string(), key));
  QV_TRY(migrate_database(db, key, dir / "backups", "1.1.2"));
  QV_TRY(install_sync_triggers(db));
  return db;
}

// Prints what failed and gives the program's exit code.
inline int fail(const char* what, const AppError& e) {
  std::fprintf(stderr, "%s: %s\n", what, describe(e).c_str());
  return 1;
}

}  // namespace quorvel::bench
