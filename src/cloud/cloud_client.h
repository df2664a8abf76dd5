// The client of the maker's cloud service: JSON requests below one base address with the device
// token and the machine id, the mapping of its error answers, the strict reading of its answers,
// the checks of the ids and storage links it hands out, and the rate-limit repetition.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/runtime.h"

namespace quorvel {

// Waits out a retry delay; tests put one in that only records the waits.
using CloudSleeper = std::function<void(std::chrono::milliseconds)>;

// Progress of a transfer as (done bytes, total bytes), called from the thread that moves the bytes.
using CloudProgress = std::function<void(uint64_t done, uint64_t total)>;
// The running cloud task's cancel flag; transfers only read it.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Built once at start-up and never changed; cloud tasks share it without a lock.
struct CloudServiceClient {
  std::string base;  // trailing "/" removed
  std::optional<std::string> machine_id;
  std::shared_ptr<HttpClient> api;                                     // 10 s connect, 40 s total, no redirects
  std::shared_ptr<HttpClient> transfer;                                // 15 s connect, 90 s per read, no redirects
  bool is_local = false;                                               // base is http on host 127.0.0.1
  CloudSleeper sleeper;                                                // empty: the runtime's wait, which a stop ends
  std::chrono::milliseconds part_timeout{std::chrono::seconds(1800)};  // one part PUT

  void sleep(Runtime& rt, std::chrono::milliseconds d) const;
};

// The service client with the built-in clients for `base` (trailing "/" removed here).
// Fails with the HTTP library's error.
Result<CloudServiceClient> make_cloud_client(std::string_view base, std::optional<std::string> machine_id);

inline constexpr size_t kServiceAnswerLimit = 2 * 1024 * 1024;

enum class ServiceMethod { get, post, del };

// A 2xx answer. The body was read with the answer, at most kServiceAnswerLimit bytes of it.
struct ServiceAnswer {
  long status = 0;
  Headers headers;
  std::string body;
  bool too_large = false;  // the body went past the limit and was not read further
};

// A non-2xx answer, read from the service's error body {"error":{"code","details"}}.
struct ServiceError {
  uint16_t status = 0;
  std::string code;  // empty when the body was no error body
  Json details;      // null when absent
  std::optional<uint64_t> retry_after;
};

using ServiceOutcome = std::variant<ServiceAnswer, ServiceError>;

// One service request. Transport failures (and an address or token that cannot be sent) are
// `server_unreachable` through transport_failure. The body is written compact with sorted members.
Result<ServiceOutcome> send_service_request(Runtime& rt, const CloudServiceClient& client, ServiceMethod method,
                                            std::string path, std::string token,
                                            std::optional<Json> body = std::nullopt);

// send_service_request with a ServiceError turned into its AppError.
Result<ServiceAnswer> call_service(Runtime& rt, const CloudServiceClient& client, ServiceMethod method,
                                   std::string path, std::string token, std::optional<Json> body = std::nullopt);

// call_service with the answer read by read_answer_json.
Result<Json> call_service_json(Runtime& rt, const CloudServiceClient& client, ServiceMethod method, std::string path,
                               std::string token, std::optional<Json> body = std::nullopt);

AppError map_service_error(const ServiceError& e);

// `server_unreachable`: the host of `address` (when it has one), ": ", the failure's text with
// the address itself removed.
AppError transport_failure(std::string_view address, const AppError& failure);

// The answer's body as JSON: `server` "answer too large" past the limit, `server` "unreadable
// answer" for anything that is not exactly one JSON value (white space around it allowed).
Result<Json> read_answer_json(const ServiceAnswer& answer);

// `validation` "invalid backup id" unless 1 to 64 ASCII letters, digits or "-".
Status check_backup_id(std::string_view id);
// `server` "unexpected link" unless an absolute https address with a host (http when local).
Status check_link(bool is_local, std::string_view link);

// Runs `op` again, up to three times, while it fails with `rate_limited`, waiting its
// retry_after (10 s when it has none) clamped to 1..60 s in between.
template <typename T>
Result<T> with_rate_limit_retries(Runtime& rt, const CloudServiceClient& client, const std::function<Result<T>()>& op) {
  for (int count = 0;; ++count) {
    Result<T> r = op();
    if (r.ok() || r.error().code() != ErrorCode::rate_limited || count >= 3) return r;
    uint64_t s = r.error().retry_after().value_or(10);
    s = s > 60 ? 60 : (s == 0 ? 1 : s);
    client.sleep(rt, std::chrono::seconds(s));
  }
}

// Waits 2^min(n, 4) seconds before another try of a storage transfer.
void retry_wait(Runtime& rt, const CloudServiceClient& client, uint32_t n);

// Strict reading of the records the service answers. A record is a JSON object whose members
// are matched by name (unknown members skipped), or an array of its members in declared order.
// Every fault is `server` "unreadable answer".
class RecordReader {
 public:
  // `members` in declared order (the order of the array form).
  static Result<RecordReader> open(const Json& value, std::initializer_list<const char*> members);

  Result<std::string> text(const char* name) const;
  Result<uint64_t> u64(const char* name) const;
  Result<uint32_t> u32(const char* name) const;
  Result<int64_t> i64(const char* name) const;
  Result<bool> boolean(const char* name) const;
  // The member's value; nothing when absent (or null when `null_is_absent`).
  Result<const Json*> required(const char* name) const;
  const Json* optional(const char* name, bool null_is_absent = false) const;

  // Each element of an array member read by `read`.
  template <typename T, typename F>
  Result<std::vector<T>> list(const Json* array, F read) const {
    if (!array->is_array()) return unreadable();
    std::vector<T> out;
    out.reserve(array->size());
    for (const auto& item : *array) {
      QV_ASSIGN(auto v, read(item));
      out.push_back(std::move(v));
    }
    return out;
  }

  static AppError unreadable() { return AppError::server("unreadable answer"); }

 private:
  Json object_;
};

}  // namespace quorvel
