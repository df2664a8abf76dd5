// Managed states that commands take besides AppState: the pending file set, the pending restore
// and the media server's base address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/restore.h"

namespace quorvel {

struct PendingSet {
  uint64_t token = 0;  // below 2^53
  std::vector<std::filesystem::path> paths;
};

// At most one set of user-chosen files between choosing and importing.
struct Pending {
  std::mutex mu;
  std::optional<PendingSet> set;
};

struct PendingRestoreFile {
  uint64_t token = 0;  // below 2^53
  std::filesystem::path path;
  RestoreKind kind = RestoreKind::plain;  // join: prepared by `cloud_join`
};

// At most one chosen backup file waiting for `restore_backup`.
struct PendingRestore {
  std::mutex mu;
  std::optional<PendingRestoreFile> file;
};

// "http://127.0.0.1:PORT/TOKEN" (64 lowercase hex digits, no trailing "/").
struct MediaServer {
  std::string base;
};

}  // namespace quorvel
