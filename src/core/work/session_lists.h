// An archive's work sessions, newest opened first, each with its lines and correction count.
#pragma once

#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "core/work/sessions.h"
#include "platform/error.h"

namespace quorvel {

// Open and closed alike; the archive is not looked up (an unknown id gives an empty list).
Result<std::vector<Session>> list_archive_sessions(const StoreContext& ctx, std::string_view archive_id);

}  // namespace quorvel
