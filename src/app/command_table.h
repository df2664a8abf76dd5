// The table of the program's commands with their area and answer mode, generated at build time
// from resources/commands.json (the one list of commands, which also gives the page's wrappers).
#pragma once

#include <span>
#include <string_view>

#include "commands/frame.h"

namespace quorvel {

struct CommandRow {
  std::string_view name;
  std::string_view area;  // the component that answers it, e.g. "notes"
  AnswerMode mode;
};

std::span<const CommandRow> command_table();
// Exact, case-sensitive match; null when the name is not in the table.
const CommandRow* find_command_row(std::string_view name);

}  // namespace quorvel
