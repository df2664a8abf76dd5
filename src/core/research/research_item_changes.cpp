/*
 * Each change here first reads the live item, which also tells the archive it belongs to, and then
 * hands a writing step to change_research. That step writes the rows and returns the event
 * describing them, so both are committed together or not at all. The move and the copy finish by
 * loading the item again, so the caller gets what is stored rather than what was passed in.
 */
#include "core/research/research_item_changes.h"

#include <vector>

#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

struct QuoteToCopy {
  std::string id;
  std::optional<std::string> opinion_id;
  std::string quote;
  std::string note;
};

// Oldest first, with the id settling equal times, so the order is the same on each run.
Result<std::vector<QuoteToCopy>> live_quotes_to_copy(const Database& db, std::string_view item_id) {
  QV_ASSIGN(Statement st, db.prepare("SELECT id, opinion_id, quote, note FROM research_quote WHERE item_id = ?1 AND "
                                     "deleted_at IS NULL ORDER BY created_at, id"));
  st.bind(1, item_id);
  return collect_rows(st, [](const Statement& row) -> Result<QuoteToCopy> {
    QuoteToCopy q;
    QV_ASSIGN(q.id, row.required_text(0));
    QV_ASSIGN(q.opinion_id, row.nullable_text(1));
    QV_ASSIGN(q.quote, row.required_text(2));
    QV_ASSIGN(q.note, row.required_text(3));
    return q;
  });
}

}  // namespace

Result<ResearchItem> reassign_research_item(const StoreContext& ctx, std::string_view item_id,
                                            const std::optional<std::string>& case_id) {
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, item_id));
  // Only the archive check matters here, so the session is dropped; change_research loads it again
  // for the event. Checking now means a move that changes nothing still fails on a missing archive
  // or a wrong case.
  QV_TRY(load_save_context(ctx, item.archive_id));
  QV_TRY(require_case_in_archive(ctx, item.archive_id, case_id));
  // Two empty cases also compare equal. Returning before change_research leaves updated_at alone
  // and adds no event.
  if (item.case_id == case_id) return load_research_item(ctx, item.id);
  QV_TRY(change_research(ctx, item.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    QV_TRY(
        c.db.execute("UPDATE research_item SET case_id = ?2, updated_at = ?3 WHERE id = ?1", item.id, case_id, c.at));
    Json payload = Json::object();
    // `item` was read before the update, so it still holds the old case.
    payload["from"] = json_or_null<Json>(item.case_id);
    payload["to"] = json_or_null<Json>(case_id);
    return ChangeEvent{event_kind::kResearchMoved, item.id, std::move(payload)};
  }));
  return load_research_item(ctx, item.id);
}

Result<ResearchItem> duplicate_research_item(const StoreContext& ctx, std::string_view item_id,
                                             const std::optional<std::string>& case_id) {
  QV_ASSIGN(ResearchItemSummary source, get_research_item_row(ctx, item_id));
  // Made outside the writing step because the final load needs it too.
  QV_ASSIGN(std::string new_id, new_uuid_v7());
  QV_TRY(change_research(ctx, source.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    // Comes before the first insert, so a case outside the source's archive ends the step with
    // nothing written.
    QV_TRY(require_case_in_archive(ctx, source.archive_id, case_id));
    // Copying inside SQL carries content_json over as stored, without parsing it, so even text
    // that is not JSON survives. The session and both times are those of this change, not the
    // source's.
    QV_TRY(c.db.execute(
        "INSERT INTO research_item (id, archive_id, case_id, session_id, kind, source, source_id, title, citation, "
        "court, court_id,\n    date_filed, docket_number, url, content_json, created_at, updated_at)\n"
        "    SELECT ?2, archive_id, ?3, ?4, kind, source, source_id, title, citation, court, court_id, date_filed, "
        "docket_number,\n    url, content_json, ?5, ?5 FROM research_item WHERE id = ?1",
        source.id, new_id, case_id, c.session_id, c.at));
    // The quotes are collected in full before the loop inserts into the same table, so the query
    // never runs over the new rows.
    QV_ASSIGN(std::vector<QuoteToCopy> quotes, live_quotes_to_copy(c.db, source.id));
    for (const QuoteToCopy& q : quotes) {
      QV_ASSIGN(std::string quote_id, new_uuid_v7());
      QV_TRY(
          c.db.execute("INSERT INTO research_quote (id, item_id, opinion_id, quote, note, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                       quote_id, new_id, q.opinion_id, q.quote, q.note, c.at));
      // The copy's history starts here with the current note; the source's earlier revisions are
      // not carried over.
      QV_ASSIGN(std::string revision_id, new_uuid_v7());
      QV_TRY(
          c.db.execute("INSERT INTO research_quote_revision (id, quote_id, session_id, note, created_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5)",
                       revision_id, quote_id, c.session_id, q.note, c.at));
    }
    Json payload = Json::object();
    payload["source"] = source.id;
    payload["to"] = json_or_null<Json>(case_id);
    // The event refers to the new item; the source is found only in the payload.
    return ChangeEvent{event_kind::kResearchCopied, new_id, std::move(payload)};
  }));
  return load_research_item(ctx, new_id);
}

// Removing an item twice fails with `not_found`, because the look-up sees live items only. Once
// removed, an item no longer counts as saved for find_saved_research, so the same source can be
// saved again.
Status remove_research_item(const StoreContext& ctx, std::string_view item_id) {
  QV_ASSIGN(ResearchItemSummary item, get_research_item_row(ctx, item_id));
  return change_research(ctx, item.archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    QV_TRY(c.db.execute("UPDATE research_item SET deleted_at = ?2 WHERE id = ?1", item.id, c.at));
    return ChangeEvent{event_kind::kResearchDeleted, item.id};
  });
}

}  // namespace quorvel
