// The work-session, session-correction and note commands, and the argument records they read.
#pragma once

#include "commands/frame.h"
#include "core/work/charges.h"
#include "core/work/session_edits.h"

namespace quorvel {

// {revision_type_id, billed_minutes?}: minutes absent or null are computed by the close.
ArgRead<CloseLine> read_close_line(const Json& object);
// {lines: [{revision_type_id, billed_minutes, amount_cents}], summary?, reason?}
ArgRead<SessionEdit> read_session_edit(const Json& object);

// open_archive, current_session, heartbeat, close_preview, close_session, list_sessions,
// edit_session, set_session_amounts, session_revisions.
void register_session_commands(CommandRegistry& registry);
// list_notes, create_note, update_note, delete_note, note_revisions.
void register_note_commands(CommandRegistry& registry);

}  // namespace quorvel
