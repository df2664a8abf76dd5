// File helpers: owner-only creation, atomic replacement of small files, whole-file reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quorvel {

namespace fs = std::filesystem;

// The sibling used while a file is replaced: the extension replaced by "tmp", or ".tmp" appended
// when the name has none (keys.json -> keys.tmp, last_active -> last_active.tmp).
fs::path temp_sibling(const fs::path& target, std::string_view ext = "tmp");

// Writes `bytes` to the temporary sibling (created 0600, truncated), flushes it to the device,
// closes it and renames it over `target`. On failure the target is unchanged and the sibling stays.
Status write_file_atomic(const fs::path& target, std::string_view bytes);

// Creates a folder and its missing parents; the folders it creates are owner-only (0700).
Status create_private_dir(const fs::path& dir);

Result<std::string> read_file_text(const fs::path& path);
// Flushes a file's data and metadata to the storage device.
Status fsync_path(const fs::path& path);
// Flushes a folder's entries (after a rename into it).
Status fsync_dir(const fs::path& dir);

bool path_exists(const fs::path& p);

}  // namespace quorvel
