// Research quotes: passages of a saved item with the lawyer's note, every version of the note kept
// in the append-only `research_quote_revision`. No open work session is needed; this run's session
// is recorded when it is on the item's archive. The added event carries the BLAKE3 hash of the
// passage instead of its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/research/research_items.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kQuoteMaxChars = 20'000;
inline constexpr size_t kQuoteNoteMaxChars = 20'000;
inline constexpr size_t kQuoteOpinionIdMaxChars = 40;

struct QuoteRevision {
  std::string id;
  std::string note;
  std::string created_at;
  bool operator==(const QuoteRevision&) const = default;
};

inline constexpr Field<QuoteRevision> kQuoteRevisionFields[] = {
    field::text<&QuoteRevision::id>("id", "id"),
    field::text<&QuoteRevision::note>("note", "note"),
    field::text<&QuoteRevision::created_at>("created_at", "created_at"),
};

struct QuoteWithItem {
  ResearchQuote quote;
  ResearchItemSummary item;
};

// The live quote of a live item; `not_found` "quote", then "research item".
Result<QuoteWithItem> get_research_quote(const StoreContext& ctx, std::string_view quote_id);
// The quote with its first revision and "research_quote_added" {item_id, quote_hash}.
Result<ResearchQuote> insert_research_quote(const StoreContext& ctx, std::string_view item_id, std::string_view passage,
                                            std::string_view note, const std::optional<std::string>& opinion_id);
// A new note with its revision and "research_quote_updated"; nothing written when the trimmed
// note equals the stored one.
Result<ResearchQuote> revise_research_quote(const StoreContext& ctx, std::string_view quote_id, std::string_view note);
// Soft deletion with "research_quote_deleted"; the revisions stay.
Status remove_research_quote(const StoreContext& ctx, std::string_view quote_id);
// Newest first (created_at, then id, descending); the quote is not looked up.
Result<std::vector<QuoteRevision>> load_quote_revisions(const StoreContext& ctx, std::string_view quote_id);

}  // namespace quorvel
