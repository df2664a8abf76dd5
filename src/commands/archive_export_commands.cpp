/*
 * Exports the chosen archives into a folder the user picks and answers with one list of summaries.
 * The handler checks the arguments, shows the folder dialog and then runs the export, so a bad
 * request ends before a dialog appears.
 */
#include "commands/archive_export_commands.h"
#include "command_args/archive_export.h"

namespace quorvel {

namespace {

void export_archives(CommandCall& call, ResearchPageRenderer research_page) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(cmd::export_archives);
  if (!values) return;
  // These references point into `values`, which must live until the export has finished.
  const std::vector<std::string>& ids = std::get<0>(*values);
  const std::string& lang = std::get<1>(*values);
  if (ids.empty()) return call.reject(AppError::validation("nothing to export"));
  Shell& shell = call.shell();
  auto folder = run_blocking(call.runtime(), [&]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(std::optional<std::filesystem::path> picked, shell.pick_folder_dialog());
    // An empty path is treated like a closed dialog.
    if (picked && picked->empty()) picked.reset();
    return picked;
  });
  if (!folder.ok()) return call.reject(folder.error());
  // Choosing no folder is not an error: the page receives null.
  if (!*folder) return call.resolve_json("null");
  // The lock is taken and released inside, per archive (see run_archive_export).
  call.answer(run_blocking(call.runtime(), [&]() -> Result<OrderedJson> {
    QV_ASSIGN(auto summaries,
              run_archive_export(*state, ids, **folder, lang, ArchiveExportHooks{research_page, {}, {}}));
    return records_json(summaries, kArchiveExportSummaryFields);
  }));
}

}  // namespace

void register_archive_export_commands(CommandRegistry& registry, ResearchPageRenderer research_page) {
  // The renderer is captured by copy, because the handler runs after this function has returned.
  registry.add(cmd::export_archives,
               [research_page](CommandCall& call) { return export_archives(call, research_page); });
}

}  // namespace quorvel
