// Removing archives (with the data password as proof) and the archive's photo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"

namespace quorvel {

inline constexpr size_t kMaxArchivesPerRemoval = 1000;
inline constexpr size_t kMaxPhotoBytes = 409'600;

// Tests the password against the key file first, then the list (1 to 1,000 distinct ids, repeats
// counted once), then every archive (live, no open work session) before any is touched; soft
// deletes them all with one "archive_deleted" each in one transaction. Answers how many distinct
// archives were removed.
Result<int64_t> remove_archives(const StoreContext& ctx, const std::filesystem::path& key_file,
                                std::span<const std::string> ids, std::string_view password);

// Whether the bytes are a small JPEG (FF D8 FF) or PNG (89 50 4E 47) of at most 400 KiB.
bool is_small_picture(std::span<const uint8_t> bytes);

// Needs this run's work session on the archive. Stores the picture, or clears it when absent,
// moving `updated_at`, with "archive_photo_set" or "archive_photo_removed" {bytes}.
Status store_archive_photo(const StoreContext& ctx, std::string_view id,
                           const std::optional<std::vector<uint8_t>>& photo);

// The stored picture; nothing when the archive is missing, removed or has none.
Result<std::optional<std::vector<uint8_t>>> read_archive_photo(const StoreContext& ctx, std::string_view id);

}  // namespace quorvel
