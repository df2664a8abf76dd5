// Research quotes as the item side and the quote operations share them: the record with its field
// table, and the list of an item's live quotes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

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

// Read with alias q.
inline constexpr Field<ResearchQuote> kResearchQuoteFields[] = {
    field::text<&ResearchQuote::id>("id", "q.id"),
    field::text<&ResearchQuote::item_id>("item_id", "q.item_id"),
    field::opt_text<&ResearchQuote::opinion_id>("opinion_id", "q.opinion_id"),
    field::text<&ResearchQuote::quote>("quote", "q.quote"),
    field::text<&ResearchQuote::note>("note", "q.note"),
    field::text<&ResearchQuote::created_at>("created_at", "q.created_at"),
    field::text<&ResearchQuote::updated_at>("updated_at", "q.updated_at"),
    field::integer<&ResearchQuote::revision_count>(
        "revision_count", "(SELECT count(*) FROM research_quote_revision WHERE quote_id = q.id)"),
};

// The item's live quotes, oldest first (created_at, then id).
Result<std::vector<ResearchQuote>> load_item_quotes(const Database& db, std::string_view item_id);

}  // namespace quorvel
