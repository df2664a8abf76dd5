// The events the back end sends the page, one name each. The page's list of them is generated from
// this table at build time (tools/generate_page_names.mjs): a row is written here only.
#pragma once

#include <string_view>

namespace quorvel {

// Files dropped on the window, kept as the pending set: {token, names}.
inline constexpr std::string_view kFilesDroppedEvent = "files-dropped";
// Every change of the cloud task state.
inline constexpr std::string_view kCloudStatusEvent = "cloud-backup";
// Rows merged from the user's other computers.
inline constexpr std::string_view kSyncMergedEvent = "sync-merged";
// The user asked to close the window while the page listens for it.
inline constexpr std::string_view kCloseRequestedEvent = "close-requested";

}  // namespace quorvel
