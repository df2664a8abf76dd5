// The backups kept by the cloud service seen from this computer: the list with the figures of
// the cloud space, the fetch of one as the pending restore, the delete; and bringing this
// computer into the user's group: joining (share at once, or restore another computer's backup
// first) and sharing (automatic backups and sync switched on once the keys are known to match).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_listing.h"
#include "cloud/cloud_task.h"
#include "commands/app_commands.h"
#include "commands/frame.h"
#include "store/backup_archive.h"

namespace quorvel {

inline constexpr const char* kDownloadArchiveName = "download.quorvel";

// Joining's answer when another computer's backup, under another data key, is to be restored
// first: its members after "outcome":"restore".
struct JoinRestore {
  RestoreChoice choice;
  std::string device_name;
  std::string created_at;
};

inline constexpr Field<JoinRestore> kJoinRestoreFields[] = {
    field::record<&JoinRestore::choice, kRestoreChoiceFields>("choice"),
    field::text<&JoinRestore::device_name>("device_name"),
    field::text<&JoinRestore::created_at>("created_at"),
};

struct FetchedBackup {
  std::filesystem::path path;  // in the data folder's "cloud-restore" folder
  Manifest manifest;
};

// The backup that joining compares with: of the other computers' backups the one with the
// greatest `created_at` (byte order; the later one listed wins a tie). Nothing when there is none.
std::optional<size_t> choose_join_backup(const std::vector<CloudBackup>& backups);

// Downloads backup `id` as a cloud task (phase downloading), verifies it and moves it out of the
// cloud work folder into "cloud-restore", where later cloud tasks leave it; an earlier pending
// restore kept there is dropped first. On failure nothing of the download stays behind.
Result<FetchedBackup> download_backup_from_cloud(Application app, std::string id);

// Shares this computer: when another computer's backup is stored, it is fetched and its key file
// compared with this one, and a store with another data key is refused with `sync_other_data`;
// then `auto` and `sync` are switched on (a first sync pass starts). Answers the status.
Result<CloudStatus> share_this_computer(Application app);

// cloud_backups, cloud_backup_fetch, cloud_backup_delete, cloud_join, cloud_share.
void register_cloud_restore_commands(CommandRegistry& registry);

}  // namespace quorvel
