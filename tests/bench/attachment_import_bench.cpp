// Importing files as attachments (checks, sealing, recording with de-duplication) against the raw
// sealing of the same files with encrypt_into_vault, one run each (not a CTest test). Sealing syncs
// each file, so on a real device both figures include its writes.
//   qv_attachment_import_bench [MiB] [files]   (default 1024 MiB in 16 files)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/bench.h"
#include "core/archives/archives.h"
#include "core/attachments/attachments.h"
#include "platform/random.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace quorvel;
using bench::fail;
using bench::seconds_since;

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 1024;
  const size_t count = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 16;
  const size_t each = (mib << 20) / count;
  test::TempDir dir;
  std::vector<std::filesystem::path> paths;
  std::vector<uint8_t> piece(each);
  for (size_t i = 0; i < count; ++i) {
    if (!fill_random(piece).ok()) return 1;
    paths.push_back(dir / ("file-" + std::to_string(i) + ".bin"));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(each));
  }

  // Each timed part starts with nothing left for the device to write, so that the second is not
  // slowed down by the first one's writes.
  ::sync();
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& p : paths) {
    auto sealed = encrypt_into_vault(dir / "raw-vault", p);
    if (!sealed.ok()) return fail("seal", sealed.error());
  }
  const double raw_s = seconds_since(t0);

  SecretBytes key(32);
  if (!fill_random(key.span()).ok()) return 1;
  auto db = open_database((dir / "quorvel.db").string(), key.span());
  if (!db.ok()) return fail("open", db.error());
  if (auto m = migrate_database(*db, key.span(), dir / "backups", "1.1.2"); !m.ok()) return fail("migrate", m.error());
  SystemClock clock;
  StoreContext ctx{&*db, &clock, std::nullopt};
  auto archive =
      insert_archive(ctx, ArchiveInput{ArchiveKind::person, "Bench", std::nullopt, std::nullopt, std::nullopt});
  if (!archive.ok()) return fail("archive", archive.error());
  const std::string archive_id = archive->archive.id;
  if (auto st = db->execute("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s', ?1, "
                            "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                            archive_id);
      !st.ok())
    return fail("session", st.error());
  ctx.open_session = "s";

  ::sync();
  t0 = std::chrono::steady_clock::now();
  auto prepared = prepare_import(ctx, dir / "vault", key.span(), archive_id, std::nullopt);
  if (!prepared.ok()) return fail("prepare", prepared.error());
  auto files = seal_files(*prepared, paths);
  if (!files.ok()) return fail("seal files", files.error());
  auto recorded = record_attachments(ctx, *prepared, std::move(files).value());
  if (!recorded.ok()) return fail("record", recorded.error());
  const double import_s = seconds_since(t0);

  std::printf(
      "import %zu MiB in %zu files: %.3f s (%.0f MiB/s); raw sealing with encrypt_into_vault: %.3f s (%.0f MiB/s)\n",
      mib, count, import_s, mib / import_s, raw_s, mib / raw_s);
  std::printf("import / raw sealing ratio: %.2f\n", import_s / raw_s);
  return 0;
}
