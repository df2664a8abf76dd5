// The database copy of `backup_now` (the engine's page copy in slices of the store lock, then the
// check of the copy) against `sqlite3 .backup` of plain databases holding the same rows, made by
// the sqlite3 shell: one with the store's page layout (80 reserved bytes a page, so the same pages:
// the goal's peer) and one with SQLite's default layout (fewer pages: three 1,000-byte rows fit in
// a page of the store, four in a default one). The store holds 200 MiB of rows (the first argument
// sets the MiB). Prints the times and ratios (goal at most 2), and how long one slice holds the
// lock at most.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/bench_state.h"
#include "platform/db_codec.h"
#include "store/app_state.h"
#include "store/db_copies.h"
#include "store/store_setup.h"
#include "support/temp_dir.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// Rows of 1,000 bytes of varied text, with an index, as a store's tables hold them.
std::string filler_sql(long rows) {
  return fmt::format(
      "CREATE TABLE filler(id INTEGER PRIMARY KEY, k TEXT, x TEXT); "
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < {}) "
      "INSERT INTO filler SELECT i, printf('key-%08d', (i * 7919) % 1000003), printf('%.990c%d', char(65 + i % 26), i) "
      "FROM c; CREATE INDEX filler_k ON filler(k);",
      rows);
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 200;
  const long rows = mib * 1024;
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  auto set_up = bench::make_bench_state(dir);
  if (!set_up.ok()) return bench::fail("set-up", set_up.error());
  AppStateHandle state = *set_up;
  {
    auto g = state->lock();
    if (auto s = g->unlocked->db.exec(filler_sql(rows)); !s.ok()) return bench::fail("fill", s.error());
  }
  const fs::path plain = tmp.path() / "plain.db", same_pages = tmp.path() / "plain-reserve.db";
  const std::string make_plain = fmt::format("sqlite3 '{}' \"{}\"", plain.string(), filler_sql(rows));
  const std::string make_same_pages = fmt::format("sqlite3 '{}' '.filectrl reserve_bytes {}' \"{}\"",
                                                  same_pages.string(), kDbReservedBytes, filler_sql(rows)) +
                                      " > /dev/null";
  if (std::system(make_plain.c_str()) != 0 || std::system(make_same_pages.c_str()) != 0) {
    std::fprintf(stderr, "sqlite3 not found or failed\n");
    return 1;
  }

  std::fprintf(stdout, "store: %.0f MiB encrypted; plain peers: %.0f MiB with the same pages, %.0f MiB default\n",
               fs::file_size(dir / "quorvel.db") / 1048576.0, fs::file_size(same_pages) / 1048576.0,
               fs::file_size(plain) / 1048576.0);
  double longest_hold = 0;
  StoreCopyOptions o;
  auto last = std::chrono::steady_clock::now();
  o.between_slices = [&] {
    const auto now = std::chrono::steady_clock::now();
    longest_hold = std::max(longest_hold, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  };
  fs::path made;
  const double ours = bench::best_ms(3, [&] {
    last = std::chrono::steady_clock::now();
    auto copy = copy_store_database(*state, dir / "backups", kManualCopyPrefix, o);
    if (!copy.ok()) std::fprintf(stderr, "copy: %s\n", describe(copy.error()).c_str());
    else made = *copy;
  });
  // The part of it that is the check: opening the copy and its quick_check.
  const double check = bench::best_ms(3, [&] {
    auto g = state->lock();
    auto db = open_database(made.string(), g->unlocked->key.span());
    if (db.ok()) (void)run_quick_check(*db);
  });
  const fs::path out = tmp.path() / "plain-copy.db";
  auto backup_ms = [&](const fs::path& from) {
    return bench::best_ms(3, [&] {
      fs::remove(out);
      const std::string cmd = fmt::format("sqlite3 '{}' \".backup '{}'\"", from.string(), out.string());
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 .backup failed\n");
    });
  };
  const double peer = backup_ms(same_pages);
  const double peer_default = backup_ms(plain);
  std::printf(
      "database copy (backup_now): %.0f ms (of which the check of the copy %.0f ms), the lock held at most "
      "%.0f ms at a time\n",
      ours, check, longest_hold);
  std::printf("sqlite3 .backup of the plain peer with the same pages: %.0f ms\nratio: %.2f (goal at most 2)\n", peer,
              ours / peer);
  std::printf("sqlite3 .backup of the plain peer of the default layout: %.0f ms, ratio %.2f\n", peer_default,
              ours / peer_default);
  return 0;
}
