/*
 * Reads one item's undeleted quotes in a single query whose column list and row decoding both come
 * from kResearchQuoteFields, so the two stay in step.
 */
#include "core/research/research_quote_records.h"

namespace quorvel {

Result<std::vector<ResearchQuote>> load_item_quotes(const Database& db, std::string_view item_id) {
  QV_ASSIGN(Statement st,
            db.prepare(
                "SELECT " + table_columns<kResearchQuoteFields>() +
                " FROM research_quote q WHERE q.item_id = ?1 AND q.deleted_at IS NULL ORDER BY q.created_at, q.id"));
  st.bind(1, item_id);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kResearchQuoteFields); });
}

}  // namespace quorvel
