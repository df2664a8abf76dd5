#include "research/research_commands.h"

#include <utility>

#include "research/court_catalogue.h"
#include "research/research_categories.h"

namespace quorvel {

void register_research_commands(CommandRegistry& registry, UrlOpener opener) {
  registry.add_sync("research_courts", [](CommandCall& call) {
    std::string text;
    try {
      text = compact_json(court_catalogue_json(court_catalogue()));
    } catch (const std::exception& e) {
      return call.reject_text(e.what());
    }
    call.resolve_json(std::move(text));
  });

  registry.add_sync("research_categories", [](CommandCall& call) { call.resolve(research_categories_json()); });

  registry.add_sync("research_open_link", [opener = std::move(opener)](CommandCall& call) {
    auto research = call.state<Research>("research");
    if (!research) return;
    auto values = call.args(text("target"), optional_text("path"));
    if (!values) return;
    auto& [target, path] = *values;
    call.answer(open_research_link(*research, target, path, opener));
  });
}

}  // namespace quorvel
