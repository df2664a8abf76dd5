/*
 * Opens a backup ZIP read-only and proves it against its own manifest before anything relies on
 * it. Verification reads the manifest text, checks the header and the list of names, then streams
 * each listed entry through the hasher and compares size and digest. The two readers share one
 * BackupZip handle, which has to outlive the entry files opened from it. Faults of content are
 * `validation` errors, faults of reading are `io`.
 */
#include "store/backup_verify.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <set>
#include <vector>

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "store/data_dir.h"
#include "store/migrations.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotABackup = "not an Quorvel backup";

// An open entry.
using ZipEntryFile = Handle<zip_file_t*, zip_fclose>;

}  // namespace

BackupZip::~BackupZip() {
  // Discarding closes the archive without writing anything back. The pointer is null after a move,
  // so the handle is freed once.
  if (z_) zip_discard(z_);
}

uint64_t BackupZip::entry_count() const {
  zip_int64_t n = zip_get_num_entries(z_, 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::optional<uint64_t> BackupZip::locate(const std::string& name) const {
  zip_int64_t i = zip_name_locate(z_, name.c_str(), 0);
  if (i < 0) return std::nullopt;
  return static_cast<uint64_t>(i);
}

Result<BackupZip> open_backup_archive(const fs::path& path) {
  // Only a regular file: a FIFO would block the read and a device would never end.
  QV_ASSIGN(UniqueFd fd, open_regular_file(path));
  int err = 0;
  // On failure libzip leaves the descriptor with the caller and `fd` closes it on return; on
  // success it must be released, or it would be closed twice.
  zip_t* z = zip_fdopen(fd.get(), ZIP_RDONLY, &err);
  if (!z) return AppError::validation(kNotABackup);
  (void)fd.release();  // the archive owns the descriptor once open
  return BackupZip(z);
}

Result<StreamedEntry> stream_backup_entry(const BackupZip& zip, uint64_t index, const std::string& name,
                                          uint64_t max_size, const PieceSink& sink) {
  ZipEntryFile f(zip_fopen_index(zip.get(), index, 0));
  if (!f.get()) return AppError::io("open entry " + name + ": " + zip_strerror(zip.get()));
  std::vector<uint8_t> buf(kBackupPieceBytes);
  Blake3Hasher hasher;
  StreamedEntry out;
  // The loop has to run until a read answers 0, because libzip compares the CRC at the end of the
  // data. An empty entry leaves size 0 and the hash of no input.
  for (;;) {
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return AppError::io("read entry " + name + ": " + zip_file_strerror(f.get()));
    if (n == 0) break;
    std::span<const uint8_t> piece(buf.data(), static_cast<size_t>(n));
    // The subtraction cannot wrap, since out.size never passes max_size. With max_size 300000 and
    // 262144 bytes taken, 37856 remain, and a piece of 37857 is refused.
    if (piece.size() > max_size - out.size) return AppError::validation("backup is damaged");
    hasher.update(piece);
    out.size += piece.size();
    // The sink gets bytes before the whole entry has been hashed, so its output counts only once
    // the caller has compared the returned size and hash. The piece points into `buf` and is
    // overwritten by the next read.
    if (sink) QV_TRY(sink(piece));
  }
  out.blake3 = hex_encode(hasher.finalize());
  return out;
}

Result<std::optional<std::string>> read_backup_entry_text(const BackupZip& zip, const std::string& name, size_t limit) {
  auto index = zip.locate(name);
  if (!index) return std::optional<std::string>();
  ZipEntryFile f(zip_fopen_index(zip.get(), *index, 0));
  if (!f.get()) return AppError::io("open entry " + name + ": " + zip_strerror(zip.get()));
  std::string text;
  std::vector<char> buf(65536);
  while (text.size() < limit) {
    // The last read is shortened to what the limit leaves: with a limit of 100000 the reads ask
    // for at most 65536 and then 34464. A longer entry is cut there without an error.
    size_t want = std::min(buf.size(), limit - text.size());
    zip_int64_t n = zip_fread(f.get(), buf.data(), want);
    if (n < 0) return AppError::io("read entry " + name + ": " + zip_file_strerror(f.get()));
    if (n == 0) break;
    text.append(buf.data(), static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Result<Manifest> verify_backup_archive(const fs::path& path) {
  QV_ASSIGN(BackupZip zip, open_backup_archive(path));
  QV_ASSIGN(std::optional<std::string> text, read_backup_entry_text(zip, kManifestName, kManifestReadLimit));
  if (!text) return AppError::validation(kNotABackup);
  QV_ASSIGN(Manifest m, parse_manifest(*text));

  if (m.format != kBackupFormat || m.version != kBackupFormatVersion)
    return AppError::validation("unsupported backup format");
  if (m.schema_version > kLatestSchemaVersion)
    return AppError::database_newer_than_app(m.schema_version, kLatestSchemaVersion);
  auto listed = [&](const char* name) {
    for (const Entry& e : m.files)
      if (e.path == name) return true;
    return false;
  };
  // The database and the key file are required; config.json and vault files may be absent from the
  // list.
  if (!listed(data_names::kDatabase) || !listed(data_names::kKeyFile))
    return AppError::validation("backup is incomplete");
  // The extra one is the manifest itself, so three listed files need four entries. Together with
  // the loop's checks that names are distinct and present, equal counts leave no room for an
  // unlisted entry.
  if (zip.entry_count() != m.files.size() + 1) return AppError::validation("backup contains unexpected files");

  // A path named twice, or twice in different letter case (one file on a case-insensitive
  // disk), would let two entries land on one file when extracted.
  std::set<std::string> seen;
  for (const Entry& e : m.files) {
    if (!is_backup_entry_name(e.path)) return AppError::validation("backup contains unexpected files");
    if (!seen.insert(ascii_lower(e.path)).second) return AppError::validation("backup contains unexpected files");
    auto idx = zip.locate(e.path);
    if (!idx) return AppError::validation("backup is incomplete");
    // The declared size is also the reading limit, so an entry that unpacks to more stops early. A
    // shorter one is caught by the size comparison below. Without a sink the bytes are only
    // hashed.
    QV_ASSIGN(StreamedEntry got, stream_backup_entry(zip, *idx, e.path, e.size));
    if (got.size != e.size || got.blake3 != e.blake3) return AppError::validation("backup is damaged");
  }
  return m;
}

}  // namespace quorvel
