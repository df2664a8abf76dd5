/*
 * Turns a suggested file name into one the save dialog can start from, then asks the user for the
 * destination on a blocking thread. The name is cleaned before the request is built, so the dialog
 * never receives the raw suggestion. Only a path comes back; writing the file is left to the
 * caller.
 */
#include "commands/save_dialog.h"

#include "platform/text.h"

namespace quorvel {

namespace {

// The view leaves out the literal's closing NUL, so NUL is dropped by the control-character test
// instead.
constexpr std::string_view kRemoved = "\\/:*?\"<>|";

}  // namespace

std::string clean_suggested_name(std::string_view suggested, std::string_view extension) {
  std::string out;
  out.reserve(suggested.size());
  for (size_t i = 0; i < suggested.size(); ++i) {
    const auto c = static_cast<unsigned char>(suggested[i]);
    // Control characters go too: C0 (NUL included), DEL and C1 (C2 80..C2 9F).
    if (c < 0x20 || c == 0x7F || kRemoved.find(char(c)) != std::string_view::npos) continue;
    // C1 characters take two bytes in UTF-8, so both are skipped together. The mask accepts a
    // second byte of 80 to 9F: C2 85 is dropped, while C2 A0 (no-break space) stays because A0 &
    // E0 is A0.
    if (c == 0xC2 && i + 1 < suggested.size() && (static_cast<unsigned char>(suggested[i + 1]) & 0xE0) == 0x80) {
      ++i;
      continue;
    }
    out += char(c);
  }
  // The lossy decoding serves the blank test only; the name returned keeps its own bytes.
  if (trim_unicode(utf8_lossy(out)).empty()) return "quorvel." + std::string(extension);
  return out;
}

Result<std::optional<std::filesystem::path>> save_with_dialog(Application& app, std::string suggested_name,
                                                              std::string filter_name, std::string extension) {
  // Braced initializers run left to right, so the cleaning reads `extension` before it is moved
  // into the filter.
  SaveDialogRequest request{clean_suggested_name(suggested_name, extension),
                            FileFilter{std::move(filter_name), {std::move(extension)}}};
  return run_blocking(app.runtime, [&]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(auto chosen, app.shell.save_file_dialog(request));
    // An empty path is treated as a cancel, so callers have one case to test.
    if (!chosen || chosen->empty()) return std::optional<std::filesystem::path>();
    return chosen;
  });
}

}  // namespace quorvel
