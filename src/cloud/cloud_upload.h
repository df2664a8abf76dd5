// Multipart upload of one file to the cloud service: the start, part links asked for in groups
// of four just before use, part PUTs to storage links with their retries, the completion with a
// resend of the parts the service lacks, and the withdrawal of an upload that failed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"

namespace quorvel {

struct UploadKind {
  enum class Type { backup, change, blob };
  Type type = Type::backup;
  std::string name;  // the blob's name
  static UploadKind backup() { return {Type::backup, {}}; }
  static UploadKind change() { return {Type::change, {}}; }
  static UploadKind blob(std::string name) { return {Type::blob, std::move(name)}; }
};

// The completion's answer; `seq` is the service's position of a stored change set.
struct Uploaded {
  std::string id;
  std::optional<int64_t> seq;
};

struct UploadContext {
  std::string id;
  std::filesystem::path path;
  uint64_t length = 0;
  uint64_t part_size = 0;
  // The largest file offset any part body has reached, so progress never goes back.
  std::shared_ptr<std::atomic<uint64_t>> high_water = std::make_shared<std::atomic<uint64_t>>(0);
};

using LinkMap = std::map<uint32_t, std::string>;

inline constexpr size_t kPartLinkGroup = 4;
inline constexpr size_t kPartSlice = 256 * 1024;
inline constexpr uint32_t kPartTries = 5;

// The start body: {kind ("change"/"blob", none for a backup), name (blobs only), size_bytes}.
Json upload_start_body(const UploadKind& kind, uint64_t size);

// Nothing when the service already holds the file (blob_exists at the start); else the
// completion's answer. Every failure after the plan was accepted withdraws the upload first.
Result<std::optional<Uploaded>> upload_to_cloud(Runtime& rt, const CloudServiceClient& client, std::string token,
                                                UploadKind kind, std::filesystem::path path, CloudProgress progress,
                                                CancelFlag cancel);

// Sends the listed parts in order, one at a time.
Status upload_parts(Runtime& rt, const CloudServiceClient& client, std::string token, const UploadContext& ctx,
                    std::vector<uint32_t> parts, LinkMap& links, CloudProgress progress, CancelFlag cancel);

// Exactly `length` bytes from `offset`; a short file is `io`. Blocking.
Result<std::string> read_part(const std::filesystem::path& path, uint64_t offset, uint64_t length);

}  // namespace quorvel
