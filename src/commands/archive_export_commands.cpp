#include "commands/archive_export_commands.h"

namespace quorvel {

namespace {

// The closures of the blocking steps, built outside the coroutine body (see bind_operation).
auto pick_folder_job(Shell& shell) {
  return [&shell]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(std::optional<std::filesystem::path> picked, shell.pick_folder_dialog());
    if (picked && picked->empty()) picked.reset();
    return picked;
  };
}

// The lock is taken and released inside, per archive (see run_archive_export).
auto export_job(AppStateHandle state, std::vector<std::string> ids, std::filesystem::path folder, std::string lang,
                ResearchPageRenderer research_page) {
  return [state = std::move(state), ids = std::move(ids), folder = std::move(folder), lang = std::move(lang),
          research_page = std::move(research_page)]() -> Result<OrderedJson> {
    QV_ASSIGN(auto summaries, run_archive_export(*state, ids, folder, lang, ArchiveExportHooks{research_page, {}, {}}));
    OrderedJson out = OrderedJson::array();
    for (const ArchiveExportSummary& s : summaries) out.push_back(archive_export_summary_json(s));
    return out;
  };
}

Task<void> export_archives(CommandCall& call, ResearchPageRenderer research_page) {
  auto state = call.state<AppState>("state");
  if (!state) co_return;
  auto values = call.args(text_list("ids"), text("lang"));
  if (!values) co_return;
  auto& [ids, lang] = *values;
  if (ids.empty()) co_return call.reject(AppError::validation("nothing to export"));
  auto folder = co_await run_blocking(call.runtime(), pick_folder_job(call.shell()));
  if (!folder.ok()) co_return call.reject(folder.error());
  if (!*folder) co_return call.resolve_json("null");
  call.answer(co_await run_blocking(call.runtime(), export_job(std::move(state), std::move(ids), std::move(**folder),
                                                               std::move(lang), std::move(research_page))));
}

}  // namespace

void register_archive_export_commands(CommandRegistry& registry, ResearchPageRenderer research_page) {
  registry.add_task("export_archives",
                    [research_page](CommandCall& call) { return export_archives(call, research_page); });
}

}  // namespace quorvel
