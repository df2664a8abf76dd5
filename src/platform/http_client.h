// The HTTP client on libcurl: time-outs, redirects by hand under a policy, proxies from the
// environment, and the three client configurations of the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quorvel {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without regard to case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// Whether a header value holds no control character but tab (CR and LF above all) and no DEL.
bool is_valid_header_value(std::string_view value);

// The Retry-After value as whole seconds: visible ASCII and tabs only, trimmed of spaces and
// tabs, then `parse_plus_decimal`; anything else (an HTTP date, a sign "-", a fraction) is nothing.
std::optional<uint64_t> parse_retry_after(std::string_view value);

// Asked for every redirect answer with the next address and the addresses requested so far in
// this chain (the first request's included); true follows it.
using RedirectPolicy = std::function<bool(const std::string& next, const std::vector<std::string>& chain)>;

// The proxy variables, lower case winning over upper case (HTTP_PROXY is read here, unlike libcurl).
struct ProxySettings {
  std::string http;      // http_proxy / HTTP_PROXY
  std::string https;     // https_proxy / HTTPS_PROXY
  std::string all;       // all_proxy / ALL_PROXY
  std::string no_proxy;  // no_proxy / NO_PROXY
  bool operator==(const ProxySettings&) const = default;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
ProxySettings proxy_settings_from_env(const EnvLookup& env);
ProxySettings proxy_settings_from_process_env();
// The proxy for one address by its scheme (https -> https, else all; http -> http, else all);
// empty for none. NO_PROXY is applied by libcurl.
std::string proxy_for(const ProxySettings& p, std::string_view address);

struct HttpClientConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};
  // From the start of the request until the body is read completely, redirects included;
  // nothing for no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Each read must deliver data within this time (restarts after every read); nothing for none.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Empty: redirects are never followed and a 3xx answer goes to the caller as the answer.
  RedirectPolicy redirect;
  ProxySettings proxies;
};

// Hands a request body over piece by piece: sets `piece` to the next bytes (empty at the end)
// and answers true, or answers false to abort the request (the send then fails).
using BodySource = std::function<bool(std::string_view& piece)>;

// Where the final answer's body goes: to the sink, into the answer's `body`, or nowhere, the
// transfer ending with the head (the send then fails).
enum class AnswerBody { to_sink, to_answer, refused };

// Told the final answer's status and headers as soon as its head is complete, before any body
// byte; not told of a redirect answer's head. Only asked when the send has a sink.
using AnswerStart = std::function<AnswerBody(long status, const Headers& headers)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // When set, the body comes from here instead of `body`, announced as `source_size` bytes.
  BodySource source;
  uint64_t source_size = 0;
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  AnswerStart on_start;
};

struct HttpResponse {
  long status = 0;
  Headers headers;   // of the final answer, names as sent
  std::string body;  // empty when the body went to a sink
  std::string url;   // the address that gave this answer
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

// Receives the body piece by piece; false stops the transfer (the send then fails).
using BodySink = std::function<bool(std::string_view chunk)>;

class HttpClient {
 public:
  // Fails with `network` when libcurl cannot be initialised.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One request with the redirects the policy allows. Transport failures (no connection,
  // time-outs, a bad address) are `network` with the failure's text. Blocking: call it from a
  // task, never from the window's thread.
  Result<HttpResponse> send(const HttpRequest& request, const BodySink& sink = {}) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  struct Shared;
  explicit HttpClient(HttpClientConfig config, std::unique_ptr<Shared> shared);
  Result<HttpResponse> send_once(const HttpRequest& request, const BodySink& sink,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) const;
  HttpClientConfig config_;
  std::unique_ptr<Shared> shared_;
};

// The operating-system name of the cloud user agent ("linux" here, "macos" on macOS).
std::string_view os_name();
// "Quorvel/<version> (desktop legal practice app)".
std::string research_user_agent();
// "Quorvel/<version> (<os>)".
std::string cloud_user_agent();

// Follows while at most 5 redirects were taken before in the chain and the next host is one of
// `allowed_hosts` byte for byte.
RedirectPolicy research_redirect_policy(std::vector<std::string> allowed_hosts);

// The three clients: research (10 s connect, 60 s total, research redirects), service API
// (10 s connect, 40 s total, no redirects), transfers (15 s connect, 90 s per read, no redirects).
HttpClientConfig research_client_config(std::vector<std::string> allowed_hosts);
HttpClientConfig service_api_client_config();
HttpClientConfig transfer_client_config();

}  // namespace quorvel
