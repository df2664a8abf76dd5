// The command dispatcher: matches a name against the fixed table and the registered handlers,
// starts a task command on the runtime or answers a synchronous one at once.
#pragma once

#include <vector>

#include "app/command_table.h"
#include "commands/frame.h"

namespace quorvel {

class Dispatcher {
 public:
  // `extra_rows` adds names outside the fixed table (only the harness's test commands).
  Dispatcher(Application& app, const CommandRegistry& registry, std::vector<CommandRow> extra_rows = {});

  // True when the name is known and registered with the table's answer mode; the message is
  // then consumed. False leaves it untouched and unanswered.
  bool dispatch(CommandRequest& msg);
  // What the shell does with a message: dispatch, or reject with "Command {} not found".
  void deliver(CommandRequest msg);

 private:
  const CommandRow* find_row(std::string_view name) const;
  Application& app_;
  const CommandRegistry& registry_;
  std::vector<CommandRow> extra_;
};

// The registered handlers that are not in the table, or whose answer mode differs from it
// (each as "name: why"); empty when the registry agrees with the table.
std::vector<std::string> registry_mismatches(const CommandRegistry& registry,
                                             const std::vector<CommandRow>& extra_rows = {});

}  // namespace quorvel
