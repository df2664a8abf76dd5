/*
 * Stores notes as a current row in `note` plus one `note_revision` row for each text. Adding and
 * revising write both tables with the same text and stamp inside `change_archive`, so the newest
 * revision matches the note's body. Deleting only stamps the note, which hides it from the queries
 * here that read `note`. Adding and revising end by reading the note again, because the revision
 * count is computed by the query.
 */
#include "core/work/notes.h"

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

Status insert_revision(const Database& db, std::string_view id, std::string_view note_id, std::string_view session_id,
                       std::string_view body, std::string_view at) {
  return db.execute("INSERT INTO note_revision (id, note_id, session_id, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                    id, note_id, session_id, body, at);
}

// The event names the revision only; the text itself stays in `note_revision`.
Json revision_payload(const std::string& revision_id) {
  Json p = Json::object();
  p["revision_id"] = revision_id;
  return p;
}

}  // namespace

Result<std::vector<Note>> query_notes(const StoreContext& ctx, std::string_view archive_id, const CaseScope& scope) {
  // The alias passed here must match `note n` in the query below, as the condition is pasted into
  // its WHERE clause.
  const CaseScopeSql cond = case_scope_sql(scope, 'n');
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kNoteFields>() +
                                      " FROM note n WHERE n.archive_id = ?1 AND n.deleted_at IS NULL AND " +
                                      cond.condition + "\nORDER BY n.updated_at DESC, n.id DESC"));
  st.bind(1, archive_id);
  // Parameter 2 is bound only when the scope yields a case id; parameter 1 is always the archive.
  if (cond.case_id) st.bind(2, *cond.case_id);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kNoteFields); });
}

Result<Note> get_note(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // A deleted note is not found here, so revising or removing it stops at this lookup.
  return select_record<kNoteFields>(*db, "note", "FROM note n WHERE n.id = ?1 AND n.deleted_at IS NULL", note_id);
}

Result<Note> add_note(const StoreContext& ctx, std::string_view archive_id, const std::optional<std::string>& case_id,
                      std::string_view body) {
  // Made outside the callback because the final read needs the id as well.
  QV_ASSIGN(std::string note_id, new_uuid_v7());
  QV_TRY(change_archive(ctx, archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
    QV_ASSIGN(std::string text, require_text("body", body, kNoteBodyMaxChars));
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    // `?4` is used twice, so a new note starts with equal creation and update stamps.
    QV_TRY(c.db.execute(
        "INSERT INTO note (id, archive_id, body, created_at, updated_at, case_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
        note_id, archive_id, text, c.at, case_id));
    QV_TRY(insert_revision(c.db, revision_id, note_id, c.session_id, text, c.at));
    return ChangeEvent{event_kind::kNoteCreated, note_id, revision_payload(revision_id)};
  }));
  return get_note(ctx, note_id);
}

Result<Note> revise_note(const StoreContext& ctx, std::string_view note_id, std::string_view body) {
  QV_ASSIGN(Note note, get_note(ctx, note_id));
  // Tested before the text comparison, so without an open session even an unchanged text is
  // refused.
  QV_TRY(require_open_session(ctx, note.archive_id));
  QV_ASSIGN(std::string text, require_text("body", body, kNoteBodyMaxChars));
  // The comparison uses the checked text, the form that would be stored. An unchanged note gets no
  // revision and keeps `updated_at`, and with it its place in the list.
  if (text == note.body) return note;
  QV_TRY(change_archive(ctx, note.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    QV_TRY(insert_revision(c.db, revision_id, note.id, c.session_id, text, c.at));
    QV_TRY(c.db.execute("UPDATE note SET body = ?2, updated_at = ?3 WHERE id = ?1", note.id, text, c.at));
    return ChangeEvent{event_kind::kNoteRevised, note.id, revision_payload(revision_id)};
  }));
  // `note` still holds the old body, stamp and revision count, so the answer is read anew.
  return get_note(ctx, note.id);
}

Status remove_note(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(Note note, get_note(ctx, note_id));
  return change_archive(ctx, note.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // The row remains and its revisions are untouched, which is why `list_note_revisions` still
    // works for it.
    QV_TRY(c.db.execute("UPDATE note SET deleted_at = ?2 WHERE id = ?1", note.id, c.at));
    return ChangeEvent{event_kind::kNoteDeleted, note.id};
  });
}

Result<std::vector<NoteRevision>> list_note_revisions(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The id settles the order of revisions with equal stamps. An unknown note id gives an empty
  // list, not an error.
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kNoteRevisionFields>() +
                                      " FROM note_revision WHERE note_id = ?1 ORDER BY created_at, id"));
  st.bind(1, note_id);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kNoteRevisionFields); });
}

}  // namespace quorvel
