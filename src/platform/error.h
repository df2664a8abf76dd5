// The one error type of the back end and the Result<T> every operation returns.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

// Declared in the fixed order of the error table; the name is the code text.
enum class ErrorCode {
  not_set_up,
  already_set_up,
  locked,
  invalid_password,
  invalid_recovery_key,
  not_found,
  no_open_session,
  session_already_open,
  orphan_session_pending,
  session_closed,
  export_,
  validation,
  database_newer_than_app,
  migration_failed,
  key_file,
  crypto,
  keychain,
  network,
  source_auth,
  rate_limited,
  source,
  server_unreachable,
  server,
  cloud_unavailable,
  cloud_too_large,
  cloud_quota,
  cloud_busy,
  cancelled,
  sync_other_data,
  database,
  io,
  serialization,
};

// The one table of the codes: in the enum's order, each with its code text and its English
// message ({0} the variant's text, {1} and {2} its numbers, {3} the waiting time of the second
// form, used when one is known).
struct ErrorCodeRow {
  ErrorCode code;
  std::string_view name;
  std::string_view message;
  std::string_view message_with_wait = {};
};

inline constexpr ErrorCodeRow kErrorTable[] = {
    {ErrorCode::not_set_up, "not_set_up", "the application has not been set up yet"},
    {ErrorCode::already_set_up, "already_set_up", "the application is already set up"},
    {ErrorCode::locked, "locked", "the database is locked"},
    {ErrorCode::invalid_password, "invalid_password", "invalid password"},
    {ErrorCode::invalid_recovery_key, "invalid_recovery_key", "invalid recovery key"},
    {ErrorCode::not_found, "not_found", "{0} not found"},
    {ErrorCode::no_open_session, "no_open_session", "this action needs the archive to be open"},
    {ErrorCode::session_already_open, "session_already_open", "another archive is open; close it first"},
    {ErrorCode::orphan_session_pending, "orphan_session_pending",
     "a previous session was not closed; classify it first"},
    {ErrorCode::session_closed, "session_closed", "the session is already closed"},
    {ErrorCode::export_, "export", "export failed: {0}"},
    {ErrorCode::validation, "validation", "invalid input: {0}"},
    {ErrorCode::database_newer_than_app, "database_newer_than_app",
     "database schema v{1} is newer than this app supports (v{2}); please update Quorvel"},
    {ErrorCode::migration_failed, "migration_failed", "migration to schema v{1} failed, no changes were made: {0}"},
    {ErrorCode::key_file, "key_file", "key file is corrupt or unsupported: {0}"},
    {ErrorCode::crypto, "crypto", "crypto error"},
    {ErrorCode::keychain, "keychain", "the system keychain is not available: {0}"},
    {ErrorCode::network, "network", "could not reach the research service: {0}"},
    {ErrorCode::source_auth, "source_auth", "the research service rejected the access token"},
    {ErrorCode::rate_limited, "rate_limited", "the research service is limiting requests; try again later",
     "the research service is limiting requests; try again in {3} s"},
    {ErrorCode::source, "source", "the research service answered with an error: {0}"},
    {ErrorCode::server_unreachable, "server_unreachable", "could not reach the Quorvel server: {0}"},
    {ErrorCode::server, "server", "the Quorvel server answered with an error: {0}"},
    {ErrorCode::cloud_unavailable, "cloud_unavailable", "cloud backups are not available right now"},
    {ErrorCode::cloud_too_large, "cloud_too_large", "the backup is larger than the {1} bytes allowed"},
    {ErrorCode::cloud_quota, "cloud_quota", "your cloud space is full ({1} of {2} bytes)"},
    {ErrorCode::cloud_busy, "cloud_busy", "a cloud transfer is already in progress"},
    {ErrorCode::cancelled, "cancelled", "cancelled"},
    {ErrorCode::sync_other_data, "sync_other_data",
     "the other computer's data was set up separately and does not open with this computer's key"},
    {ErrorCode::database, "database", "database error: {0}"},
    {ErrorCode::io, "io", "i/o error: {0}"},
    {ErrorCode::serialization, "serialization", "serialization error: {0}"},
};

inline constexpr int kErrorCodeCount = static_cast<int>(std::size(kErrorTable));

constexpr bool error_table_in_enum_order() {
  for (int i = 0; i < kErrorCodeCount; ++i)
    if (static_cast<int>(kErrorTable[i].code) != i) return false;
  return static_cast<int>(ErrorCode::serialization) + 1 == kErrorCodeCount;
}
static_assert(error_table_in_enum_order(), "each error code has one row, in the enum's order");

// A plain value: owns its texts, may be built on one thread and reported on another.
// `text` is the variant's one text (what was not found, the inner error, ...);
// `explanation` is the optional service text of source_auth and rate_limited;
// `n1`/`n2` are the numbers (versions, waiting time, byte counts) in message order.
class AppError {
 public:
  static AppError not_set_up() { return AppError(ErrorCode::not_set_up); }
  static AppError already_set_up() { return AppError(ErrorCode::already_set_up); }
  static AppError locked() { return AppError(ErrorCode::locked); }
  static AppError invalid_password() { return AppError(ErrorCode::invalid_password); }
  static AppError invalid_recovery_key() { return AppError(ErrorCode::invalid_recovery_key); }
  static AppError not_found(std::string what) { return AppError(ErrorCode::not_found, std::move(what)); }
  static AppError no_open_session() { return AppError(ErrorCode::no_open_session); }
  static AppError session_already_open() { return AppError(ErrorCode::session_already_open); }
  static AppError orphan_session_pending() { return AppError(ErrorCode::orphan_session_pending); }
  static AppError session_closed() { return AppError(ErrorCode::session_closed); }
  static AppError export_failed(std::string t) { return AppError(ErrorCode::export_, std::move(t)); }
  static AppError validation(std::string t) { return AppError(ErrorCode::validation, std::move(t)); }
  static AppError database_newer_than_app(uint32_t found, uint32_t supported) {
    return AppError(ErrorCode::database_newer_than_app, {}, {}, found, supported);
  }
  static AppError migration_failed(uint32_t target, std::string db_error) {
    return AppError(ErrorCode::migration_failed, std::move(db_error), {}, target);
  }
  static AppError key_file(std::string t) { return AppError(ErrorCode::key_file, std::move(t)); }
  static AppError crypto() { return AppError(ErrorCode::crypto); }
  static AppError keychain(std::string t) { return AppError(ErrorCode::keychain, std::move(t)); }
  static AppError network(std::string t) { return AppError(ErrorCode::network, std::move(t)); }
  static AppError source_auth(std::optional<std::string> why = std::nullopt) {
    return AppError(ErrorCode::source_auth, {}, std::move(why));
  }
  static AppError rate_limited(std::optional<uint64_t> retry_after_s, std::optional<std::string> why = std::nullopt) {
    AppError e(ErrorCode::rate_limited, {}, std::move(why));
    e.retry_after_ = retry_after_s;
    return e;
  }
  static AppError source(std::string t) { return AppError(ErrorCode::source, std::move(t)); }
  static AppError server_unreachable(std::string t) { return AppError(ErrorCode::server_unreachable, std::move(t)); }
  static AppError server(std::string t) { return AppError(ErrorCode::server, std::move(t)); }
  static AppError cloud_unavailable() { return AppError(ErrorCode::cloud_unavailable); }
  static AppError cloud_too_large(uint64_t max_bytes) {
    return AppError(ErrorCode::cloud_too_large, {}, {}, max_bytes);
  }
  static AppError cloud_quota(uint64_t used_bytes, uint64_t quota_bytes) {
    return AppError(ErrorCode::cloud_quota, {}, {}, used_bytes, quota_bytes);
  }
  static AppError cloud_busy() { return AppError(ErrorCode::cloud_busy); }
  static AppError cancelled() { return AppError(ErrorCode::cancelled); }
  static AppError sync_other_data() { return AppError(ErrorCode::sync_other_data); }
  static AppError database(std::string t) { return AppError(ErrorCode::database, std::move(t)); }
  static AppError io(std::string t) { return AppError(ErrorCode::io, std::move(t)); }
  // An io error from errno, prefixed with what was being done ("open /x/keys.json").
  static AppError io_errno(std::string_view what, int err);
  static AppError serialization(std::string t) { return AppError(ErrorCode::serialization, std::move(t)); }
  // A blocking-pool task that ended abnormally or was cancelled.
  static AppError task_failed(uint64_t task_id, std::optional<std::string> panic_message);
  static AppError task_cancelled(uint64_t task_id);

  ErrorCode code() const { return code_; }
  // The variant's text (what was not found, the inner error); empty for variants without one.
  const std::string& text() const { return text_; }
  const std::optional<std::string>& explanation() const { return explanation_; }
  std::optional<uint64_t> retry_after() const { return retry_after_; }
  uint64_t number1() const { return n1_; }
  uint64_t number2() const { return n2_; }

  // The English message with the carried values filled in.
  std::string message() const;

  bool operator==(const AppError&) const = default;

 private:
  explicit AppError(ErrorCode c, std::string text = {}, std::optional<std::string> expl = {}, uint64_t n1 = 0,
                    uint64_t n2 = 0)
      : code_(c), text_(std::move(text)), explanation_(std::move(expl)), n1_(n1), n2_(n2) {}

  ErrorCode code_;
  std::string text_;
  std::optional<std::string> explanation_;
  std::optional<uint64_t> retry_after_;
  uint64_t n1_ = 0;
  uint64_t n2_ = 0;
};

// The fixed code text of the variant ("not_found", "export", ...).
std::string_view app_error_code(const AppError& e);
std::string_view error_code_text(ErrorCode c);

// The error object: the five members code, detail, message, retry_after, values.
nlohmann::json serialize_app_error(const AppError& e);
// The error object as compact JSON text, members in name order.
std::string error_object_text(const AppError& e);

// Readable form for test failure output.
std::string describe(const AppError& e);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const AppError& error() const& { return std::get<1>(v_); }
  AppError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : err_(std::move(error)) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}

  const AppError& error() const& { return *err_; }
  AppError&& error() && { return std::move(*err_); }

 private:
  std::optional<AppError> err_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace quorvel

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// Returns the error of a Result<T> expression from the enclosing function.
#define QV_TRY(expr)                                                    \
  do {                                                                  \
    auto&& qv_try_result_ = (expr);                                     \
    if (!qv_try_result_.ok()) return std::move(qv_try_result_).error(); \
  } while (0)

// `QV_ASSIGN(auto x, expr);` binds the value of a Result<T> or returns its error.
#define QV_ASSIGN(lhs, expr) QV_ASSIGN_IMPL(QV_CONCAT(qv_assign_, __LINE__), lhs, expr)
// `tmp` and `lhs` are a name and a declaration, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QV_ASSIGN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
