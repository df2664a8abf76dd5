// The data folder: where it is, the names the store uses inside it, and when it counts as set up.
#pragma once

#include <filesystem>

#include "platform/error.h"

namespace quorvel {

namespace data_names {
inline constexpr const char* kDatabase = "quorvel.db";
inline constexpr const char* kKeyFile = "keys.json";
inline constexpr const char* kConfig = "config.json";
inline constexpr const char* kDevice = "device.json";
inline constexpr const char* kLastActive = "last_active";
inline constexpr const char* kVault = "vault";
inline constexpr const char* kBackups = "backups";
inline constexpr const char* kCloud = "cloud";
// A fetched cloud backup waiting to be restored, outside the folder that cloud tasks empty.
inline constexpr const char* kCloudRestore = "cloud-restore";
// Each filing download's own folder while the call runs.
inline constexpr const char* kTmp = "tmp";
inline constexpr const char* kBackupStagingPrefix = "backup-staging-";
inline constexpr const char* kRestoreStagingPrefix = "restore-staging-";
inline constexpr const char* kPreviousPrefix = "previous-";
}  // namespace data_names

inline constexpr const char* kBundleId = "com.quorvel.desktop";

// QUORVEL_DATA_DIR when set, else $XDG_DATA_HOME (or ~/.local/share) joined with the bundle id.
Result<std::filesystem::path> resolve_data_dir();

// Both keys.json and quorvel.db exist (any kind of entry, links followed). Never fails, creates nothing.
bool is_set_up(const std::filesystem::path& data_dir);

// Whether `target` is the data folder or lies below it, links resolved as far as each path exists.
bool is_inside_data_dir(const std::filesystem::path& data_dir, const std::filesystem::path& target);

// A file or folder the user chose to write to must lie outside the data folder: its clean-up of
// leftovers would delete parts of it, and decrypted files do not belong there. `validation`
// "choose a place outside the program's data folder" otherwise.
Status refuse_data_dir_destination(const std::filesystem::path& data_dir, const std::filesystem::path& target);

}  // namespace quorvel
