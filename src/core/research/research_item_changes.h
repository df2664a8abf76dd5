// Moves, copies and soft removal of saved research items, always within the item's archive.
// None needs an open work session; this run's session is recorded when it is on the archive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/research/research_items.h"

namespace quorvel {

// The item filed under `case_id` (none: the archive's general research) with "research_moved";
// nothing written when it is already there.
Result<ResearchItem> reassign_research_item(const StoreContext& ctx, std::string_view item_id,
                                            const std::optional<std::string>& case_id);
// A new item in `case_id` (the item's own case allowed) with every live quote, each with one
// revision holding its current note, and "research_copied".
Result<ResearchItem> duplicate_research_item(const StoreContext& ctx, std::string_view item_id,
                                             const std::optional<std::string>& case_id);
// Soft deletion with "research_deleted"; the quotes' rows stay as they are.
Status remove_research_item(const StoreContext& ctx, std::string_view item_id);

}  // namespace quorvel
