// The commands of saved research items and their quotes.
#pragma once

#include "commands/frame.h"

namespace quorvel {

// list_research_items, get_research_item, move_research_item, copy_research_item,
// delete_research_item, add_research_quote, update_research_quote, delete_research_quote,
// research_quote_revisions.
void register_research_item_commands(CommandRegistry& registry);

}  // namespace quorvel
