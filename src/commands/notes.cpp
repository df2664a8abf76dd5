// The note commands.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/session_commands.h"
#include "core/work/notes.h"
#include "command_args/notes.h"

namespace quorvel {

namespace {

// `case_filter` is parsed into a scope, whereas create_note hands its optional case id on as it
// is. The handlers here get `s` with the AppState lock already held by the standard command and
// take none themselves.
Result<OrderedJson> list_notes(AppInner& s, std::string archive_id, std::string case_filter) {
  QV_ASSIGN(auto rows, query_notes(store_context(s), archive_id, parse_case_scope(case_filter)));
  return records_json(rows, kNoteFields);
}

Result<OrderedJson> create_note(AppInner& s, std::string archive_id, std::optional<std::string> case_id,
                                std::string body) {
  QV_ASSIGN(Note n, add_note(store_context(s), archive_id, case_id, body));
  return record_json(n, kNoteFields);
}

Result<OrderedJson> update_note(AppInner& s, std::string note_id, std::string body) {
  QV_ASSIGN(Note n, revise_note(store_context(s), note_id, body));
  return record_json(n, kNoteFields);
}

// A Status carries no value, so success is answered as null.
Status delete_note(AppInner& s, std::string note_id) { return remove_note(store_context(s), note_id); }

Result<OrderedJson> note_revisions(AppInner& s, std::string note_id) {
  QV_ASSIGN(auto rows, list_note_revisions(store_context(s), note_id));
  return records_json(rows, kNoteRevisionFields);
}

}  // namespace

// A handler's parameter types after AppInner& must equal the command's argument kinds in order; a
// mismatch stops the build at the static_assert in standard_command.
void register_note_commands(CommandRegistry& registry) {
  registry.add(cmd::list_notes, list_notes);
  registry.add(cmd::create_note, create_note);
  registry.add(cmd::update_note, update_note);
  registry.add(cmd::delete_note, delete_note);
  registry.add(cmd::note_revisions, note_revisions);
}

}  // namespace quorvel
