// Exporting one archive with large attachments to a folder, while another thread keeps taking the
// application lock as a command would: the export's time and throughput, the longest wait for the
// lock during it, and how far the resident memory rises during it (not a CTest test).
//   qv_archive_export_bench [MiB] [files]   (default 512 MiB in 8 files)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "bench/peak_memory.h"
#include "core/archives/archives.h"
#include "core/attachments/attachments.h"
#include "core/export/archive_export.h"
#include "platform/keychain_memory.h"
#include "platform/random.h"
#include "store/data_dir.h"
#include "store/store_setup.h"
#include "support/temp_dir.h"

using namespace quorvel;
using bench::fail;
using bench::peak_rss_kib;
using bench::reset_peak_rss;
using bench::seconds_since;

// Builds a vault holding one archive with random attachments, then exports it on the main thread
// while a second thread repeatedly takes and drops the application lock. Set-up happens under a
// single lock guard and outside the timing. The prober's results are plain variables, so they may
// be read only after the thread is joined.
int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 512;
  const size_t count = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 8;
  // The default is (512 << 20) / 8 = 67,108,864 bytes, or 64 MiB per file. Integer division drops
  // any remainder.
  const size_t each = (mib << 20) / count;
  test::TempDir dir;

  AppInner inner;
  inner.data_dir = dir / "data";
  inner.app_version = "1.1.2";
  inner.clock = std::make_shared<SystemClock>();
  inner.keychain = DataKeyKeychain{std::make_shared<MemoryKeychain>(), "data-key-bench"};
  inner.kdf = KdfParams{64, 1, 1};
  AppStateHandle state = AppState::make(std::move(inner));
  std::string archive_id;
  {
    // This guard holds the lock for the whole of the set-up and releases it at the end of the
    // block, before the prober and the export start.
    auto s = state->lock();
    auto key = create_vault(*s, ProfileInput{"Bench", "bench@example.com", "Bench", "1"}, "bench password", Locale::es);
    if (!key.ok()) return fail("set up", key.error());
    StoreContext ctx{&s->unlocked->db, s->clock.get(), std::nullopt};
    auto archive =
        insert_archive(ctx, ArchiveInput{ArchiveKind::person, "Bench", std::nullopt, std::nullopt, std::nullopt});
    if (!archive.ok()) return fail("archive", archive.error());
    archive_id = archive->archive.id;
    if (auto st = s->unlocked->db.execute("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
                                          "('s', ?1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                                          archive_id);
        !st.ok())
      return fail("session", st.error());
    // Must be the id of the session row inserted just above, since the attachments are recorded
    // through this context.
    ctx.open_session = "s";
    std::vector<std::filesystem::path> paths;
    std::vector<uint8_t> piece(each);
    for (size_t i = 0; i < count; ++i) {
      // Fresh random bytes give each file different contents. Recording de-duplicates, so
      // identical files would not stand for separate attachments.
      if (!fill_random(piece).ok()) return 1;
      paths.push_back(dir / ("file-" + std::to_string(i) + ".bin"));
      // The stream is a temporary that closes at the end of the statement, so the file is complete
      // before it is sealed.
      std::ofstream(paths.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(each));
    }
    auto prepared =
        prepare_import(ctx, s->data_dir / data_names::kVault, s->unlocked->key.span(), archive_id, std::nullopt);
    if (!prepared.ok()) return fail("prepare", prepared.error());
    // Sealing works from the prepared import, and recording needs both that and the sealed files,
    // which are moved into it; the three steps cannot change places.
    auto sealed = seal_files(*prepared, paths);
    if (!sealed.ok()) return fail("seal", sealed.error());
    auto recorded = record_attachments(ctx, *prepared, std::move(sealed).value());
    if (!recorded.ok()) return fail("record", recorded.error());
    for (const auto& p : paths) std::filesystem::remove(p);
  }

  // A command's turn at the lock, over and over while the export runs.
  std::atomic<bool> done{false};
  // Neither this nor turns is atomic: the prober alone writes them while it runs, and join makes
  // its last values visible to the main thread.
  double longest_wait_ms = 0;
  size_t turns = 0;
  std::thread prober([&] {
    while (!done.load()) {
      auto t0 = std::chrono::steady_clock::now();
      { auto guard = state->lock(); }
      longest_wait_ms = std::max(longest_wait_ms, seconds_since(t0) * 1000);
      ++turns;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // The peak is reset first so that the memory used in set-up, such as the buffer of one whole
  // file, does not hide growth during the export.
  reset_peak_rss();
  const long rss_before = peak_rss_kib();
  auto t0 = std::chrono::steady_clock::now();
  auto exported =
      run_archive_export(*state, {archive_id}, dir / "out", "es",
                         ArchiveExportHooks{[](const ResearchItem&, bool) { return std::string(); }, {}, {}});
  const double export_s = seconds_since(t0);
  // The prober is stopped and joined before the export's result is checked, because returning
  // while the thread is still joinable would end the program through std::terminate.
  done = true;
  prober.join();
  if (!exported.ok()) return fail("export", exported.error());
  const long rss_after = peak_rss_kib();

  std::printf("archive export of %zu MiB in %zu attachments\n", mib, count);
  std::printf("  export             %8.3f s  %8.1f MiB/s\n", export_s, static_cast<double>(mib) / export_s);
  std::printf("  longest lock wait  %8.3f ms over %zu turns\n", longest_wait_ms, turns);
  std::printf("  peak RSS growth    %8.1f MiB during the export (each file %.1f MiB)\n",
              static_cast<double>(rss_after - rss_before) / 1024, static_cast<double>(each) / (1 << 20));
  return 0;
}
