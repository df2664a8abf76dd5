/*
 * Two commands turn a hit sent back by the page into a stored research item. Each checks the hit's
 * id and its number of parts, builds a content snapshot and a save request from it, and passes the
 * request to save_item, which writes under the state lock. The opinion command also fetches the
 * full texts between two locked steps, while the docket command stores the hit as it came and
 * fetches nothing. A failed check or fetch rejects the call before anything is stored.
 */
#include "research/save_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/inner_context.h"
#include "research/opinions.h"
#include "research/path_checks.h"
#include "research/research_credentials.h"
#include "research/saved_hits.h"
#include "command_args/research_saving.h"

namespace quorvel {

namespace {

// The arguments are moved into the closure, so the locked step owns what it works on and refers to
// no local of the caller. An error of the store comes back as the error of the result.
Result<OrderedJson> save_item(Runtime& rt, const AppStateHandle& state, std::string archive_id,
                              std::optional<std::string> case_id, NewResearchItem item) {
  return with_state_lock(rt, state,
                         [archive_id = std::move(archive_id), case_id = std::move(case_id),
                          item = std::move(item)](AppInner& s) -> Result<OrderedJson> {
                           QV_ASSIGN(ResearchItem saved,
                                     save_research_item(store_context(s), archive_id, case_id, item));
                           return record_json(saved, kResearchItemFields);
                         });
}

// The target is checked under the lock before any request; the opinions are fetched one after
// another with no lock held; the save checks the target again.
void research_save_opinion(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto research = call.state<Research>("research");
  if (!research) return;
  auto values = call.args(cmd::research_save_opinion);
  if (!values) return;
  auto& [archive_id, case_id, hit] = *values;

  if (auto st = check_numeric_id(hit.cluster_id); !st) return call.reject(st.error());
  // Checked ahead of the loop because each opinion costs a fetch: 12 are accepted, 13 are refused.
  if (hit.opinions.size() > kMaxSavedOpinions) return call.reject(AppError::validation("too many opinions"));
  // The ids are captured by reference, not moved, because the final save needs them again.
  Status target = with_state_lock(call.runtime(), state, [&a = archive_id, &c = case_id](AppInner& s) {
    return check_save_target(store_context(s), a, c);
  });
  if (!target) return call.reject(target.error());

  // Resolved once, so that all texts of one save are fetched with the same credential.
  auto credential = resolve_research_credentials(call.runtime(), state);
  if (!credential) return call.reject(credential.error());
  std::vector<OpinionText> texts;
  texts.reserve(hit.opinions.size());
  for (const OpinionRef& ref : hit.opinions) {
    auto text = fetch_opinion(call.runtime(), *research, ref.id, *credential);
    // One failed fetch gives up the whole save, so an item is not stored with part of its
    // opinions.
    if (!text) return call.reject(text.error());
    // The order of the hit's references must be kept, because opinion_snapshot matches texts to
    // references by index.
    texts.push_back(std::move(text).value());
  }

  NewResearchItem item = opinion_save_request(hit, opinion_snapshot(hit, texts));
  call.answer(save_item(call.runtime(), state, std::move(archive_id), std::move(case_id), std::move(item)));
}

void research_save_docket(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(cmd::research_save_docket);
  if (!values) return;
  auto& [archive_id, case_id, hit] = *values;

  if (auto st = check_numeric_id(hit.docket_id); !st) return call.reject(st.error());
  if (hit.documents.size() > kMaxSavedFilings) return call.reject(AppError::validation("too many documents"));
  // No early check of the target is needed here: no request comes before the save, which checks
  // the target itself.
  NewResearchItem item = docket_save_request(hit, docket_snapshot(hit));
  call.answer(save_item(call.runtime(), state, std::move(archive_id), std::move(case_id), std::move(item)));
}

}  // namespace

void register_research_save_commands(CommandRegistry& registry) {
  registry.add(cmd::research_save_opinion, research_save_opinion);
  registry.add(cmd::research_save_docket, research_save_docket);
}

}  // namespace quorvel
