/*
 * Routes a command by name to its handler. It starts only when a table row and a registry entry
 * both exist and agree on the answer mode; otherwise deliver rejects it. registry_mismatches makes
 * the same comparison for a whole registry, without running anything.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>

namespace quorvel {

Dispatcher::Dispatcher(Application& app, const CommandRegistry& registry, std::vector<CommandRow> extra_rows)
    : app_(app), registry_(registry), extra_(std::move(extra_rows)) {}

const CommandRow* Dispatcher::find_row(std::string_view name) const {
  if (const auto* row = find_command_row(name)) return row;
  for (const auto& row : extra_)
    if (row.name == name) return &row;
  return nullptr;
}

bool Dispatcher::dispatch(CommandRequest& msg) {
  const CommandRow* row = find_row(msg.name);
  if (!row) return false;
  const CommandEntry* entry = registry_.find(msg.name);
  if (!entry || entry->mode != row->mode) return false;
  start_command(app_, *entry, std::move(msg));
  return true;
}

void Dispatcher::deliver(CommandRequest msg) {
  // A failed dispatch has not moved anything out of the message, so its name and reply can still
  // be used below.
  if (dispatch(msg)) return;
  msg.reply->reject_text(fmt::format("Command {} not found", msg.name));
}

std::vector<std::string> registry_mismatches(const CommandRegistry& registry,
                                             const std::vector<CommandRow>& extra_rows) {
  std::vector<std::string> out;
  for (const CommandEntry* e : registry.entries()) {
    const CommandRow* row = find_command_row(e->name);
    // The test on row lets the fixed table win over an extra row, as find_row does.
    for (const auto& r : extra_rows)
      if (!row && r.name == e->name) row = &r;
    if (!row) out.push_back(e->name + ": not in the command table");
    else if (row->mode != e->mode) out.push_back(e->name + ": answer mode differs from the table");
  }
  return out;
}

}  // namespace quorvel
