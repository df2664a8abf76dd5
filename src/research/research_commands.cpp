/*
 * Connects the research commands to the functions that answer them. The handlers share one path:
 * fetch the managed states, read the arguments, resolve the credential where the request needs
 * one, run the operation, then resolve or reject the call. When a state or argument comes back
 * empty the call has already been rejected, so the handler just returns. The order of these steps
 * decides which error the user sees when several apply.
 */
#include "research/research_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "research/clusters.h"
#include "research/court_catalogue.h"
#include "research/filing_pdf.h"
#include "research/opinions.h"
#include "research/path_checks.h"
#include "research/research_categories.h"
#include "research/research_credentials.h"
#include "research/research_usage.h"
#include "research/search.h"
#include "research/save_commands.h"
#include "command_args/research_catalogue.h"
#include "command_args/research_reading.h"
#include "command_args/research_search.h"

namespace quorvel {

namespace {

// The managed states and the `id` argument of a case-law command; nothing once the call was
// rejected.
struct IdCall {
  AppStateHandle state;
  // Shared ownership keeps the client's state alive while the handler waits on blocking steps.
  std::shared_ptr<Research> research;
  std::string id;
};

// A template because each command has a descriptor type of its own; the descriptor given here
// selects the argument that call.arg reads.
template <CommandDescriptor Cmd>
std::optional<IdCall> read_id_call(CommandCall& call, const Cmd& cmd) {
  auto state = call.state<AppState>("state");
  if (!state) return std::nullopt;
  auto research = call.state<Research>("research");
  if (!research) return std::nullopt;
  auto id = call.arg(cmd);
  if (!id) return std::nullopt;
  // The values are moved out, so the handler becomes the owner of the id and both states.
  return IdCall{std::move(state), std::move(research), std::move(*id)};
}

// The credential is resolved before the id is checked, so without one any id answers source_auth.
void research_opinion(CommandCall& call) {
  auto c = read_id_call(call, cmd::research_opinion);
  if (!c) return;
  auto credential = resolve_research_credentials(call.runtime(), c->state);
  if (!credential) return call.reject(credential.error());
  auto opinion = fetch_opinion(call.runtime(), *c->research, c->id, std::move(credential).value());
  if (!opinion) return call.reject(opinion.error());
  call.resolve(record_json(*opinion, kOpinionTextFields));
}

void research_cluster(CommandCall& call) {
  auto c = read_id_call(call, cmd::research_cluster);
  if (!c) return;
  // Checked before the credential, so a malformed id is rejected without reading the settings.
  // With both a bad id and no credential, the id's error is the one reported, the reverse of
  // research_opinion.
  if (auto st = check_numeric_id(c->id); !st) return call.reject(st.error());
  auto credential = resolve_research_credentials(call.runtime(), c->state);
  if (!credential) return call.reject(credential.error());
  auto hit = fetch_cluster(call.runtime(), *c->research, c->id, std::move(credential).value());
  if (!hit) return call.reject(hit.error());
  call.resolve(record_json(*hit, kOpinionHitFields));
}

void research_search(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto research = call.state<Research>("research");
  if (!research) return;
  // The parameters are read before the credential, so a malformed query is rejected even when no
  // token is available.
  auto params = call.arg(cmd::research_search);
  if (!params) return;
  auto credential = resolve_research_credentials(call.runtime(), state);
  if (!credential) return call.reject(credential.error());
  // The parameters and the credential are handed over to the search and must not be used after
  // this call.
  auto page = run_search(call.runtime(), *research, std::move(*params), std::move(credential).value());
  if (!page) return call.reject(page.error());
  call.resolve(search_page_json(*page));
}

// The suffix keeps this handler apart from research_usage, the function it calls for the report.
void research_usage_command(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto research = call.state<Research>("research");
  if (!research) return;
  auto credential = resolve_research_credentials(call.runtime(), state);
  if (!credential) return call.reject(credential.error());
  auto report = research_usage(call.runtime(), *research, std::move(credential).value());
  if (!report) return call.reject(report.error());
  call.resolve(record_json(*report, kUsageReportFields));
}

Status store_research_token(Runtime& rt, AppStateHandle state, std::optional<std::string> token) {
  // Writing the token takes the application lock and uses the database, so it runs as blocking
  // work. The closure owns the state handle and the token and depends on nothing in the handler.
  return run_blocking(rt, [state = std::move(state), token = std::move(token)] {
    return write_research_token(state, token);
  });
}

Result<ResearchTokens> read_research_settings(Runtime& rt, AppStateHandle state) {
  // Reads both the settings table and the device file, hence blocking work as well.
  return run_blocking(rt, [state = std::move(state)] { return load_research_settings(state); });
}

void save_research_token(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto token = call.arg(cmd::save_research_token);
  if (!token) return;
  // The inner optional may be empty, which clears the stored token. call.answer takes the Status
  // as it is, so success and failure need no separate branches.
  call.answer(store_research_token(call.runtime(), std::move(state), std::move(*token)));
}

void research_settings(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto settings = read_research_settings(call.runtime(), std::move(state));
  if (!settings) return call.reject(settings.error());
  // The loaded token is not written out directly: the answer is the record that
  // research_settings_of makes from it.
  call.resolve(record_json(research_settings_of(*settings), kResearchSettingsFields));
}

}  // namespace

void register_research_commands(CommandRegistry& registry, UrlOpener opener) {
  registry.add(cmd::research_courts, [](CommandCall& call) {
    std::string text;
    // An exception while the catalogue is built or written becomes a text rejection and does not
    // leave the handler. The text is declared outside the block so that the answer is given only
    // after it is complete.
    try {
      text = records_text(court_catalogue(), kCourtGroupFields);
    } catch (const std::exception& e) {
      return call.reject_text(e.what());
    }
    // The text is already JSON and goes out as such; passing it as an ordinary value would quote
    // it a second time.
    call.resolve_json(std::move(text));
  });

  registry.add(cmd::research_categories, [](CommandCall& call) { call.resolve(research_categories_json()); });

  // The closure keeps the opener for as long as the command stays registered. It is moved in here,
  // so later registrations cannot use the parameter.
  registry.add(cmd::research_open_link, [opener = std::move(opener)](CommandCall& call) {
    auto research = call.state<Research>("research");
    if (!research) return;
    auto values = call.args(cmd::research_open_link);
    if (!values) return;
    // Both names refer into values, which has to outlive the call below.
    auto& [target, path] = *values;
    call.answer(open_research_link(*research, target, path, opener));
  });

  registry.add(cmd::research_opinion, research_opinion);
  registry.add(cmd::research_cluster, research_cluster);
  registry.add(cmd::research_search, research_search);
  registry.add(cmd::research_usage, research_usage_command);
  registry.add(cmd::save_research_token, save_research_token);
  registry.add(cmd::research_settings, research_settings);
  // The save and filing commands register themselves, so one call to this function adds them too.
  register_research_save_commands(registry);
  register_filing_pdf_commands(registry);
}

}  // namespace quorvel
