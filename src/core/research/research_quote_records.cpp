#include "core/research/research_quote_records.h"

namespace quorvel {

Result<ResearchQuote> read_research_quote_row(const Statement& st) {
  ResearchQuote q;
  QV_ASSIGN(q.id, st.required_text(0));
  QV_ASSIGN(q.item_id, st.required_text(1));
  QV_ASSIGN(q.opinion_id, st.nullable_text(2));
  QV_ASSIGN(q.quote, st.required_text(3));
  QV_ASSIGN(q.note, st.required_text(4));
  QV_ASSIGN(q.created_at, st.required_text(5));
  QV_ASSIGN(q.updated_at, st.required_text(6));
  QV_ASSIGN(q.revision_count, st.required_int(7));
  return q;
}

Result<std::vector<ResearchQuote>> load_item_quotes(const Database& db, std::string_view item_id) {
  QV_ASSIGN(Statement st, db.prepare("SELECT " + std::string(kQuoteColumns) +
                                     " FROM research_quote q WHERE q.item_id = ?1 AND q.deleted_at IS NULL "
                                     "ORDER BY q.created_at, q.id"));
  st.bind(1, item_id);
  return collect_rows(st, read_research_quote_row);
}

OrderedJson research_quote_json(const ResearchQuote& q) {
  OrderedJson j = OrderedJson::object();
  j["id"] = q.id;
  j["item_id"] = q.item_id;
  j["opinion_id"] = json_or_null(q.opinion_id);
  j["quote"] = q.quote;
  j["note"] = q.note;
  j["created_at"] = q.created_at;
  j["updated_at"] = q.updated_at;
  j["revision_count"] = q.revision_count;
  return j;
}

}  // namespace quorvel
