/*
 * Sweeps the data folder in five passes: temporary siblings of fixed-name files, staging and
 * set-aside folders at the top level, copy parts among the backups, everything under `tmp`, and
 * `.part` files at any depth of the vault. Each listing starts with a fresh result in `ec`, so a
 * missing folder ends only its own pass.
 */
#include "store/leftovers.h"

#include <string>
#include <string_view>

#include "platform/files.h"
#include "store/backup_archive.h"
#include "store/data_dir.h"
#include "store/db_copies.h"
#include "store/restore.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

bool starts_with(const fs::path& p, std::string_view prefix) { return p.filename().string().starts_with(prefix); }
bool ends_with(const fs::path& p, std::string_view suffix) { return p.filename().string().ends_with(suffix); }

}  // namespace

void remove_interrupted_leftovers(const fs::path& data_dir) {
  std::error_code ec;
  for (const char* name :
       {data_names::kKeyFile, data_names::kConfig, data_names::kDevice, data_names::kLastActive, kRestoreJournalName})
    fs::remove(temp_sibling(data_dir / name), ec);

  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, which the loop condition tests: a failed removal must not end the
    // listing.
    std::error_code e2;
    if (starts_with(it->path(), data_names::kBackupStagingPrefix)) {
      remove_unfinished_backup_write(it->path());
      remove_tree_quietly(it->path());
    }
    // Only an empty one: a set-aside folder with anything in it holds the earlier store.
    else if (starts_with(it->path(), data_names::kPreviousPrefix) && it->is_directory(e2))
      fs::remove(it->path(), e2);
  }

  for (fs::directory_iterator it(data_dir / data_names::kBackups, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    // SQLite puts a rollback journal beside the database it writes, so an interrupted copy can
    // leave two files.
    if (ends_with(it->path(), kCopyPartSuffix) || ends_with(it->path(), std::string(kCopyPartSuffix) + "-journal"))
      fs::remove(it->path(), e2);
  }

  // Download folders of calls that never ended; `tmp` itself stays.
  for (fs::directory_iterator it(data_dir / data_names::kTmp, ec), end; !ec && it != end; it.increment(ec))
    remove_tree_quietly(it->path());

  for (fs::recursive_directory_iterator it(data_dir / data_names::kVault, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code e2;
    // A folder whose name ends in `.part` is left alone.
    if (ends_with(it->path(), ".part") && it->is_regular_file(e2)) fs::remove(it->path(), e2);
  }
}

}  // namespace quorvel
