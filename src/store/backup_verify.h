// Reading a backup archive: opening it, checking it entry by entry against its manifest, and
// streaming an entry out while hashing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/error.h"
#include "store/backup_archive.h"

typedef struct zip zip_t;

namespace quorvel {

inline constexpr size_t kManifestReadLimit = 10000000;

// An archive opened for reading; closed when dropped.
class BackupZip {
 public:
  explicit BackupZip(zip_t* z) : z_(z) {}
  BackupZip(BackupZip&& o) noexcept : z_(o.z_) { o.z_ = nullptr; }
  BackupZip& operator=(BackupZip&&) = delete;
  BackupZip(const BackupZip&) = delete;
  BackupZip& operator=(const BackupZip&) = delete;
  ~BackupZip();
  zip_t* get() const { return z_; }
  uint64_t entry_count() const;
  // The index of the entry with exactly this name (case matters), if any.
  std::optional<uint64_t> locate(const std::string& name) const;

 private:
  zip_t* z_;
};

// `io` when the file cannot be opened; `validation` "not an Quorvel backup" when it is not a
// readable ZIP archive.
Result<BackupZip> open_backup_archive(const std::filesystem::path& path);

// Reads an entry to its end in pieces of at most 256 KiB, handing each to `sink` (which may
// fail); the CRC-32 check at the end included. Answers {size, BLAKE3 lowercase hex}.
// Read failures and CRC faults are `io`. An entry that grows past `max_size` stops there with
// `validation` "backup is damaged", before the piece beyond it reaches the sink.
struct StreamedEntry {
  uint64_t size = 0;
  std::string blake3;
};
using PieceSink = std::function<Status(std::span<const uint8_t>)>;
Result<StreamedEntry> stream_backup_entry(const BackupZip& zip, uint64_t index, const std::string& name,
                                          uint64_t max_size, const PieceSink& sink = {});

// The first `limit` bytes of the entry `name` (all of a smaller one); nothing when the archive
// has no such entry. Read failures are `io`.
Result<std::optional<std::string>> read_backup_entry_text(const BackupZip& zip, const std::string& name, size_t limit);

// Every check of the archive against its manifest; reads only the file, holds no lock.
Result<Manifest> verify_backup_archive(const std::filesystem::path& path);

}  // namespace quorvel
