/*
 * Turns an AppError into its code text, its English message and its JSON object. All three look up
 * or build on the error's row in kErrorTable and fill in the values it carries. The io factories
 * here format their text when the error is made, so message() later only puts the row's wording
 * around it.
 */
#include "platform/error.h"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel {

// The cast is an unchecked array index; the static_assert in error.h, which holds the rows to the
// enum's order, makes it find the right row.
std::string_view error_code_text(ErrorCode c) { return kErrorTable[static_cast<int>(c)].name; }

std::string_view app_error_code(const AppError& e) { return error_code_text(e.code()); }

AppError AppError::io_errno(std::string_view what, int err) {
  return io(fmt::format("{}: {}", what, std::strerror(err)));
}

AppError AppError::task_failed(uint64_t task_id, std::optional<std::string> panic_message) {
  if (panic_message) return io(fmt::format("task {} panicked with message \"{}\"", task_id, *panic_message));
  return io(fmt::format("task {} panicked", task_id));
}

AppError AppError::task_cancelled(uint64_t task_id) { return io(fmt::format("task {} was cancelled", task_id)); }

std::string AppError::message() const {
  const ErrorCodeRow& row = kErrorTable[static_cast<int>(code_)];
  // Only rate_limited has a second form: a known wait of 30 gives "try again in 30 s", an unknown
  // one the plain sentence.
  const bool wait = retry_after_ && !row.message_with_wait.empty();
  // Rows all get the same four arguments, and fmt ignores those a row does not name. Braces inside
  // text_ stay literal because it is an argument, not part of the format.
  return fmt::format(fmt::runtime(wait ? row.message_with_wait : row.message), text_, n1_, n2_,
                     retry_after_.value_or(0));
}

nlohmann::json serialize_app_error(const AppError& e) {
  // nlohmann::json objects keep members in name order, as the error object requires.
  nlohmann::json obj = nlohmann::json::object();
  obj["code"] = std::string(app_error_code(e));
  obj["message"] = e.message();
  // Nulls come first so that the members exist for codes the switch leaves alone.
  obj["detail"] = nullptr;
  obj["retry_after"] = nullptr;
  obj["values"] = nullptr;
  switch (e.code()) {
    case ErrorCode::server_unreachable:
    case ErrorCode::server: obj["detail"] = e.text(); break;
    case ErrorCode::source_auth:
      if (e.explanation()) obj["detail"] = *e.explanation();
      break;
    case ErrorCode::rate_limited:
      if (e.explanation()) obj["detail"] = *e.explanation();
      if (e.retry_after()) obj["retry_after"] = *e.retry_after();
      break;
    case ErrorCode::cloud_too_large: obj["values"] = {{"max_bytes", e.number1()}}; break;
    case ErrorCode::cloud_quota: obj["values"] = {{"quota_bytes", e.number2()}, {"used_bytes", e.number1()}}; break;
    default: break;
  }
  return obj;
}

// Texts taken from files or parsers may hold bytes that are not UTF-8; they are written with
// U+FFFD in their place, so that the object can always be written.
std::string error_object_text(const AppError& e) {
  return serialize_app_error(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe(const AppError& e) { return fmt::format("{}: {}", app_error_code(e), e.message()); }

}  // namespace quorvel
