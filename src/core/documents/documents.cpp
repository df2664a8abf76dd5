#include "core/documents/documents.h"

#include "core/common/text_rules.h"
#include "core/documents/block_model.h"
#include "core/documents/field_values.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

Status insert_document(const Database& db, std::string_view id, std::string_view archive_id, std::string_view title,
                       const std::optional<std::string>& template_ref, std::string_view body, std::string_view at,
                       const std::optional<std::string>& case_id) {
  return db.execute(
      "INSERT INTO document (id, archive_id, title, template_ref, body_json, created_at, updated_at, case_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)",
      id, archive_id, title, template_ref, body, at, case_id);
}

Status insert_revision(const Database& db, std::string_view id, std::string_view document_id,
                       std::string_view session_id, std::string_view title, std::string_view body,
                       std::string_view at) {
  return db.execute(
      "INSERT INTO document_revision (id, document_id, session_id, title, body_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      id, document_id, session_id, title, body, at);
}

// The live document with this run's session on its archive, for the writes on an existing one.
struct Gated {
  Document doc;
  std::string session_id;
};
Result<Gated> gated_document(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(Document doc, get_document_row(ctx, document_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, doc.archive_id));
  return Gated{std::move(doc), std::move(session_id)};
}

}  // namespace

Result<std::string> require_title(std::string_view title) { return require_text("title", title, kTitleMaxChars); }

Result<std::vector<Block>> check_document_body(std::string_view body) {
  if (body.size() > kDocumentBodyMaxBytes) return AppError::validation("document is too large");
  return parse_document_body(body);
}

Result<Document> read_document_row(const Statement& st) {
  Document d;
  QV_ASSIGN(d.id, st.required_text(0));
  QV_ASSIGN(d.archive_id, st.required_text(1));
  QV_ASSIGN(d.title, st.required_text(2));
  QV_ASSIGN(d.template_ref, st.nullable_text(3));
  QV_ASSIGN(d.body_json, st.required_text(4));
  QV_ASSIGN(d.created_at, st.required_text(5));
  QV_ASSIGN(d.updated_at, st.required_text(6));
  QV_ASSIGN(d.revision_count, st.required_int(7));
  QV_ASSIGN(d.case_id, st.nullable_text(8));
  return d;
}

Result<std::vector<Document>> query_document_rows(const StoreContext& ctx, std::string_view archive_id,
                                                  const CaseScope& scope) {
  const CaseScopeSql cond = case_scope_sql(scope, 'd');
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kDocumentColumns) +
                                      " FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
                                      cond.condition + "\n             ORDER BY d.updated_at DESC, d.id DESC"));
  st.bind(1, archive_id);
  if (cond.case_id) st.bind(2, *cond.case_id);
  return collect_rows(st, read_document_row);
}

Result<std::vector<DocumentSummary>> query_documents(const StoreContext& ctx, std::string_view archive_id,
                                                     const CaseScope& scope) {
  QV_ASSIGN(std::vector<Document> rows, query_document_rows(ctx, archive_id, scope));
  std::vector<DocumentSummary> out;
  out.reserve(rows.size());
  for (Document& d : rows) {
    auto blocks = parse_document_body(d.body_json);
    std::vector<std::string> missing;
    if (blocks.ok()) missing = missing_field_labels(blocks.value());
    out.push_back(DocumentSummary{std::move(d.id), std::move(d.case_id), std::move(d.title), std::move(d.template_ref),
                                  std::move(d.created_at), std::move(d.updated_at), d.revision_count,
                                  std::move(missing)});
  }
  return out;
}

Result<Document> get_document_row(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kDocumentColumns) +
                                      " FROM document d WHERE d.id = ?1 AND d.deleted_at IS NULL"));
  st.bind(1, document_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("document");
  return read_document_row(st);
}

Result<Document> add_document(const StoreContext& ctx, std::string_view archive_id,
                              const std::optional<std::string>& case_id, std::string_view title, std::string_view body,
                              const std::optional<std::string>& template_ref) {
  QV_ASSIGN(std::string session_id, require_open_session(ctx, archive_id));
  QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
  QV_ASSIGN(std::string trimmed, require_title(title));
  QV_ASSIGN(std::vector<Block> blocks, check_document_body(body));
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string document_id, new_uuid_v7());
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_document(*db, document_id, archive_id, trimmed, template_ref, body, at, case_id));
    QV_TRY(insert_revision(*db, revision_id, document_id, session_id, trimmed, body, at));
    QV_TRY(remember_field_values(*db, archive_id, blocks, at));
    Json payload = Json::object();
    payload["case_id"] = json_or_null<Json>(case_id);
    payload["revision_id"] = revision_id;
    payload["template"] = json_or_null<Json>(template_ref);
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kDocumentCreated), std::string(archive_id), session_id,
                                       document_id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_document_row(ctx, document_id);
}

Result<Document> save_document(const StoreContext& ctx, std::string_view document_id, std::string_view title,
                               std::string_view body) {
  QV_ASSIGN(Gated g, gated_document(ctx, document_id));
  QV_ASSIGN(std::string trimmed, require_title(title));
  QV_ASSIGN(std::vector<Block> blocks, check_document_body(body));
  if (trimmed == g.doc.title && body == g.doc.body_json) return std::move(g.doc);
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_revision(*db, revision_id, g.doc.id, g.session_id, trimmed, body, at));
    QV_TRY(db->execute("UPDATE document SET title = ?2, body_json = ?3, updated_at = ?4 WHERE id = ?1", g.doc.id,
                       trimmed, body, at));
    QV_TRY(remember_field_values(*db, g.doc.archive_id, blocks, at));
    Json payload = Json::object();
    payload["revision_id"] = revision_id;
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kDocumentRevised), g.doc.archive_id, g.session_id,
                                       g.doc.id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_document_row(ctx, g.doc.id);
}

Result<Document> duplicate_document(const StoreContext& ctx, std::string_view document_id,
                                    const std::optional<std::string>& target_case_id) {
  QV_ASSIGN(Gated g, gated_document(ctx, document_id));
  QV_TRY(require_case_in_archive(ctx, g.doc.archive_id, target_case_id));
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string copy_id, new_uuid_v7());
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_document(*db, copy_id, g.doc.archive_id, g.doc.title, g.doc.template_ref, g.doc.body_json, at,
                           target_case_id));
    QV_TRY(insert_revision(*db, revision_id, copy_id, g.session_id, g.doc.title, g.doc.body_json, at));
    Json payload = Json::object();
    payload["from"] = json_or_null<Json>(g.doc.case_id);
    payload["source"] = g.doc.id;
    payload["to"] = json_or_null<Json>(target_case_id);
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kDocumentCopied), g.doc.archive_id, g.session_id,
                                       copy_id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_document_row(ctx, copy_id);
}

Result<Document> relocate_document(const StoreContext& ctx, std::string_view document_id,
                                   const std::optional<std::string>& target_case_id) {
  QV_ASSIGN(Gated g, gated_document(ctx, document_id));
  QV_TRY(require_case_in_archive(ctx, g.doc.archive_id, target_case_id));
  if (target_case_id == g.doc.case_id) return std::move(g.doc);
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute("UPDATE document SET case_id = ?2, updated_at = ?3 WHERE id = ?1", g.doc.id, target_case_id,
                       at));
    Json payload = Json::object();
    payload["from"] = json_or_null<Json>(g.doc.case_id);
    payload["to"] = json_or_null<Json>(target_case_id);
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kDocumentMoved), g.doc.archive_id, g.session_id,
                                       g.doc.id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_document_row(ctx, g.doc.id);
}

Status remove_document(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(Gated g, gated_document(ctx, document_id));
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(db->execute("UPDATE document SET deleted_at = ?2 WHERE id = ?1", g.doc.id, at));
  QV_TRY(append_event(*db, at, Event{std::string(event_kind::kDocumentDeleted), g.doc.archive_id, g.session_id,
                                     g.doc.id, Json::object()}));
  return tx.commit();
}

Result<std::vector<DocumentRevision>> list_document_revisions(const StoreContext& ctx, std::string_view document_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare(
                              "SELECT id, document_id, session_id, title, body_json, created_at FROM document_revision"
                              "\n             WHERE document_id = ?1 ORDER BY created_at, id"));
  st.bind(1, document_id);
  return collect_rows(st, [](const Statement& row) -> Result<DocumentRevision> {
    DocumentRevision r;
    QV_ASSIGN(r.id, row.required_text(0));
    QV_ASSIGN(r.document_id, row.required_text(1));
    QV_ASSIGN(r.session_id, row.required_text(2));
    QV_ASSIGN(r.title, row.required_text(3));
    QV_ASSIGN(r.body_json, row.required_text(4));
    QV_ASSIGN(r.created_at, row.required_text(5));
    return r;
  });
}

OrderedJson document_json(const Document& d) {
  OrderedJson j = OrderedJson::object();
  j["id"] = d.id;
  j["archive_id"] = d.archive_id;
  j["case_id"] = json_or_null(d.case_id);
  j["title"] = d.title;
  j["template_ref"] = json_or_null(d.template_ref);
  j["body_json"] = d.body_json;
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  j["revision_count"] = d.revision_count;
  return j;
}

OrderedJson document_summary_json(const DocumentSummary& d) {
  OrderedJson j = OrderedJson::object();
  j["id"] = d.id;
  j["case_id"] = json_or_null(d.case_id);
  j["title"] = d.title;
  j["template_ref"] = json_or_null(d.template_ref);
  j["created_at"] = d.created_at;
  j["updated_at"] = d.updated_at;
  j["revision_count"] = d.revision_count;
  j["missing_fields"] = d.missing_fields;
  return j;
}

OrderedJson document_revision_json(const DocumentRevision& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["document_id"] = r.document_id;
  j["session_id"] = r.session_id;
  j["title"] = r.title;
  j["body_json"] = r.body_json;
  j["created_at"] = r.created_at;
  return j;
}

}  // namespace quorvel
