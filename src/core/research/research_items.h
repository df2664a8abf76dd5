// Saved research items: the records (list form and full form) with their field tables, look-up,
// list and load, the save with its de-duplication and the pre-check of a save target, and the
// small steps the moves, copies and quotes share (the save context, the item text checks, the
// change step).
// Saving needs no open work session: this run's session is recorded only when it is on the
// item's archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/case_records.h"
#include "core/common/store_context.h"
#include "core/common/store_steps.h"
#include "core/research/research_quote_records.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

enum class ResearchKind { opinion, docket };

inline constexpr size_t kResearchSourceIdMaxChars = 40;
inline constexpr size_t kResearchTitleMaxChars = 1000;
inline constexpr size_t kResearchContentMaxBytes = 20'971'520;

// "opinion" / "docket"; reading, the exact text "docket" is docket and any other is opinion.
std::string_view research_kind_text(ResearchKind kind);
ResearchKind read_research_kind(std::string_view text);
inline constexpr std::string_view kResearchKindTexts[] = {"opinion", "docket"};

// One live item without its snapshot (the list form).
struct ResearchItemSummary {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  std::string kind = "opinion";  // `research_kind_text`
  std::string source;
  std::string source_id;
  std::string title;
  std::optional<std::string> citation;
  std::optional<std::string> court;
  std::optional<std::string> court_id;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::optional<std::string> url;
  std::string created_at;
  int64_t quote_count = 0;  // live quotes
  bool operator==(const ResearchItemSummary&) const = default;
};

// Read with alias r; a stored kind other than "docket" reads as "opinion".
inline constexpr Field<ResearchItemSummary> kResearchItemSummaryFields[] = {
    field::text<&ResearchItemSummary::id>("id", "r.id"),
    field::text<&ResearchItemSummary::archive_id>("archive_id", "r.archive_id"),
    field::opt_text<&ResearchItemSummary::case_id>("case_id", "r.case_id"),
    field::one_of<&ResearchItemSummary::kind, kResearchKindTexts>(
        "kind", "CASE r.kind WHEN 'docket' THEN 'docket' ELSE 'opinion' END"),
    field::text<&ResearchItemSummary::source>("source", "r.source"),
    field::text<&ResearchItemSummary::source_id>("source_id", "r.source_id"),
    field::text<&ResearchItemSummary::title>("title", "r.title"),
    field::opt_text<&ResearchItemSummary::citation>("citation", "r.citation"),
    field::opt_text<&ResearchItemSummary::court>("court", "r.court"),
    field::opt_text<&ResearchItemSummary::court_id>("court_id", "r.court_id"),
    field::opt_text<&ResearchItemSummary::date_filed>("date_filed", "r.date_filed"),
    field::opt_text<&ResearchItemSummary::docket_number>("docket_number", "r.docket_number"),
    field::opt_text<&ResearchItemSummary::url>("url", "r.url"),
    field::text<&ResearchItemSummary::created_at>("created_at", "r.created_at"),
    field::integer<&ResearchItemSummary::quote_count>(
        "quote_count", "(SELECT count(*) FROM research_quote WHERE item_id = r.id AND deleted_at IS NULL)"),
};

// One live item with its snapshot and live quotes.
struct ResearchItem {
  ResearchItemSummary row;
  Json content;  // null when the stored text is not JSON
  std::vector<ResearchQuote> quotes;
  bool operator==(const ResearchItem&) const = default;
};

// The list form's members, then the snapshot and the quotes.
inline constexpr Field<ResearchItem> kResearchItemFields[] = {
    field::inline_record<&ResearchItem::row, kResearchItemSummaryFields>("row"),
    field::json<&ResearchItem::content>("content", "", "unknown"),  // the stored snapshot; null when unreadable
    field::records<&ResearchItem::quotes, kResearchQuoteFields>("quotes"),
};

// What a saving command hands over; the texts as the command built them (trimmed and checked by
// the save).
struct NewResearchItem {
  ResearchKind kind = ResearchKind::opinion;
  std::string source_id;
  std::string title;
  std::optional<std::string> citation;
  std::optional<std::string> court;
  std::optional<std::string> court_id;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::optional<std::string> url;
  Json content;
};

// The live item; `locked`, `not_found` "research item".
Result<ResearchItemSummary> get_research_item_row(const StoreContext& ctx, std::string_view id);
// The archive's live items in the scope, newest first (created_at, then id, descending). The
// archive is not looked up.
Result<std::vector<ResearchItemSummary>> load_research_items(const StoreContext& ctx, std::string_view archive_id,
                                                             const CaseScope& scope);
// The live item with its content and live quotes.
Result<ResearchItem> load_research_item(const StoreContext& ctx, std::string_view id);

// This run's session when it is on the live archive, else nothing. Fails only on the archive
// (`locked`, `not_found` "archive", `database`).
Result<std::optional<std::string>> load_save_context(const StoreContext& ctx, std::string_view archive_id);

// Trimmed; `validation` "text is required" (when `required` and empty) or "text is too long"
// (more than `max_chars` characters).
Result<std::string> require_item_text(std::string_view text, size_t max_chars, bool required);

// The id of a live item with these archive, case (none matches only items without a case), kind
// and source id.
Result<std::optional<std::string>> find_saved_research(const Database& db, std::string_view archive_id,
                                                       const std::optional<std::string>& case_id, ResearchKind kind,
                                                       std::string_view source_id);

// The pre-check of a save, under the lock before any network request: the live archive and the
// case check. Changes nothing.
Status check_save_target(const StoreContext& ctx, std::string_view archive_id,
                         const std::optional<std::string>& case_id);
// Saves the item with "research_saved", or gives the live item already saved with the same
// archive, case, kind and source id (nothing written, the optional texts not checked). The
// content is stored as compact text with members in name order: at most 20,971,520 bytes
// ("content is too large") and nested no deeper than the JSON reader reads back
// ("content is too deeply nested").
Result<ResearchItem> save_research_item(const StoreContext& ctx, std::string_view archive_id,
                                        const std::optional<std::string>& case_id, const NewResearchItem& item);

// One change of saved research as `change_research` hands it to the step that writes it.
struct ResearchChange {
  const Database& db;
  std::optional<std::string> session_id;  // this run's session when it is on the archive
  std::string at;                         // the change's time text
};
// The change skeleton of saved research: the live archive (`load_save_context`), then `write` and
// the event it returns, appended at the clock's own reading, in one transaction committed only
// when both succeed. `write` makes its own further checks first.
Status change_research(const StoreContext& ctx, std::string_view archive_id,
                       const std::function<Result<ChangeEvent>(const ResearchChange&)>& write);

}  // namespace quorvel
