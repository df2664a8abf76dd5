// The fixed table of the program's 116 command names with their owning area and answer mode.
#pragma once

#include <span>
#include <string_view>

#include "commands/frame.h"

namespace quorvel {

struct CommandRow {
  std::string_view name;
  int subsystem;
  AnswerMode mode;
};

std::span<const CommandRow> command_table();
// Exact, case-sensitive match; null when the name is not in the table.
const CommandRow* find_command_row(std::string_view name);

}  // namespace quorvel
