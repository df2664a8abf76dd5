// Where every area's commands join the registry. Add one line per area in registrations.cpp.
#pragma once

#include <vector>

#include "app/command_table.h"
#include "commands/frame.h"

namespace quorvel {

// The commands answered by the application area itself (media_base).
void register_app_commands(CommandRegistry& registry);
// All commands written so far.
void register_all_commands(CommandRegistry& registry);

// Commands that exist only in the harness (--test-commands): test_args, test_slow, test_release,
// test_panic, test_dialog. Their rows for the dispatcher:
void register_test_commands(CommandRegistry& registry);
std::vector<CommandRow> test_command_rows();

}  // namespace quorvel
