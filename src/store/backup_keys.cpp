#include "store/backup_keys.h"

#include <zip.h>

#include <memory>
#include <string>

#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "store/key_file.h"

namespace quorvel {

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

Result<bool> compare_backup_keys(const std::filesystem::path& data_dir, const std::filesystem::path& backup_path) {
  const std::filesystem::path local_path = data_dir / data_names::kKeyFile;
  std::error_code ec;
  (void)std::filesystem::status(local_path, ec);
  if (ec) return false;
  QV_ASSIGN(KeyFile local, read_key_file(local_path));

  QV_ASSIGN(BackupZip archive, open_backup_archive(backup_path));
  zip_int64_t index = zip_name_locate(archive.get(), data_names::kKeyFile, ZIP_FL_ENC_RAW);
  if (index < 0) return AppError::validation("backup is incomplete");
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
  if (!entry) return AppError::io(zip_strerror(archive.get()));
  std::string text;
  char buf[65536];
  while (text.size() < kBackupKeyFileLimit) {
    zip_uint64_t want = std::min<zip_uint64_t>(sizeof buf, kBackupKeyFileLimit - text.size());
    zip_int64_t n = zip_fread(entry.get(), buf, want);
    if (n < 0) return AppError::io(zip_file_strerror(entry.get()));
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  auto backup = parse_key_file(text);
  if (!backup.ok()) return AppError::validation("backup is damaged");
  if (backup->recovery == local.recovery) return true;
  return backup->password == local.password;
}

}  // namespace quorvel
