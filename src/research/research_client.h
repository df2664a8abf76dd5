// The case-law client: every request to the public service or the maker's research path goes
// through `send_research_request`, which owns the request window, the pause after a 429 answer
// and the mapping of statuses and error bodies onto `AppError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "research/research_state.h"

namespace quorvel {

inline constexpr size_t kResearchJsonLimit = 15 * 1024 * 1024;
inline constexpr size_t kResearchErrorBodyLimit = 8192;
inline constexpr size_t kResearchUrlLimit = 7999;
inline constexpr uint64_t kResearchMaxPauseSeconds = 86400;
inline constexpr uint64_t kResearchDefaultPauseSeconds = 60;

// The base a credential's requests go to: `proxy_base` for a device token, else `public_base`.
const std::string& research_base(const Research& research, const std::optional<ResearchCredential>& credential);

// "{base}/api/rest/v4/{path}" with the credential's base; leading "/" of the path removed.
std::string research_api_url(const Research& research, const std::optional<ResearchCredential>& credential,
                             std::string_view path);

// Under public_base or proxy_base followed by "/api/rest/v4/", at most 7,999 bytes, and no ".."
// in the text nor in its percent-decoded form. `validation` "unexpected URL" otherwise.
Status check_api_url(const Research& research, std::string_view address);

// `check_api_url`, then the address moved under the base of the credential (an address under the
// other base gets this one's prefix), so that a token only ever reaches its own service.
Result<std::string> api_address_for(const Research& research, std::string_view address,
                                    const std::optional<ResearchCredential>& credential);

// Whether a request to the address takes a slot of the window.
bool is_windowed(const Research& research, std::string_view address);

// Admission to the window at `now`: the wait before sending (zero when a slot is free), or
// `rate_limited` with the whole seconds left of a pause (at least 1). The caller holds the lock.
Result<MonotonicDuration> admit_request(RateState& window, MonotonicTime now);
// Sets the pause after a 429 answer: Retry-After capped at 86,400 s, or 60 s without one.
// Returns the seconds of the pause.
uint64_t pause_window(RateState& window, MonotonicTime now, std::optional<uint64_t> retry_after);

// The Retry-After value as whole seconds: `parse_retry_after` without the "+" (an HTTP date, a
// sign or an overflow gives nothing).
std::optional<uint64_t> research_retry_after(std::string_view value);

// The error of a status outside 200-299, from the status, the Retry-After value and the first
// bytes of the body; a 429 also pauses the window at `now`.
AppError research_status_error(RateState& window, MonotonicTime now, long status,
                               std::optional<std::string_view> retry_after, std::string_view body,
                               const std::optional<ResearchCredential>& credential);

// Adds what of `chunk` an error answer's body keeps: its first 8 KiB. False once they are in
// hand, so that the rest is not read.
bool keep_error_body(std::string& body, std::string_view chunk);

// Adds "Accept: application/json".
HttpRequest& accept_json(HttpRequest& request);
// Adds "Authorization: <value>"; a value that cannot be sent as a header (control characters,
// line breaks) fails as a transport failure (`network`).
Status set_authorization(HttpRequest& request, std::string_view value);

// One GET through the window. Answers 200-299 with the body read (up to `body_limit` bytes: more
// gives `source` "response too large"); every other outcome is an `AppError`. An error answer is
// read to its first 8 KiB at most, and a 429 pauses the window as soon as its head arrives.
Result<HttpResponse> send_research_request(Runtime& rt, const Research& research, std::string address,
                                           std::optional<ResearchCredential> credential,
                                           size_t body_limit = kResearchJsonLimit);

// `api_address_for`, `send_research_request` and the body parsed as one JSON value (`source`
// "unreadable response" when it does not parse).
Result<Json> fetch_research_json(Runtime& rt, const Research& research, std::string address,
                                 std::optional<ResearchCredential> credential);

}  // namespace quorvel
