/*
 * Stores documents and their revisions, and reads them back for lists and single lookups. Each
 * write runs in a change_archive callback, which makes the row changes on the handle it is given
 * and returns the event that describes them. Adding, saving and copying write one revision next to
 * the document row; moving and deleting write none. Operations that return a document read it
 * again after the change, so the caller sees the stored times and the revision count, which is
 * counted at select time.
 */
#include "core/documents/documents.h"

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "core/documents/block_model.h"
#include "core/documents/field_values.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// Parameter ?6 fills both created_at and updated_at, so a new document starts with two equal
// times; the case is therefore ?7, although its column comes last.
Status insert_document(const Database& db, std::string_view id, std::string_view archive_id, std::string_view title,
                       const std::optional<std::string>& template_ref, std::string_view body, std::string_view at,
                       const std::optional<std::string>& case_id) {
  return db.execute(
      "INSERT INTO document (id, archive_id, title, template_ref, body_json, created_at, updated_at, case_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
      id, archive_id, title, template_ref, body, at, case_id);
}

// A revision holds the full title and body, not a difference, so each one can be read without the
// others.
Status insert_revision(const Database& db, std::string_view id, std::string_view document_id,
                       std::string_view session_id, std::string_view title, std::string_view body,
                       std::string_view at) {
  return db.execute(
      "INSERT INTO document_revision (id, document_id, session_id, title, body_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      id, document_id, session_id, title, body, at);
}

// Row reader for query_live_in_scope; it relies on the select list having been built from the same
// kDocumentFields.
Result<Document> read_document(const Statement& row) { return read_record(row, kDocumentFields); }

}  // namespace

Result<std::string> require_title(std::string_view title) { return require_text("title", title, kTitleMaxChars); }

// The size is tested before parsing, so an oversized body costs no conversion: 5,000,000 bytes go
// on to the parser, 5,000,001 are refused.
Result<std::vector<Block>> check_document_body(std::string_view body) {
  if (body.size() > kDocumentBodyMaxBytes) return AppError::validation("document is too large");
  return parse_document_body(body);
}

// The 'd' passed here has to agree with the d. prefix in kDocumentFields and in the order text.
// The id settles the order of documents updated at the same time.
Result<std::vector<Document>> query_document_rows(const StoreContext& ctx, std::string_view archive_id,
                                                  const CaseScope& scope) {
  return query_live_in_scope(ctx, table_columns<kDocumentFields>(), "document", 'd', archive_id, scope,
                             "d.updated_at DESC, d.id DESC", read_document);
}

Result<std::vector<DocumentSummary>> query_documents(const StoreContext& ctx, std::string_view archive_id,
                                                     const CaseScope& scope) {
  QV_ASSIGN(std::vector<Document> rows, query_document_rows(ctx, archive_id, scope));
  std::vector<DocumentSummary> out;
  out.reserve(rows.size());
  for (Document& d : rows) {
    auto blocks = parse_document_body(d.body_json);
    std::vector<std::string> missing;
    // A body that does not convert leaves the labels empty but keeps its row in the list, so one
    // bad body cannot fail the whole query.
    if (blocks.ok()) missing = missing_field_labels(blocks.value());
    out.push_back(DocumentSummary{std::move(d.id), std::move(d.case_id), std::move(d.title), std::move(d.template_ref),
                                  std::move(d.created_at), std::move(d.updated_at), d.revision_count,
                                  std::move(missing)});
  }
  return out;
}

// Saving, copying, moving and deleting all start from this lookup, so a soft-deleted document is
// not_found for them too.
Result<Document> get_document_row(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_record<kDocumentFields>(*db, "document", "FROM document d WHERE d.id = ?1 AND d.deleted_at IS NULL",
                                        document_id);
}

Result<Document> add_document(const StoreContext& ctx, std::string_view archive_id,
                              const std::optional<std::string>& case_id, std::string_view title, std::string_view body,
                              const std::optional<std::string>& template_ref) {
  // The id is made outside the callback because the lookup after the change needs it as well.
  QV_ASSIGN(std::string document_id, new_uuid_v7());
  QV_TRY(change_archive(ctx, archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // The case, title and body checks all come before the first insert, so refused input leaves no
    // row behind.
    QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
    QV_ASSIGN(std::string trimmed, require_title(title));
    QV_ASSIGN(std::vector<Block> blocks, check_document_body(body));
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    QV_TRY(insert_document(c.db, document_id, archive_id, trimmed, template_ref, body, c.at, case_id));
    // The first revision repeats the row's trimmed title, body and time, so the history is
    // complete from the start and the count begins at 1.
    QV_TRY(insert_revision(c.db, revision_id, document_id, c.session_id, trimmed, body, c.at));
    QV_TRY(remember_field_values(c.db, archive_id, blocks, c.at));
    Json payload = Json::object();
    // An absent case or template is written as an explicit null, so the payload has the same keys
    // for every new document.
    payload["case_id"] = json_or_null<Json>(case_id);
    payload["revision_id"] = revision_id;
    payload["template"] = json_or_null<Json>(template_ref);
    return ChangeEvent{event_kind::kDocumentCreated, document_id, std::move(payload)};
  }));
  return get_document_row(ctx, document_id);
}

Result<Document> save_document(const StoreContext& ctx, std::string_view document_id, std::string_view title,
                               std::string_view body) {
  QV_ASSIGN(Document doc, get_document_row(ctx, document_id));
  // Checked here because the return for unchanged text comes before change_archive; without this
  // line such a save would succeed with no open session.
  QV_TRY(require_open_session(ctx, doc.archive_id));
  QV_ASSIGN(std::string trimmed, require_title(title));
  QV_ASSIGN(std::vector<Block> blocks, check_document_body(body));
  // The title is compared after trimming, so " Lease " equals a stored "Lease". The body is
  // compared as bytes: the same JSON with other spacing or key order counts as a change and makes
  // a revision.
  if (trimmed == doc.title && body == doc.body_json) return doc;
  QV_TRY(change_archive(ctx, doc.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    QV_TRY(insert_revision(c.db, revision_id, doc.id, c.session_id, trimmed, body, c.at));
    // The row takes the same title, body and time as the revision just inserted, so the newest
    // revision mirrors the current document. The new updated_at also moves it to the top of the
    // list.
    QV_TRY(c.db.execute("UPDATE document SET title = ?2, body_json = ?3, updated_at = ?4 WHERE id = ?1", doc.id,
                        trimmed, body, c.at));
    // Uses the blocks that the body check already produced, so the body is not parsed a second
    // time.
    QV_TRY(remember_field_values(c.db, doc.archive_id, blocks, c.at));
    Json payload = Json::object();
    payload["revision_id"] = revision_id;
    return ChangeEvent{event_kind::kDocumentRevised, doc.id, std::move(payload)};
  }));
  return get_document_row(ctx, doc.id);
}

// Title and body come from the stored row, so they are not checked again. The copy keeps the
// template reference but not the source's history: a source with five revisions gives a copy with
// one.
Result<Document> duplicate_document(const StoreContext& ctx, std::string_view document_id,
                                    const std::optional<std::string>& target_case_id) {
  QV_ASSIGN(Document doc, get_document_row(ctx, document_id));
  QV_ASSIGN(std::string copy_id, new_uuid_v7());
  QV_TRY(change_archive(ctx, doc.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // Only the target case needs checking; the archive is taken from the source, so a copy cannot
    // land in another archive.
    QV_TRY(require_case_in_archive(ctx, doc.archive_id, target_case_id));
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    QV_TRY(insert_document(c.db, copy_id, doc.archive_id, doc.title, doc.template_ref, doc.body_json, c.at,
                           target_case_id));
    QV_TRY(insert_revision(c.db, revision_id, copy_id, c.session_id, doc.title, doc.body_json, c.at));
    Json payload = Json::object();
    // "from" and "to" are cases, null meaning general, while "source" is the document copied; the
    // event itself is filed under the copy's id.
    payload["from"] = json_or_null<Json>(doc.case_id);
    payload["source"] = doc.id;
    payload["to"] = json_or_null<Json>(target_case_id);
    return ChangeEvent{event_kind::kDocumentCopied, copy_id, std::move(payload)};
  }));
  return get_document_row(ctx, copy_id);
}

Result<Document> relocate_document(const StoreContext& ctx, std::string_view document_id,
                                   const std::optional<std::string>& target_case_id) {
  QV_ASSIGN(Document doc, get_document_row(ctx, document_id));
  // Session and case are checked before the comparison below, so even a move that changes nothing
  // is refused without a session.
  QV_TRY(require_open_session(ctx, doc.archive_id));
  QV_TRY(require_case_in_archive(ctx, doc.archive_id, target_case_id));
  // Two absent cases compare equal, so moving a general document to general also ends here.
  if (target_case_id == doc.case_id) return doc;
  QV_TRY(change_archive(ctx, doc.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // Title and body stay as they are, so no revision is added, but updated_at changes and the
    // document rises in the list.
    QV_TRY(
        c.db.execute("UPDATE document SET case_id = ?2, updated_at = ?3 WHERE id = ?1", doc.id, target_case_id, c.at));
    Json payload = Json::object();
    payload["from"] = json_or_null<Json>(doc.case_id);
    payload["to"] = json_or_null<Json>(target_case_id);
    return ChangeEvent{event_kind::kDocumentMoved, doc.id, std::move(payload)};
  }));
  return get_document_row(ctx, doc.id);
}

Status remove_document(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(Document doc, get_document_row(ctx, document_id));
  return change_archive(ctx, doc.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // Only deleted_at is set. Later lookups skip the row, so deleting the same document again
    // gives not_found and no second event.
    QV_TRY(c.db.execute("UPDATE document SET deleted_at = ?2 WHERE id = ?1", doc.id, c.at));
    return ChangeEvent{event_kind::kDocumentDeleted, doc.id};
  });
}

// An unknown id gives an empty list rather than an error, and the revisions of a deleted document
// can still be read. The id orders revisions with equal times.
Result<std::vector<DocumentRevision>> list_document_revisions(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_records<kDocumentRevisionFields>(
      *db, "FROM document_revision WHERE document_id = ?1 ORDER BY created_at, id", document_id);
}

}  // namespace quorvel
