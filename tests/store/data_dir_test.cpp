/*
 * Pins down when a data folder counts as set up: keys.json and quorvel.db must both exist, and an
 * empty database file is enough.
 */
#include "store/data_dir.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, SetUpNeedsBothFiles) {
  test::TempDir dir;
  EXPECT_FALSE(is_set_up(dir / "missing"));
  // Asking about a folder must not create it as a side effect.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  std::ofstream(dir / "keys.json") << "{}";
  EXPECT_FALSE(is_set_up(dir.path()));
  fs::remove(dir / "keys.json");
  std::ofstream(dir / "quorvel.db") << "";
  EXPECT_FALSE(is_set_up(dir.path()));
  fs::create_directory(dir / "keys.json");  // a folder of that name counts
  EXPECT_TRUE(is_set_up(dir.path()));
  fs::remove(dir / "quorvel.db");
  fs::create_symlink(dir / "gone", dir / "quorvel.db");  // a broken link does not
  EXPECT_FALSE(is_set_up(dir.path()));
}

}  // namespace
}  // namespace quorvel
