// The read requests of the cloud service: the change sets stored after a position, which
// attachment blobs it holds, and the stored backups with the figures of the user's cloud space;
// and the two device.json marks of the sync pass around them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "store/device_file.h"
#include "store/record_fields.h"

namespace quorvel {

struct SyncChange {
  std::string id;  // checked with check_backup_id
  int64_t seq = 0;
  std::string device_name;
  bool this_device = false;
  uint64_t size_bytes = 0;
  std::string url;  // checked with check_link
};

struct SyncChanges {
  std::vector<SyncChange> changes;
  int64_t last_seq = 0;
};

struct SyncBlob {
  std::string id;
  std::string name;
  uint64_t size_bytes = 0;
  std::string url;
};

struct CloudBackup {
  std::string id;  // not checked here: only where it is put into a path
  std::string device_name;
  bool this_device = false;
  std::string created_at;
  uint64_t size_bytes = 0;
};

inline constexpr Field<CloudBackup> kCloudBackupFields[] = {
    field::text<&CloudBackup::id>("id"),
    field::text<&CloudBackup::device_name>("device_name"),
    field::boolean<&CloudBackup::this_device>("this_device"),
    field::text<&CloudBackup::created_at>("created_at"),
    field::natural<&CloudBackup::size_bytes>("size_bytes"),
};

struct CloudBackups {
  std::vector<CloudBackup> backups;
  uint64_t used_bytes = 0;
  uint64_t quota_bytes = 0;
  uint64_t max_bytes = 0;
  uint32_t keep = 0;
};

// The list with the figures of the cloud space, as the service listed them.
inline constexpr Field<CloudBackups> kCloudBackupsFields[] = {
    field::records<&CloudBackups::backups, kCloudBackupFields>("backups"),
    field::natural<&CloudBackups::used_bytes>("used_bytes"),
    field::natural<&CloudBackups::quota_bytes>("quota_bytes"),
    field::natural<&CloudBackups::max_bytes>("max_bytes"),
    field::natural<&CloudBackups::keep>("keep"),
};

inline constexpr size_t kBlobLookupGroup = 500;

// Record readers of the three answers (also for the stand-in's tests).
Result<SyncChanges> read_sync_changes(const Json& answer);
Result<std::vector<SyncBlob>> read_sync_blobs(const Json& answer);
Result<CloudBackups> read_cloud_backups(const Json& answer);

// GET /v1/sync/changes?after=N: one page; every entry's link and id are checked, the first
// refusal fails the page.
Result<SyncChanges> list_sync_changes(Runtime& rt, const CloudServiceClient& client, std::string token, int64_t after);

// POST /v1/sync/blobs/lookup once per group of 500 names, one after the other; no request for no
// names. Any failure fails the whole lookup.
Result<std::vector<SyncBlob>> lookup_sync_blobs(Runtime& rt, const CloudServiceClient& client, std::string token,
                                                std::vector<std::string> names);

// GET /v1/backups.
Result<CloudBackups> list_cloud_backups(Runtime& rt, const CloudServiceClient& client, std::string token);

// Sets sync_full_pushed in device.json. `not_found` "device" when the file holds no device.
// The caller holds the AppState lock.
Result<Device> mark_full_pushed(const std::filesystem::path& data_dir);

// After a change set went up: sync_full_pushed true, and the cursor moves to `seq` only when it
// is the cursor + 1. `not_found` "device" when the file holds no device.
Result<Device> record_pushed_change_set(const std::filesystem::path& data_dir, std::optional<int64_t> seq);

}  // namespace quorvel
