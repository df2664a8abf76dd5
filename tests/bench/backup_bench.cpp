// Writing a backup of a store with 1 GiB of attachment files against `zip -0` of the same files.
// Usage: qv_backup_bench [MiB]   (default 1024)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/bench_state.h"
#include "platform/random.h"
#include "store/app_state.h"
#include "store/backup_archive.h"
#include "store/store_setup.h"
#include "support/temp_dir.h"

using namespace quorvel;
namespace fs = std::filesystem;

// Adds files of random bytes to the vault of a prepared store, then times backup_to_path and,
// after it, an external zip that stores the same data without compression. The zip and sync
// programs are run through the shell. Making the files and flushing them come before the first
// clock reading.
int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  test::TempDir tmp;
  const fs::path dir = tmp.path() / "data";
  auto made = bench::make_bench_state(dir);
  if (!made.ok()) return bench::fail("set-up", made.error());
  AppStateHandle state = *made;
  // Files of 8 MiB of random bytes (incompressible, as sealed files are).
  const uint64_t file_mib = 8;
  auto rnd = random_bytes(1 << 20);
  if (!rnd.ok()) return 1;
  // The size is rounded up to whole files: 20 MiB makes three files, 24 MiB in all.
  for (uint64_t i = 0; i * file_mib < mib; ++i) {
    char name[33];
    // "ab" and 30 hex digits make 32 characters, and the array's 33rd byte is for the terminator.
    // The folder is named after the first two characters.
    std::snprintf(name, sizeof name, "ab%030llx", static_cast<unsigned long long>(i));
    const std::string n(name);
    fs::create_directories(dir / "vault" / "ab");
    std::ofstream out(dir / "vault" / "ab" / n, std::ios::binary);
    // Eight writes of the 1 MiB buffer make one file, with a single byte altered before each write
    // so that the buffer need not be filled again.
    for (uint64_t k = 0; k < file_mib; ++k) {
      (*rnd)[k % rnd->size()] ^= static_cast<uint8_t>(i + 1);
      out.write(reinterpret_cast<const char*>(rnd->data()), static_cast<std::streamsize>(rnd->size()));
    }
  }
  if (std::system("sync") != 0) std::fprintf(stderr, "sync failed\n");

  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto s = backup_to_path(*state, tmp.path() / "bench.quorvel");
  auto t1 = clock::now();
  if (!s.ok()) {
    std::fprintf(stderr, "backup: %s\n", describe(s.error()).c_str());
    return 1;
  }
  // Changing into the data folder first keeps the names in the zip relative, and the single quotes
  // let the paths contain spaces.
  const std::string cmd = "cd '" + dir.string() + "' && zip -0 -q -r '" + (tmp.path() / "bench.zip").string() +
                          "' quorvel.db keys.json config.json vault";
  auto t2 = clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "zip -0 failed\n");
    return 1;
  }
  auto t3 = clock::now();
  const double ours = std::chrono::duration<double>(t1 - t0).count();
  const double zip0 = std::chrono::duration<double>(t3 - t2).count();
  std::printf("attachments: %llu MiB, archive %llu bytes\n", static_cast<unsigned long long>(mib),
              static_cast<unsigned long long>(fs::file_size(tmp.path() / "bench.quorvel")));
  std::printf("backup_to_path: %.3f s\nzip -0:         %.3f s\nratio backup/zip -0: %.2f\n", ours, zip0, ours / zip0);
  return 0;
}
