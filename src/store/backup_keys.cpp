/*
 * Reads the data folder's key file, then the backup's keys.json entry, and compares their slot
 * texts. Local read faults are passed on as they come, while a missing or unparseable entry in the
 * backup becomes a `validation` error.
 */
#include "store/backup_keys.h"

#include <string>

#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "store/key_file.h"

namespace quorvel {

Result<bool> compare_backup_keys(const std::filesystem::path& data_dir, const std::filesystem::path& backup_path) {
  const std::filesystem::path local_path = data_dir / data_names::kKeyFile;
  std::error_code ec;
  (void)std::filesystem::status(local_path, ec);
  // A missing keys.json sets ec too, so the answer is false before the archive is opened.
  if (ec) return false;
  QV_ASSIGN(KeyFile local, read_key_file(local_path));

  QV_ASSIGN(BackupZip archive, open_backup_archive(backup_path));
  QV_ASSIGN(std::optional<std::string> text,
            read_backup_entry_text(archive, data_names::kKeyFile, kBackupKeyFileLimit));
  if (!text) return AppError::validation("backup is incomplete");
  auto backup = parse_key_file(*text);
  if (!backup.ok()) return AppError::validation("backup is damaged");
  if (backup->recovery == local.recovery) return true;
  return backup->password == local.password;
}

}  // namespace quorvel
