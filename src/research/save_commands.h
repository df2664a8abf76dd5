// research_save_opinion and research_save_docket: a hit of the page kept as a research item.
#pragma once

#include "commands/frame.h"

namespace quorvel {

void register_research_save_commands(CommandRegistry& registry);

}  // namespace quorvel
