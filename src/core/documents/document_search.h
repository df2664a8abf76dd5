// Document search: a scan in memory of the archive's documents in the case filter, matching every
// query term against the normalised title and plain text of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"

namespace quorvel {

// The ids of the matching documents in list order (newest update first). A body that does not
// convert counts as empty text; a blank query matches every listed document.
Result<std::vector<std::string>> find_documents(const StoreContext& ctx, std::string_view archive_id,
                                                std::string_view case_filter, std::string_view query);

}  // namespace quorvel
