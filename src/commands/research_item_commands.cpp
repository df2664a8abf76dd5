// The saved-research item and quote commands.
#include "commands/research_item_commands.h"

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "core/research/research_item_changes.h"
#include "core/research/research_quotes.h"
#include "command_args/saved_research.h"

namespace quorvel {

namespace {

// The filter arrives as plain text and is turned into a case scope here, so the query never sees
// the raw argument.
Result<OrderedJson> list_research_items(AppInner& s, std::string archive_id, std::string case_filter) {
  QV_ASSIGN(auto rows, load_research_items(store_context(s), archive_id, parse_case_scope(case_filter)));
  return records_json(rows, kResearchItemSummaryFields);
}

Result<OrderedJson> get_research_item(AppInner& s, std::string id) {
  QV_ASSIGN(ResearchItem item, load_research_item(store_context(s), id));
  return record_json(item, kResearchItemFields);
}

// `case_id` is handed on as it came. An empty one reaches `reassign_research_item` as no case, not
// as an empty string.
Result<OrderedJson> move_research_item(AppInner& s, std::string id, std::optional<std::string> case_id) {
  QV_ASSIGN(ResearchItem item, reassign_research_item(store_context(s), id, case_id));
  return record_json(item, kResearchItemFields);
}

// Takes the same arguments as the move, but the record in the answer is the one
// `duplicate_research_item` returns, so the caller learns the copy's data from it.
Result<OrderedJson> copy_research_item(AppInner& s, std::string id, std::optional<std::string> case_id) {
  QV_ASSIGN(ResearchItem item, duplicate_research_item(store_context(s), id, case_id));
  return record_json(item, kResearchItemFields);
}

// Returns a bare status, so unlike the move and the copy there is no record for the caller to show
// afterwards.
Status delete_research_item(AppInner& s, std::string id) { return remove_research_item(store_context(s), id); }

// The parameters do not stand in the order of the call below: `opinion_id` is second here and last
// there. Item id, quote and note are all strings, so swapping two of them would still compile and
// store the wrong text.
Result<OrderedJson> add_research_quote(AppInner& s, std::string item_id, std::optional<std::string> opinion_id,
                                       std::string quote, std::string note) {
  QV_ASSIGN(ResearchQuote q, insert_research_quote(store_context(s), item_id, quote, note, opinion_id));
  return record_json(q, kResearchQuoteFields);
}

// Only the note can be changed through this command. The quoted text is not a parameter, so it
// cannot be altered from here.
Result<OrderedJson> update_research_quote(AppInner& s, std::string id, std::string note) {
  QV_ASSIGN(ResearchQuote q, revise_research_quote(store_context(s), id, note));
  return record_json(q, kResearchQuoteFields);
}

Status delete_research_quote(AppInner& s, std::string id) { return remove_research_quote(store_context(s), id); }

// `id` is that of the quote, not of the research item it belongs to.
Result<OrderedJson> research_quote_revisions(AppInner& s, std::string id) {
  QV_ASSIGN(auto rows, load_quote_revisions(store_context(s), id));
  return records_json(rows, kQuoteRevisionFields);
}

}  // namespace

// Binds each command descriptor to the handler of the same name. A handler that is not added here
// cannot be reached through the registry, since the handlers are local to this file.
void register_research_item_commands(CommandRegistry& registry) {
  registry.add(cmd::list_research_items, list_research_items);
  registry.add(cmd::get_research_item, get_research_item);
  registry.add(cmd::move_research_item, move_research_item);
  registry.add(cmd::copy_research_item, copy_research_item);
  registry.add(cmd::delete_research_item, delete_research_item);
  registry.add(cmd::add_research_quote, add_research_quote);
  registry.add(cmd::update_research_quote, update_research_quote);
  registry.add(cmd::delete_research_quote, delete_research_quote);
  registry.add(cmd::research_quote_revisions, research_quote_revisions);
}

}  // namespace quorvel
