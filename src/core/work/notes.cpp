#include "core/work/notes.h"

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

constexpr std::string_view kNoteColumns =
    "n.id, n.archive_id, n.body, n.created_at, n.updated_at, "
    "(SELECT count(*) FROM note_revision WHERE note_id = n.id), n.case_id";

Result<Note> read_note_row(const Statement& st) {
  Note n;
  QV_ASSIGN(n.id, st.required_text(0));
  QV_ASSIGN(n.archive_id, st.required_text(1));
  QV_ASSIGN(n.body, st.required_text(2));
  QV_ASSIGN(n.created_at, st.required_text(3));
  QV_ASSIGN(n.updated_at, st.required_text(4));
  QV_ASSIGN(n.revision_count, st.required_int(5));
  QV_ASSIGN(n.case_id, st.nullable_text(6));
  return n;
}

Status insert_revision(const Database& db, std::string_view id, std::string_view note_id, std::string_view session_id,
                       std::string_view body, std::string_view at) {
  return db.execute("INSERT INTO note_revision (id, note_id, session_id, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                    id, note_id, session_id, body, at);
}

Json revision_payload(const std::string& revision_id) {
  Json p = Json::object();
  p["revision_id"] = revision_id;
  return p;
}

}  // namespace

Result<std::vector<Note>> query_notes(const StoreContext& ctx, std::string_view archive_id, const CaseScope& scope) {
  const CaseScopeSql cond = case_scope_sql(scope, 'n');
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kNoteColumns) +
                                      " FROM note n WHERE n.archive_id = ?1 AND n.deleted_at IS NULL AND " +
                                      cond.condition + "\nORDER BY n.updated_at DESC, n.id DESC"));
  st.bind(1, archive_id);
  if (cond.case_id) st.bind(2, *cond.case_id);
  return collect_rows(st, read_note_row);
}

Result<Note> get_note(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kNoteColumns) +
                                      " FROM note n WHERE n.id = ?1 AND n.deleted_at IS NULL"));
  st.bind(1, note_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("note");
  return read_note_row(st);
}

Result<Note> add_note(const StoreContext& ctx, std::string_view archive_id, const std::optional<std::string>& case_id,
                      std::string_view body) {
  QV_ASSIGN(std::string session_id, require_open_session(ctx, archive_id));
  QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
  QV_ASSIGN(std::string text, require_text("body", body, kNoteBodyMaxChars));
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string note_id, new_uuid_v7());
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "INSERT INTO note (id, archive_id, body, created_at, updated_at, case_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
        note_id, archive_id, text, at, case_id));
    QV_TRY(insert_revision(*db, revision_id, note_id, session_id, text, at));
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kNoteCreated), std::string(archive_id), session_id,
                                       note_id, revision_payload(revision_id)}));
    QV_TRY(tx.commit());
  }
  return get_note(ctx, note_id);
}

Result<Note> revise_note(const StoreContext& ctx, std::string_view note_id, std::string_view body) {
  QV_ASSIGN(Note note, get_note(ctx, note_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, note.archive_id));
  QV_ASSIGN(std::string text, require_text("body", body, kNoteBodyMaxChars));
  if (text == note.body) return note;
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_revision(*db, revision_id, note.id, session_id, text, at));
    QV_TRY(db->execute("UPDATE note SET body = ?2, updated_at = ?3 WHERE id = ?1", note.id, text, at));
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kNoteRevised), note.archive_id, session_id, note.id,
                                       revision_payload(revision_id)}));
    QV_TRY(tx.commit());
  }
  return get_note(ctx, note.id);
}

Status remove_note(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(Note note, get_note(ctx, note_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, note.archive_id));
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_ASSIGN(Statement st, db->prepare("UPDATE note SET deleted_at = ?2 WHERE id = ?1"));
  QV_TRY(execute_id_at(st, note.id, at));
  QV_TRY(st.run());
  QV_TRY(append_event(*db, at, Event{std::string(event_kind::kNoteDeleted), note.archive_id, session_id, note.id,
                                     Json::object()}));
  return tx.commit();
}

Result<std::vector<NoteRevision>> list_note_revisions(const StoreContext& ctx, std::string_view note_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare(
                              "SELECT id, note_id, session_id, body, created_at FROM note_revision WHERE note_id = ?1 "
                              "ORDER BY created_at, id"));
  st.bind(1, note_id);
  return collect_rows(st, [](const Statement& row) -> Result<NoteRevision> {
    NoteRevision r;
    QV_ASSIGN(r.id, row.required_text(0));
    QV_ASSIGN(r.note_id, row.required_text(1));
    QV_ASSIGN(r.session_id, row.required_text(2));
    QV_ASSIGN(r.body, row.required_text(3));
    QV_ASSIGN(r.created_at, row.required_text(4));
    return r;
  });
}

OrderedJson note_json(const Note& n) {
  OrderedJson j = OrderedJson::object();
  j["id"] = n.id;
  j["archive_id"] = n.archive_id;
  j["case_id"] = json_or_null(n.case_id);
  j["body"] = n.body;
  j["created_at"] = n.created_at;
  j["updated_at"] = n.updated_at;
  j["revision_count"] = n.revision_count;
  return j;
}

OrderedJson note_revision_json(const NoteRevision& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["note_id"] = r.note_id;
  j["session_id"] = r.session_id;
  j["body"] = r.body;
  j["created_at"] = r.created_at;
  return j;
}

}  // namespace quorvel
