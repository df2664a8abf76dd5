// Whether a backup archive belongs to the same encrypted store as the data folder, by comparing
// key-file slot texts only (nothing is derived or decrypted).
#pragma once

#include <filesystem>

#include "platform/error.h"

namespace quorvel {

// Size limit on the archive's keys.json entry.
inline constexpr size_t kBackupKeyFileLimit = 1000000;

// true when the backup's recovery slot, or else its password slot, equals the local one.
// No local keys.json: false. The caller holds the application lock for the whole call.
Result<bool> compare_backup_keys(const std::filesystem::path& data_dir, const std::filesystem::path& backup_path);

}  // namespace quorvel
