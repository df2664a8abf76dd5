#include "core/research/research_quotes.h"

#include <utility>

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "platform/blake3.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

Status insert_revision(const Database& db, std::string_view quote_id, const std::optional<std::string>& session_id,
                       std::string_view note, std::string_view at) {
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  return db.execute(
      "INSERT INTO research_quote_revision (id, quote_id, session_id, note, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      revision_id, quote_id, session_id, note, at);
}

Json item_payload(const std::string& item_id) {
  Json payload = Json::object();
  payload["item_id"] = item_id;
  return payload;
}

}  // namespace

Result<QuoteWithItem> get_research_quote(const StoreContext& ctx, std::string_view quote_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kQuoteColumns) +
                                      " FROM research_quote q WHERE q.id = ?1 AND q.deleted_at IS NULL"));
  st.bind(1, quote_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("quote");
  QV_ASSIGN(ResearchQuote quote, read_research_quote_row(st));
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, quote.item_id));
  return QuoteWithItem{std::move(quote), std::move(item)};
}

Result<ResearchQuote> insert_research_quote(const StoreContext& ctx, std::string_view item_id,
                                            std::string_view passage, std::string_view note,
                                            const std::optional<std::string>& opinion_id) {
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, item_id));
  QV_ASSIGN(std::optional<std::string> session_id, load_save_context(ctx, item.archive_id));
  QV_ASSIGN(std::string quote, require_item_text(passage, kQuoteMaxChars, true));
  QV_ASSIGN(std::string text, require_item_text(note, kQuoteNoteMaxChars, false));
  QV_ASSIGN(std::optional<std::string> opinion, optional_text_max(opinion_id, kQuoteOpinionIdMaxChars));
  QV_ASSIGN(std::string id, new_uuid_v7());
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "INSERT INTO research_quote (id, item_id, opinion_id, quote, note, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
        id, item.id, opinion, quote, text, at));
    QV_TRY(insert_revision(*db, id, session_id, text, at));
    Json payload = item_payload(item.id);
    payload["quote_hash"] = blake3_hex(quote);
    QV_TRY(append_research_event(ctx, event_kind::kResearchQuoteAdded, item.archive_id, session_id, id,
                                 std::move(payload)));
    QV_TRY(tx.commit());
  }
  QV_ASSIGN(QuoteWithItem added, get_research_quote(ctx, id));
  return std::move(added.quote);
}

Result<ResearchQuote> revise_research_quote(const StoreContext& ctx, std::string_view quote_id,
                                            std::string_view note) {
  QV_ASSIGN(QuoteWithItem found, get_research_quote(ctx, quote_id));
  QV_ASSIGN(std::optional<std::string> session_id, load_save_context(ctx, found.item.archive_id));
  QV_ASSIGN(std::string text, require_item_text(note, kQuoteNoteMaxChars, false));
  if (text == found.quote.note) return std::move(found.quote);
  const std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute("UPDATE research_quote SET note = ?2, updated_at = ?3 WHERE id = ?1", found.quote.id, text, at));
    QV_TRY(insert_revision(*db, found.quote.id, session_id, text, at));
    QV_TRY(append_research_event(ctx, event_kind::kResearchQuoteUpdated, found.item.archive_id, session_id,
                                 found.quote.id, item_payload(found.quote.item_id)));
    QV_TRY(tx.commit());
  }
  QV_ASSIGN(QuoteWithItem revised, get_research_quote(ctx, found.quote.id));
  return std::move(revised.quote);
}

Status remove_research_quote(const StoreContext& ctx, std::string_view quote_id) {
  QV_ASSIGN(QuoteWithItem found, get_research_quote(ctx, quote_id));
  QV_ASSIGN(std::optional<std::string> session_id, load_save_context(ctx, found.item.archive_id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  const std::string at = now_text(ctx);
  QV_ASSIGN(Statement st, db->prepare("UPDATE research_quote SET deleted_at = ?2 WHERE id = ?1"));
  QV_TRY(execute_id_at(st, found.quote.id, at));
  QV_TRY(st.run());
  QV_TRY(append_research_event(ctx, event_kind::kResearchQuoteDeleted, found.item.archive_id, session_id,
                               found.quote.id, item_payload(found.quote.item_id)));
  return tx.commit();
}

Result<std::vector<QuoteRevision>> load_quote_revisions(const StoreContext& ctx, std::string_view quote_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT id, note, created_at FROM research_quote_revision WHERE quote_id = ?1 "
                                      "ORDER BY created_at DESC, id DESC"));
  st.bind(1, quote_id);
  return collect_rows(st, [](const Statement& row) -> Result<QuoteRevision> {
    QuoteRevision r;
    QV_ASSIGN(r.id, row.required_text(0));
    QV_ASSIGN(r.note, row.required_text(1));
    QV_ASSIGN(r.created_at, row.required_text(2));
    return r;
  });
}

OrderedJson quote_revision_json(const QuoteRevision& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["note"] = r.note;
  j["created_at"] = r.created_at;
  return j;
}

}  // namespace quorvel
