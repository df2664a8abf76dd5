/*
 * Sends requests to the case-law API and turns each outcome into a parsed body or an AppError.
 * fetch_research_json moves the address under the credential's base, then send_research_request
 * takes a slot in the window, sleeps if it must, attaches the credential and runs the blocking
 * send. While the answer arrives, send_keeping takes status and headers from the head, so its sink
 * can tell a result's chunks from an error's. The window state is shared between calls: its lock
 * is held for short updates and released before the sleep, so waiting calls don't block one
 * another.
 */
#include "research/research_client.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "platform/url.h"
#include "research/field_readers.h"

namespace quorvel {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kApiPath = "/api/rest/v4/";

// The text after "<base>/api/rest/v4/", or nothing when the address is not under it.
std::optional<std::string_view> api_rest(std::string_view address, std::string_view base) {
  // Every text starts with an empty one, so without this test an unset base would accept a bare
  // path as an address.
  if (base.empty() || !address.starts_with(base)) return std::nullopt;
  std::string_view rest = address.substr(base.size());
  // The leading slash of kApiPath ends the match at the base's boundary: a longer host name that
  // merely begins with the base's text leaves other characters here and is refused.
  if (!rest.starts_with(kApiPath)) return std::nullopt;
  return rest.substr(kApiPath.size());
}

// The first `max_chars` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t max_chars) {
  size_t count = 0, i = 0;
  while (i < text.size() && count < max_chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence: 0xC3 shifted right by 5 is 6, so two bytes.
    // Counting whole sequences keeps the cut from splitting a character; 300 characters can
    // therefore take up to 1200 bytes.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

// The service's text as a message may show it: TAB, LF and CR become spaces, the other control
// characters (C0, DEL, C1) go, and outer spaces are trimmed.
std::string message_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') {
      // C1 controls are two bytes in UTF-8, 0xC2 then 0x80 to 0x9F. The mask matches just those,
      // so 0xC2 0xA0, the no-break space, stays. Other bytes from 0x80 up pass unchanged, which
      // keeps multi-byte characters whole.
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      ++i;
    } else if (c >= 0x20 && c != 0x7F) {
      out += char(c);
    }
  }
  const size_t from = out.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  return out.substr(from, out.find_last_not_of(' ') - from + 1);
}

std::optional<Json> parse_error_body(std::string_view body) {
  body = body.substr(0, kResearchErrorBodyLimit);
  // Parsing without exceptions: a body that is not JSON, or was cut in the middle by the limit,
  // comes back discarded, and the caller falls back to the bare status.
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// What the blocking send saw: the final answer's status and headers from its head, its body (of
// an error answer only the first 8 KiB, the rest never read), the pause a 429 set when its head
// came, and whether a 2xx body went past `body_limit`.
struct SentRequest {
  Result<HttpResponse> response = AppError::network("no answer");
  // Empty until a head has arrived, which is how the caller tells a failure before any answer from
  // an error answer.
  std::optional<long> status;
  Headers headers;
  std::string body;
  std::optional<uint64_t> paused;
  bool too_large = false;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<uint64_t> retry_after_of(const Headers& headers) {
  auto value = find_header(headers, "retry-after");
  return value ? research_retry_after(*value) : std::nullopt;
}

Result<SentRequest> send_keeping(const HttpClient& client, const HttpRequest& request, size_t body_limit,
                                 ResearchWindow& window, const std::function<MonotonicTime()>& now) {
  SentRequest sent;
  // The caller's request is copied so that the callback can be added. Both callbacks refer to
  // locals of this function and may run only until send returns.
  HttpRequest with_start = request;
  with_start.on_start = [&](long status, const Headers& headers) {
    sent.status = status;
    sent.headers = headers;
    // The pause holds from the 429's head on, whatever its body does.
    if (status == 429) {
      std::lock_guard<std::mutex> l(window.mu);
      // The capped seconds are kept so that answer_error can report the pause without setting it a
      // second time.
      sent.paused = pause_window(window.state, now(), retry_after_of(headers));
    }
    return AnswerBody::to_sink;
  };
  BodySink sink = [&](std::string_view chunk) {
    // A status not yet known counts as 0, so its bytes fall under the small error limit, not under
    // body_limit.
    if (!is_success(sent.status.value_or(0))) return keep_error_body(sent.body, chunk);
    // The body never grows past body_limit, so the subtraction cannot wrap, while adding the two
    // sizes could. With a limit of 100 and 90 bytes held, a chunk of 10 fits; one of 11 sets the
    // flag and none of it is kept.
    if (chunk.size() > body_limit - sent.body.size()) {
      sent.too_large = true;
      return false;
    }
    sent.body.append(chunk);
    return true;
  };
  sent.response = client.send(with_start, sink);
  return sent;
}

// The error of a status outside 200-299 whose pause, for a 429, is already set (`paused`).
AppError answer_error(long status, std::optional<uint64_t> retry_after, std::optional<uint64_t> paused,
                      std::string_view body, const std::optional<ResearchCredential>& credential) {
  std::optional<Json> json = parse_error_body(body);
  // For a device token the code inside the error object decides, not the HTTP status: a 401 with
  // some other code becomes a source error with the service's message. A rate_limited code may
  // come with a status other than 429, where paused is empty, so the Retry-After value is passed
  // on instead.
  if (credential && std::holds_alternative<DeviceToken>(*credential)) {
    Json error = json && json->is_object() && json->contains("error") ? (*json)["error"] : Json();
    std::string message = message_text(text_field(error, "message").value_or(""));
    if (message.empty()) message = fmt::format("HTTP {}", status);
    auto code = text_field(error, "code");
    if (code == "not_found") return AppError::not_found("research source");
    if (code == "rate_limited") return AppError::rate_limited(retry_after);
    return AppError::source(std::move(message));
  }

  std::optional<std::string> detail;
  if (json) {
    if (auto d = text_field(*json, "detail")) {
      // Cleaning comes before the cut, so the 300 characters count what is shown. A detail with
      // nothing left is dropped, giving "HTTP 500" without a dangling colon.
      detail = first_chars(message_text(*d), 300);
      if (detail->empty()) detail.reset();
    }
  }
  if (status == 401 || status == 403) return AppError::source_auth(std::move(detail));
  if (status == 404) return AppError::not_found("research source");
  if (status == 429) return AppError::rate_limited(paused, std::move(detail));
  return AppError::source(detail ? fmt::format("HTTP {}: {}", status, *detail) : fmt::format("HTTP {}", status));
}

}  // namespace

// The result refers to a member of research, and api_address_for relies on that when it compares
// addresses to learn which base it got.
const std::string& research_base(const Research& research, const std::optional<ResearchCredential>& credential) {
  if (credential && std::holds_alternative<DeviceToken>(*credential)) return research.proxy_base;
  return research.public_base;
}

std::string research_api_url(const Research& research, const std::optional<ResearchCredential>& credential,
                             std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/api/rest/v4/{}", research_base(research, credential), path);
}

Status check_api_url(const Research& research, std::string_view address) {
  const bool under = api_rest(address, research.public_base) || api_rest(address, research.proxy_base);
  // The tests run from left to right, so percent_decode sees at most kResearchUrlLimit bytes.
  // Decoding catches a ".." written as "%2e%2e", which the plain search misses.
  if (!under || address.size() > kResearchUrlLimit || address.find("..") != std::string_view::npos ||
      percent_decode(address).find("..") != std::string::npos)
    return AppError::validation("unexpected URL");
  return ok_status();
}

Result<std::string> api_address_for(const Research& research, std::string_view address,
                                    const std::optional<ResearchCredential>& credential) {
  QV_TRY(check_api_url(research, address));
  const std::string& own = research_base(research, credential);
  if (api_rest(address, own)) return std::string(address);
  // Under the other base (a next link that the maker's service passed on from the public one).
  const std::string& other = &own == &research.proxy_base ? research.public_base : research.proxy_base;
  auto rest = api_rest(address, other);
  if (!rest) return AppError::validation("unexpected URL");
  // Only the prefix changes: "opinions/5/?page=2" under the public base keeps exactly that text,
  // query included, under the proxy base.
  return fmt::format("{}{}{}", own, kApiPath, *rest);
}

bool is_windowed(const Research& research, std::string_view address) {
  auto under = [&](const std::string& base) {
    return !base.empty() && address.starts_with(base) && address.substr(base.size()).starts_with("/api/");
  };
  // Usage queries take no slot and are not held up by a pause, so the usage can still be read
  // while the window is full.
  return (under(research.public_base) || under(research.proxy_base)) &&
         address.find("/api-usage/") == std::string_view::npos;
}

Result<MonotonicDuration> admit_request(RateState& window, MonotonicTime now) {
  if (window.paused_until && now < *window.paused_until) {
    // The cast drops fractions, so 59.9 s reads as 59 and 0.4 s as 0; the minimum of 1 keeps a
    // running pause from being reported as no wait.
    auto left = std::chrono::duration_cast<std::chrono::seconds>(*window.paused_until - now).count();
    return AppError::rate_limited(static_cast<uint64_t>(std::max<int64_t>(left, 1)));
  }
  std::vector<MonotonicTime> recent;
  // Times in the future are slots already given to calls that are still sleeping. Their difference
  // is negative, so they count as recent too.
  for (auto t : window.sent_times)
    if (now - t < 60s) recent.push_back(t);
  MonotonicDuration wait{0};
  if (window.per_minute_limit > 0 && recent.size() >= window.per_minute_limit) {
    std::sort(recent.begin(), recent.end());
    // Finds the entry whose expiry leaves room for one more. With a limit of 3, sends at 0, 10 and
    // 20 s and now at 30, the slot is 0 + 60, a wait of 30 s. A call at 31 then also sees 60,
    // takes the entry at 10 and waits 39 s. A limit of 0 switches this off.
    MonotonicTime slot = recent[recent.size() - window.per_minute_limit] + 60s;
    if (slot > now) wait = slot - now;
  }
  std::erase_if(window.sent_times, [now](MonotonicTime t) { return now - t >= 60s; });
  // The planned sending time is booked before the caller sleeps, so that the next call queues
  // behind it. The booking stays even if the request is never sent.
  window.sent_times.push_back(now + wait);
  return wait;
}

uint64_t pause_window(RateState& window, MonotonicTime now, std::optional<uint64_t> retry_after) {
  uint64_t seconds = retry_after ? std::min(*retry_after, kResearchMaxPauseSeconds) : kResearchDefaultPauseSeconds;
  // The caller holds the window's lock. A Retry-After of 0 sets the end to now, and since
  // admit_request tests for strictly earlier times, the next request passes at once.
  window.paused_until = now + std::chrono::seconds(seconds);
  return seconds;
}

std::optional<uint64_t> research_retry_after(std::string_view value) {
  if (value.find('+') != std::string_view::npos) return std::nullopt;
  return parse_retry_after(value);
}

AppError research_status_error(RateState& window, MonotonicTime now, long status,
                               std::optional<std::string_view> retry_after_header, std::string_view body,
                               const std::optional<ResearchCredential>& credential) {
  std::optional<uint64_t> retry_after;
  if (retry_after_header) retry_after = research_retry_after(*retry_after_header);
  std::optional<uint64_t> paused;
  // Meant for an answer whose pause is not yet set; the caller holds the lock. An answer already
  // handled by the callback in send_keeping goes to answer_error directly.
  if (status == 429) paused = pause_window(window, now, retry_after);
  return answer_error(status, retry_after, paused, body, credential);
}

bool keep_error_body(std::string& body, std::string_view chunk) {
  // With 8000 bytes held, a chunk of 500 gives its first 192 and the result is false. The inner
  // minimum keeps the subtraction from wrapping when body is already longer than the limit.
  body.append(chunk.substr(0, kResearchErrorBodyLimit - std::min(kResearchErrorBodyLimit, body.size())));
  return body.size() < kResearchErrorBodyLimit;
}

HttpRequest& accept_json(HttpRequest& request) {
  request.headers.emplace_back("Accept", "application/json");
  return request;
}

Status set_authorization(HttpRequest& request, std::string_view value) {
  if (!is_valid_header_value(value)) return AppError::network("invalid Authorization header value");
  request.headers.emplace_back("Authorization", std::string(value));
  return ok_status();
}

Result<HttpResponse> send_research_request(Runtime& rt, const Research& research, std::string address,
                                           std::optional<ResearchCredential> credential, size_t body_limit) {
  if (is_windowed(research, address)) {
    Result<MonotonicDuration> wait = [&]() -> Result<MonotonicDuration> {
      // The lock lives only inside this lambda; holding it through the sleep below would stall
      // every other call that needs the window.
      std::lock_guard<std::mutex> l(research.window->mu);
      return admit_request(research.window->state, research.timing.now());
    }();
    if (!wait) return std::move(wait).error();
    // The clock and the sleep both come from research.timing, so the wait is measured and spent on
    // the same time source.
    if (*wait > MonotonicDuration::zero()) research.timing.sleep(rt, *wait);
  }

  HttpRequest request;
  request.url = std::move(address);
  accept_json(request);
  if (credential) {
    // The user's own token is sent with the scheme "Token", a device token with "Bearer".
    const std::string header = std::visit(
        [](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          return fmt::format("{} {}", std::is_same_v<C, OwnToken> ? "Token" : "Bearer", c.token);
        },
        *credential);
    if (auto st = set_authorization(request, header); !st) return st.error();
  }

  // This copy of the pointer keeps the client alive for the whole blocking send.
  std::shared_ptr<HttpClient> client = research.client;
  if (!client) return AppError::network("the research client is not available");
  Result<SentRequest> sent = run_blocking(rt, [&] {
    return send_keeping(*client, request, body_limit, *research.window, research.timing.now);
  });
  if (!sent) return std::move(sent).error();
  // An error answer is judged by its head and its first 8 KiB; a body whose read failed before
  // those were in hand counts as empty, and the failure is not reported.
  if (sent->status && !is_success(*sent->status)) {
    // At the limit the sink itself ends the read, which can make the send report a failure, so a
    // full 8 KiB counts as read whatever response says.
    const bool read = sent->response || sent->body.size() >= kResearchErrorBodyLimit;
    return answer_error(*sent->status, retry_after_of(sent->headers), sent->paused,
                        read ? std::string_view(sent->body) : std::string_view(), credential);
  }
  // Tested before the transport result, because stopping an oversized body can look like a failed
  // read.
  if (sent->too_large) return AppError::source("response too large");
  if (!sent->response) return std::move(sent->response).error();
  HttpResponse response = std::move(sent->response).value();
  if (is_success(response.status)) {
    // The bytes went to the sink, so they are put back into the response here.
    response.body = std::move(sent->body);
    return response;
  }

  // A redirect answer that was not followed, its own body in the answer.
  auto retry_after = response.header("retry-after");
  // This answer was not caught by the status from the head, so a 429 sets its pause here, under
  // the lock.
  AppError error = [&] {
    std::lock_guard<std::mutex> l(research.window->mu);
    return research_status_error(research.window->state, research.timing.now(), response.status,
                                 retry_after ? std::optional<std::string_view>(*retry_after) : std::nullopt,
                                 response.body, credential);
  }();
  return error;
}

Result<Json> fetch_research_json(Runtime& rt, const Research& research, std::string address,
                                 std::optional<ResearchCredential> credential) {
  auto checked = api_address_for(research, address, credential);
  if (!checked) return std::move(checked).error();
  auto response = send_research_request(rt, research, std::move(checked).value(), credential, kResearchJsonLimit);
  if (!response) return std::move(response).error();
  const std::string& body = response->body;
  // The whole body must be one JSON value; an empty body does not parse either and is reported as
  // unreadable.
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded()) return AppError::source("unreadable response");
  return j;
}

}  // namespace quorvel
