// The save-dialog step of the commands that write a file to a place the user picks: the
// suggested name cleaned, the native save dialog with one type filter, as a step of the task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/runtime.h"
#include "shell/shell.h"

namespace quorvel {

// Drops \ / : * ? " < > | and the control characters (C0, DEL, C1) from the name; a name left
// empty or made of white space only becomes "quorvel." + extension. Anything else stays as it is
// (outer spaces included).
std::string clean_suggested_name(std::string_view suggested, std::string_view extension);

// Shows the save dialog for the cleaned name with the one filter (`filter_name`, `extension`);
// holds no lock. Nothing when the user cancels (or answers no local path); `io` when the dialog
// task fails.
Result<std::optional<std::filesystem::path>> save_with_dialog(Application& app, std::string suggested_name,
                                                              std::string filter_name, std::string extension);

}  // namespace quorvel
