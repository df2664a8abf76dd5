/*
 * Lists, saves and soft-deletes document templates, which follow the same title and body rules as
 * documents. A save checks its input first, then writes the row and its event in one transaction
 * and returns the row read afresh. Saving and deleting decide whether a template exists from the
 * number of rows their UPDATE changed, not from an earlier lookup.
 */
#include "core/documents/templates.h"

#include "core/common/text_rules.h"
#include "core/documents/documents.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

Status append_template_event(const Database& db, std::string_view at, std::string_view kind, const std::string& id) {
  return append_event(db, at, Event{std::string(kind), std::nullopt, std::nullopt, id, Json::object()});
}

}  // namespace

Result<std::vector<DocumentTemplate>> query_templates(const StoreContext& ctx) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_records<kDocumentTemplateFields>(*db, "FROM template WHERE deleted_at IS NULL ORDER BY category, name");
}

Result<DocumentTemplate> upsert_template(const StoreContext& ctx, const TemplateInput& input) {
  QV_ASSIGN(std::string name, require_title(input.name));
  const std::string category(trim_unicode(input.category));
  // The category limit counts bytes, not characters, so accented letters use up more of it.
  if (category.empty() || category.size() > kTemplateCategoryMaxBytes) {
    return AppError::validation("invalid category");
  }
  if (input.locale != "es" && input.locale != "en") return AppError::validation("locale must be es or en");
  // Only the verdict matters here: the blocks are dropped and the body is stored as received.
  QV_TRY(check_document_body(input.body_json));
  const std::optional<std::string> description = optional_text(input.description);
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  std::string id;
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    // Without an id a new template is inserted; with one, a live template is updated. The update
    // leaves based_on and created_at as they were, so a based_on sent with an id has no effect.
    if (!input.id) {
      QV_ASSIGN(id, new_uuid_v7());
      QV_TRY(db->execute(
          "INSERT INTO template (id, category, locale, name, description, body_json, based_on, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
          id, category, input.locale, name, description, input.body_json, input.based_on, at));
    } else {
      id = *input.id;
      QV_TRY(db->execute(
          "UPDATE template SET category = ?2, locale = ?3, name = ?4, description = ?5, body_json = ?6, updated_at = ?7 "
          "WHERE id = ?1 AND deleted_at IS NULL",
          id, category, input.locale, name, description, input.body_json, at));
      // Must directly follow the UPDATE, since the event's own insert would change the count.
      // Returning here skips both the event and the commit.
      if (db->changes() == 0) return AppError::not_found("template");
    }
    QV_TRY(append_template_event(*db, at, event_kind::kTemplateSaved, id));
    QV_TRY(tx.commit());
  }
  QV_ASSIGN(const Database* again, require_store(ctx));
  return select_record<kDocumentTemplateFields>(*again, "template", "FROM template WHERE id = ?1", id);
}

Status remove_template(const StoreContext& ctx, std::string_view template_id) {
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(db->execute("UPDATE template SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", template_id, at));
  // The UPDATE matches live rows only, so a second removal changes none and ends as not_found
  // without another event.
  if (db->changes() == 0) return AppError::not_found("template");
  QV_TRY(append_template_event(*db, at, event_kind::kTemplateDeleted, std::string(template_id)));
  return tx.commit();
}

}  // namespace quorvel
