// The case commands (list_cases, create_case, update_case, delete_case, case_status_history) and
// their `input` record.
#pragma once

#include "commands/frame.h"
#include "core/cases/cases.h"

namespace quorvel {

// {title, reference?, description?, status}: status exactly "open", "pending", "on_hold" or
// "closed"; reference and description text or null; other members skipped.
ArgRead<CaseInput> read_case_input(const Json& object);

void register_case_commands(CommandRegistry& registry);

}  // namespace quorvel
