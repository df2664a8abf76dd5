/*
 * Finds a command's row by scanning the generated table in order.
 */
#include "app/command_table.h"

namespace quorvel {

const CommandRow* find_command_row(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

}  // namespace quorvel
