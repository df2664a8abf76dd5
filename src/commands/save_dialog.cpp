#include "commands/save_dialog.h"

#include "platform/text.h"

namespace quorvel {

namespace {

constexpr std::string_view kRemoved = "\\/:*?\"<>|";

// Built outside the coroutine body (see bind_operation in frame.h).
auto dialog_job(Shell& shell, SaveDialogRequest request) {
  return [&shell, request = std::move(request)]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(auto chosen, shell.save_file_dialog(request));
    if (!chosen || chosen->empty()) return std::optional<std::filesystem::path>();
    return chosen;
  };
}

}  // namespace

std::string clean_suggested_name(std::string_view suggested, std::string_view extension) {
  std::string out;
  out.reserve(suggested.size());
  for (char c : suggested)
    if (kRemoved.find(c) == std::string_view::npos) out += c;
  if (trim_unicode(utf8_lossy(out)).empty()) return "quorvel." + std::string(extension);
  return out;
}

Task<Result<std::optional<std::filesystem::path>>> save_with_dialog(Application& app, std::string suggested_name,
                                                                    std::string filter_name, std::string extension) {
  SaveDialogRequest request{clean_suggested_name(suggested_name, extension),
                            FileFilter{std::move(filter_name), {std::move(extension)}}};
  co_return co_await run_blocking(app.runtime, dialog_job(app.shell, std::move(request)));
}

}  // namespace quorvel
