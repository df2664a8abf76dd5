/*
 * Copies attachments, moves them between cases and soft deletes them, all as changes to database
 * rows. Each function looks up the attachment, requires an open session on its archive, then
 * writes the row and its event in one transaction. Copying and moving first check the target case
 * against the attachment's archive, and read the row again after the commit.
 */
#include "core/attachments/attachment_changes.h"

#include "platform/json.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

// The new row takes its file columns straight from the source row, so both carry the same blob,
// blake3 and wrapped_key. Only the id, case, session and times are new. An absent case_id leaves
// the copy without a case; it does not fall back to the source's case.
Result<Attachment> duplicate_attachment(const StoreContext& ctx, std::string_view attachment_id,
                                        const std::optional<std::string>& case_id) {
  QV_ASSIGN(Attachment source, get_attachment_row(ctx, attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, source.archive_id));
  QV_TRY(require_case_in_archive(ctx, source.archive_id, case_id));
  QV_ASSIGN(std::string new_id, new_uuid_v7());
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at) SELECT ?2, archive_id, ?3, ?4, kind, filename, mime, size, blake3, "
        "blob, wrapped_key, ?5, ?5 FROM attachment WHERE id = ?1",
        source.id, new_id, case_id, session_id, at));
    Json payload = Json::object();
    payload["source"] = source.id;
    payload["to"] = json_or_null<Json>(case_id);
    QV_TRY(append_event(*db, at,
                        Event{std::string(event_kind::kAttachmentCopied), source.archive_id, session_id, new_id,
                              std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_attachment_row(ctx, new_id);
}

Result<Attachment> relocate_attachment(const StoreContext& ctx, std::string_view attachment_id,
                                       const std::optional<std::string>& case_id) {
  QV_ASSIGN(Attachment a, get_attachment_row(ctx, attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, a.archive_id));
  QV_TRY(require_case_in_archive(ctx, a.archive_id, case_id));
  // Two absent cases also count as equal. The test comes after the session and case checks, so a
  // call that fails those is refused even when nothing would move.
  if (a.case_id == case_id) return a;
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    const std::string at = now_text(ctx);
    QV_TRY(db->execute("UPDATE attachment SET case_id = ?2, updated_at = ?3 WHERE id = ?1", a.id, case_id, at));
    Json payload = Json::object();
    // The struct still holds the case read before the update, which makes it the old value. An
    // absent case is recorded as null.
    payload["from"] = json_or_null<Json>(a.case_id);
    payload["to"] = json_or_null<Json>(case_id);
    QV_TRY(append_event(*db, at,
                        Event{std::string(event_kind::kAttachmentMoved), a.archive_id, session_id, a.id,
                              std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_attachment_row(ctx, a.id);
}

// The row stays in the table with its other columns unchanged. Copies made by duplicate_attachment
// have rows of their own and are not affected.
Status remove_attachment(const StoreContext& ctx, std::string_view attachment_id) {
  QV_ASSIGN(Attachment a, get_attachment_row(ctx, attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, a.archive_id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  const std::string at = now_text(ctx);
  QV_TRY(db->execute("UPDATE attachment SET deleted_at = ?2 WHERE id = ?1", a.id, at));
  QV_TRY(
      append_event(*db, at,
                   Event{std::string(event_kind::kAttachmentDeleted), a.archive_id, session_id, a.id, Json::object()}));
  // The commit's result is the answer, so success means both the deletion and its event were
  // stored.
  return tx.commit();
}

}  // namespace quorvel
