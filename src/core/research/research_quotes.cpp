/*
 * Reads, adds, revises and soft-deletes quotes, and lists the stored versions of a note. The three
 * writers first look up the item, because change_research needs its archive_id, and run their SQL
 * inside the callback they hand over, which returns the ChangeEvent for the change. Adding and
 * revising write the quote row and a revision row with one timestamp, then read the quote back
 * through get_research_quote, so the caller gets the stored columns and the computed
 * revision_count.
 */
#include "core/research/research_quotes.h"

#include <utility>

#include "core/common/text_rules.h"
#include "platform/blake3.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// Works on the caller's connection and takes the caller's time, so the revision belongs to the
// same change as the quote row and its created_at equals that row's updated_at.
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
  QV_ASSIGN(ResearchQuote quote,
            select_record<kResearchQuoteFields>(*db, "quote",
                                                "FROM research_quote q WHERE q.id = ?1 AND q.deleted_at IS NULL",
                                                quote_id));
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, quote.item_id));
  return QuoteWithItem{std::move(quote), std::move(item)};
}

Result<ResearchQuote> insert_research_quote(const StoreContext& ctx, std::string_view item_id, std::string_view passage,
                                            std::string_view note, const std::optional<std::string>& opinion_id) {
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, item_id));
  // Made outside the callback because the read-back at the end needs the same id.
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_TRY(change_research(ctx, item.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    QV_ASSIGN(std::string quote, require_item_text(passage, kQuoteMaxChars, true));
    QV_ASSIGN(std::string text, require_item_text(note, kQuoteNoteMaxChars, false));
    QV_ASSIGN(std::optional<std::string> opinion, optional_text_max(opinion_id, kQuoteOpinionIdMaxChars));
    // ?6 fills both created_at and updated_at, so the two are equal until the first revision.
    QV_TRY(
        c.db.execute("INSERT INTO research_quote (id, item_id, opinion_id, quote, note, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                     id, item.id, opinion, quote, text, c.at));
    QV_TRY(insert_revision(c.db, id, c.session_id, text, c.at));
    Json payload = item_payload(item.id);
    // Hashes the text that require_item_text returned, which is what the row stores, not the raw
    // passage.
    payload["quote_hash"] = blake3_hex(quote);
    return ChangeEvent{event_kind::kResearchQuoteAdded, id, std::move(payload)};
  }));
  QV_ASSIGN(QuoteWithItem added, get_research_quote(ctx, id));
  return std::move(added.quote);
}

Result<ResearchQuote> revise_research_quote(const StoreContext& ctx, std::string_view quote_id, std::string_view note) {
  QV_ASSIGN(QuoteWithItem found, get_research_quote(ctx, quote_id));
  // Called for its failure alone. An unchanged note returns before change_research is reached, so
  // without this call such a request would succeed even where the save context cannot be loaded.
  QV_TRY(load_save_context(ctx, found.item.archive_id));
  QV_ASSIGN(std::string text, require_item_text(note, kQuoteNoteMaxChars, false));
  if (text == found.quote.note) return std::move(found.quote);
  QV_TRY(change_research(ctx, found.item.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    QV_TRY(
        c.db.execute("UPDATE research_quote SET note = ?2, updated_at = ?3 WHERE id = ?1", found.quote.id, text, c.at));
    QV_TRY(insert_revision(c.db, found.quote.id, c.session_id, text, c.at));
    return ChangeEvent{event_kind::kResearchQuoteUpdated, found.quote.id, item_payload(found.quote.item_id)};
  }));
  QV_ASSIGN(QuoteWithItem revised, get_research_quote(ctx, found.quote.id));
  return std::move(revised.quote);
}

Status remove_research_quote(const StoreContext& ctx, std::string_view quote_id) {
  QV_ASSIGN(QuoteWithItem found, get_research_quote(ctx, quote_id));
  return change_research(ctx, found.item.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    // The row stays and only gains deleted_at, which hides it from get_research_quote. A second
    // removal therefore fails at the lookup above and writes no second event.
    QV_TRY(c.db.execute("UPDATE research_quote SET deleted_at = ?2 WHERE id = ?1", found.quote.id, c.at));
    return ChangeEvent{event_kind::kResearchQuoteDeleted, found.quote.id, item_payload(found.quote.item_id)};
  });
}

Result<std::vector<QuoteRevision>> load_quote_revisions(const StoreContext& ctx, std::string_view quote_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // Reads the revision table alone, so a deleted quote still lists its versions and an unknown id
  // gives an empty list instead of an error.
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kQuoteRevisionFields>() +
                                      " FROM research_quote_revision WHERE quote_id = ?1 "
                                      "ORDER BY created_at DESC, id DESC"));
  st.bind(1, quote_id);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kQuoteRevisionFields); });
}

}  // namespace quorvel
