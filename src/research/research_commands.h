// The synchronous research commands: research_courts, research_categories, research_open_link.
#pragma once

#include "commands/frame.h"
#include "research/outside_links.h"

namespace quorvel {

// Adds the three commands; `opener` opens the addresses of research_open_link (the system's
// opener unless a test hands its own).
void register_research_commands(CommandRegistry& registry, UrlOpener opener = open_url_with_system);

}  // namespace quorvel
