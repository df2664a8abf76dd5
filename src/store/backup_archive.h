// The backup archive: a ZIP of stored entries (quorvel.db, keys.json, config.json, the sealed vault
// files, manifest.json last). Made in two phases: a snapshot under the AppState lock and the
// writing outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "store/app_state.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr const char* kBackupFormat = "quorvel-backup";
inline constexpr uint32_t kBackupFormatVersion = 1;
inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kBackupExtension = "quorvel";
inline constexpr const char* kBackupPartExtension = "quorvel-part";
inline constexpr size_t kBackupPieceBytes = 262144;

// One archived file, members in this order.
struct Entry {
  std::string path;
  uint64_t size = 0;
  std::string blake3;  // 64 lowercase hex digits
  bool operator==(const Entry&) const = default;
};

// The content of manifest.json, members in this order.
struct Manifest {
  std::string format = kBackupFormat;
  uint32_t version = kBackupFormatVersion;
  std::string app_version;
  uint32_t schema_version = 0;
  std::string created_at;
  std::string firm_name;
  int64_t attachments = 0;
  std::vector<Entry> files;
  std::optional<int64_t> sync_cursor;  // left out of the text when absent
  bool operator==(const Manifest&) const = default;
};

struct BackupSummary {
  std::string created_at;
  std::string app_version;
  uint32_t schema_version = 0;
  std::string firm_name;
  int64_t attachments = 0;
  uint64_t total_size = 0;
  bool operator==(const BackupSummary&) const = default;
};

inline constexpr Field<BackupSummary> kBackupSummaryFields[] = {
    field::text<&BackupSummary::created_at>("created_at"),
    field::text<&BackupSummary::app_version>("app_version"),
    field::natural<&BackupSummary::schema_version>("schema_version"),
    field::text<&BackupSummary::firm_name>("firm_name"),
    field::integer<&BackupSummary::attachments>("attachments"),
    field::natural<&BackupSummary::total_size>("total_size"),
};

// One file to archive. `contents` holds a small file read under the lock (keys.json,
// config.json); otherwise the file at `source` is read while the archive is written.
struct SnapshotFile {
  std::string name;
  std::filesystem::path source;
  std::optional<std::string> contents;
};

// The snapshot phase's result. Move-only; releasing it removes its staging folder.
class BackupSnapshot {
 public:
  BackupSnapshot(Manifest manifest, std::filesystem::path staging, std::vector<SnapshotFile> files)
      : manifest_(std::move(manifest)), staging_(std::move(staging)), files_(std::move(files)) {}
  BackupSnapshot(BackupSnapshot&& o) noexcept;
  BackupSnapshot& operator=(BackupSnapshot&&) = delete;
  BackupSnapshot(const BackupSnapshot&) = delete;
  BackupSnapshot& operator=(const BackupSnapshot&) = delete;
  ~BackupSnapshot() { release(); }

  const Manifest& manifest() const { return manifest_; }
  Manifest& manifest() { return manifest_; }
  const std::filesystem::path& staging_dir() const { return staging_; }
  const std::vector<SnapshotFile>& files() const { return files_; }
  // Removes the staging folder (failures ignored); idempotent.
  void release();

 private:
  Manifest manifest_;
  std::filesystem::path staging_;
  std::vector<SnapshotFile> files_;
};

// The allowed entry names: quorvel.db, keys.json, config.json, vault/XX/XX + 30 hex digits.
bool is_backup_entry_name(std::string_view name);

// The manifest's pretty JSON text (sync_cursor left out when absent).
std::string manifest_text(const Manifest& manifest);
// Strict reading: the nine members in any order, unknown ones skipped, no repeats, exact integer
// widths, sync_cursor absent or null. Any fault: `validation` "not an Quorvel backup".
Result<Manifest> parse_manifest(std::string_view text);

BackupSummary summarize_backup(const Manifest& manifest);

// The destination with its extension replaced by (or, without one, given) "quorvel-part".
std::filesystem::path backup_part_path(const std::filesystem::path& destination);

// The file in a snapshot's staging folder that names the part file being written, so that a
// start after a killed write finds what it left beside the destination.
inline constexpr const char* kBackupWritesTo = "writes-to";
// Removes the part file a staging folder's record names and the archive library's temporaries
// beside it (the part's name, a dot and six characters). Failures are ignored.
void remove_unfinished_backup_write(const std::filesystem::path& staging);

// Creates `parent`/`prefix`+local stamp, or with "-1", "-2" ... appended when that name is
// taken, so that two callers in the same second never share a folder. `io` on failure.
Result<std::filesystem::path> create_stamped_folder(const std::filesystem::path& parent, std::string_view prefix);

// Copies the database into a new staging folder in slices of the lock (`copy_store_database`);
// under the lock of its last slice reads keys.json and config.json, lists the vault files and
// fills the manifest header, so that all of them are of one store.
Result<BackupSnapshot> prepare_backup_snapshot(AppState& state);
// Without the lock: streams every listed file into the part file while hashing it, adds the
// manifest last, syncs and renames to `destination`. Releases the snapshot.
Result<BackupSummary> write_backup_archive(BackupSnapshot snapshot, const std::filesystem::path& destination);
// Both phases; the lock is never held for the whole copy.
Result<BackupSummary> backup_to_path(AppState& state, const std::filesystem::path& destination);

}  // namespace quorvel
