// The research commands: research_courts, research_categories and research_open_link (answered
// synchronously), research_opinion and research_cluster.
#pragma once

#include "commands/frame.h"
#include "research/outside_links.h"

namespace quorvel {

// Adds the commands; `opener` opens the addresses of research_open_link (the system's
// opener unless a test hands its own).
void register_research_commands(CommandRegistry& registry, UrlOpener opener = open_url_with_system);

}  // namespace quorvel
