// The note commands.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/session_commands.h"
#include "core/work/notes.h"

namespace quorvel {

namespace {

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

Status delete_note(AppInner& s, std::string note_id) { return remove_note(store_context(s), note_id); }

Result<OrderedJson> note_revisions(AppInner& s, std::string note_id) {
  QV_ASSIGN(auto rows, list_note_revisions(store_context(s), note_id));
  return records_json(rows, kNoteRevisionFields);
}

}  // namespace

void register_note_commands(CommandRegistry& registry) {
  registry.add_task("list_notes", standard_command(list_notes, text("archiveId"), text("caseFilter")));
  registry.add_task("create_note",
                    standard_command(create_note, text("archiveId"), optional_text("caseId"), text("body")));
  registry.add_task("update_note", standard_command(update_note, text("noteId"), text("body")));
  registry.add_task("delete_note", standard_command(delete_note, text("noteId")));
  registry.add_task("note_revisions", standard_command(note_revisions, text("noteId")));
}

}  // namespace quorvel
