// Research quotes as the item side and the quote operations share them: the record, its row
// reader and column list, and the list of an item's live quotes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"

namespace quorvel {

struct ResearchQuote {
  std::string id;
  std::string item_id;
  std::optional<std::string> opinion_id;
  std::string quote;
  std::string note;
  std::string created_at;
  std::string updated_at;
  int64_t revision_count = 0;  // every stored version of the note, the first included
  bool operator==(const ResearchQuote&) const = default;
};

// The select list of every quote statement, alias q, ending with the revision count.
inline constexpr std::string_view kQuoteColumns =
    "q.id, q.item_id, q.opinion_id, q.quote, q.note, q.created_at, q.updated_at,\n"
    "    (SELECT count(*) FROM research_quote_revision WHERE quote_id = q.id)";

// A row of `kQuoteColumns`; a value of another type is `database`.
Result<ResearchQuote> read_research_quote_row(const Statement& st);

// The item's live quotes, oldest first (created_at, then id).
Result<std::vector<ResearchQuote>> load_item_quotes(const Database& db, std::string_view item_id);

// {id, item_id, opinion_id, quote, note, created_at, updated_at, revision_count}
OrderedJson research_quote_json(const ResearchQuote& q);

}  // namespace quorvel
