// Resumable download of one stored file into the data folder: written under a sibling ".part"
// file, resumed with a Range header from the bytes on disk, restarted when the storage sends the
// whole file or a range that does not start there, given a fresh link after a 403, and moved over
// the destination once every announced byte has arrived.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cloud/cloud_client.h"

namespace quorvel {

struct DownloadLink {
  std::string url;
  uint64_t size_bytes = 0;
};

inline constexpr uint32_t kDownloadTriesWithoutProgress = 5;

// The destination with the extension of its name replaced by "part" (".part" appended when the
// name has none).
std::filesystem::path download_part_path(const std::filesystem::path& destination);

// GET /v1/backups/{id}/download: the storage link and the file's size.
Result<DownloadLink> request_download_link(Runtime& rt, const CloudServiceClient& client, std::string token,
                                           std::string id);

// `known` skips the first link request (the sync listings hand links out). Failures: the id
// check, the link request, `server` "unexpected link", `cancelled`, `server_unreachable` "the
// backup download kept failing" (the part file is removed), `io` (the part file stays).
Status download_from_cloud(Runtime& rt, const CloudServiceClient& client, std::string token, std::string id,
                           std::optional<DownloadLink> known, std::filesystem::path destination, CloudProgress progress,
                           CancelFlag cancel);

}  // namespace quorvel
