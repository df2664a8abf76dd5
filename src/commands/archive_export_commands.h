// export_archives: the archives chosen in the list written out to a folder the user picks.
#pragma once

#include "commands/frame.h"
#include "core/export/archive_export.h"

namespace quorvel {

// Registers export_archives; `research_page` renders each saved research item's page.
void register_archive_export_commands(CommandRegistry& registry, ResearchPageRenderer research_page);

}  // namespace quorvel
