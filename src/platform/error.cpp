#include "platform/error.h"

#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

constexpr std::string_view kCodeTexts[kErrorCodeCount] = {
    "not_set_up",      "already_set_up",     "locked",
    "invalid_password", "invalid_recovery_key", "not_found",
    "no_open_session", "session_already_open", "orphan_session_pending",
    "session_closed",  "export",             "validation",
    "database_newer_than_app", "migration_failed", "key_file",
    "crypto",          "keychain",           "network",
    "source_auth",     "rate_limited",       "source",
    "server_unreachable", "server",          "cloud_unavailable",
    "cloud_too_large", "cloud_quota",        "cloud_busy",
    "cancelled",       "sync_other_data",    "database",
    "io",              "serialization",
};

}  // namespace

std::string_view error_code_text(ErrorCode c) { return kCodeTexts[static_cast<int>(c)]; }

std::string_view app_error_code(const AppError& e) { return error_code_text(e.code()); }

AppError AppError::io_errno(std::string_view what, int err) {
  return io(fmt::format("{}: {}", what, std::strerror(err)));
}

AppError AppError::task_failed(uint64_t task_id, std::optional<std::string> panic_message) {
  if (panic_message) return io(fmt::format("task {} panicked with message \"{}\"", task_id, *panic_message));
  return io(fmt::format("task {} panicked", task_id));
}

AppError AppError::task_cancelled(uint64_t task_id) {
  return io(fmt::format("task {} was cancelled", task_id));
}

std::string AppError::message() const {
  switch (code_) {
    case ErrorCode::not_set_up: return "the application has not been set up yet";
    case ErrorCode::already_set_up: return "the application is already set up";
    case ErrorCode::locked: return "the database is locked";
    case ErrorCode::invalid_password: return "invalid password";
    case ErrorCode::invalid_recovery_key: return "invalid recovery key";
    case ErrorCode::not_found: return fmt::format("{} not found", text_);
    case ErrorCode::no_open_session: return "this action needs the archive to be open";
    case ErrorCode::session_already_open: return "another archive is open; close it first";
    case ErrorCode::orphan_session_pending: return "a previous session was not closed; classify it first";
    case ErrorCode::session_closed: return "the session is already closed";
    case ErrorCode::export_: return fmt::format("export failed: {}", text_);
    case ErrorCode::validation: return fmt::format("invalid input: {}", text_);
    case ErrorCode::database_newer_than_app:
      return fmt::format("database schema v{} is newer than this app supports (v{}); please update Quorvel", n1_, n2_);
    case ErrorCode::migration_failed:
      return fmt::format("migration to schema v{} failed, no changes were made: {}", n1_, text_);
    case ErrorCode::key_file: return fmt::format("key file is corrupt or unsupported: {}", text_);
    case ErrorCode::crypto: return "crypto error";
    case ErrorCode::keychain: return fmt::format("the system keychain is not available: {}", text_);
    case ErrorCode::network: return fmt::format("could not reach the research service: {}", text_);
    case ErrorCode::source_auth: return "the research service rejected the access token";
    case ErrorCode::rate_limited:
      if (retry_after_) return fmt::format("the research service is limiting requests; try again in {} s", *retry_after_);
      return "the research service is limiting requests; try again later";
    case ErrorCode::source: return fmt::format("the research service answered with an error: {}", text_);
    case ErrorCode::server_unreachable: return fmt::format("could not reach the Quorvel server: {}", text_);
    case ErrorCode::server: return fmt::format("the Quorvel server answered with an error: {}", text_);
    case ErrorCode::cloud_unavailable: return "cloud backups are not available right now";
    case ErrorCode::cloud_too_large: return fmt::format("the backup is larger than the {} bytes allowed", n1_);
    case ErrorCode::cloud_quota: return fmt::format("your cloud space is full ({} of {} bytes)", n1_, n2_);
    case ErrorCode::cloud_busy: return "a cloud transfer is already in progress";
    case ErrorCode::cancelled: return "cancelled";
    case ErrorCode::sync_other_data:
      return "the other computer's data was set up separately and does not open with this computer's key";
    case ErrorCode::database: return fmt::format("database error: {}", text_);
    case ErrorCode::io: return fmt::format("i/o error: {}", text_);
    case ErrorCode::serialization: return fmt::format("serialization error: {}", text_);
  }
  return {};
}

nlohmann::json serialize_app_error(const AppError& e) {
  // nlohmann::json objects keep members in name order, as the error object requires.
  nlohmann::json obj = nlohmann::json::object();
  obj["code"] = std::string(app_error_code(e));
  obj["message"] = e.message();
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
    case ErrorCode::cloud_quota:
      obj["values"] = {{"quota_bytes", e.number2()}, {"used_bytes", e.number1()}};
      break;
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
