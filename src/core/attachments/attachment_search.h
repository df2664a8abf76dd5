// Attachment search: a scan in memory of the archive's attachments in the case scope, each
// matched on its file name and the bodies of its live annotations, accents and case ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"

namespace quorvel {

// The ids of the matching attachments in list order (newest first); a blank query matches all.
Result<std::vector<std::string>> find_attachments(const StoreContext& ctx, std::string_view archive_id,
                                                  std::string_view case_filter, std::string_view query);

}  // namespace quorvel
