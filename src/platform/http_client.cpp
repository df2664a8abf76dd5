/*
 * Sends HTTP requests through libcurl and returns each answer as a response or a network error.
 * `HttpClient::send` loops over `send_once`, following redirects itself under the client's policy
 * and against one shared deadline. Each `send_once` sets up a fresh easy handle and blocks in
 * `curl_easy_perform`, while the static callbacks move bytes and record in a `Transfer` on its
 * stack why they stopped. Connections, DNS results and TLS sessions outlive a single request
 * through the client's share handle. The functions at the end build the configurations that
 * `HttpClient::create` takes.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/handle.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/version.h"

namespace quorvel {

namespace {

constexpr std::string_view kProduct = kProductToken;

using EasyHandle = Handle<CURL*, curl_easy_cleanup>;
using Slist = Handle<curl_slist*, curl_slist_free_all>;

// Sizes are compared first, so one index serves both views. The casts matter because
// `std::tolower` is undefined for negative values, which a plain `char` above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Line ends are stripped only at the back, where libcurl's header lines carry them: "
// text/html\r\n" becomes "text/html".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// State of one transfer, reached from the libcurl callbacks.
struct Transfer {
  CURL* easy = nullptr;
  // Points at the caller's sink, which may be an empty function, so the callbacks test `*t->sink`
  // before using it.
  const BodySink* sink = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::chrono::steady_clock::time_point last_data;
  // No real byte count equals -1, so the first progress call sees a change and starts the read
  // clock.
  curl_off_t last_bytes = -1;
  // This flag and the next three are set just before a callback aborts. libcurl then reports only
  // a general failure, and `send_once` reads the flags to name the cause.
  bool read_timed_out = false;
  bool sink_stopped = false;
  bool source_stopped = false;
  bool start_refused = false;
  int body_to_sink = -1;     // unknown until the final answer's head is complete
  std::string_view pending;  // what the body source handed over and libcurl has not taken yet
};

// Wider than `is_redirect` below: a 304 or 300 counts here, so its body stays in the answer even
// when there is a sink, although `send` does not follow it.
bool is_redirect_status(long status) { return status >= 300 && status < 400; }

// Settles where the final answer's body goes, once: 1 to the sink, 0 into the answer. False when
// the start refused the answer.
bool settle_body(Transfer* t, long status) {
  // Both `on_header` and `on_body` come here; once the choice is stored, later calls pass without
  // asking `on_start` again.
  if (t->body_to_sink >= 0) return true;
  AnswerBody to = t->request->on_start ? t->request->on_start(status, t->response->headers) : AnswerBody::to_sink;
  if (to == AnswerBody::refused) {
    t->start_refused = true;
    return false;
  }
  t->body_to_sink = to == AnswerBody::to_sink ? 1 : 0;
  return true;
}

// Returning anything other than the number of bytes offered makes libcurl end the transfer with an
// error, which is how the zeros below stop it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  long status = 0;
  // The status is asked of the handle because `response.status` is filled in only after the
  // transfer has ended.
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // A redirect answer's body stays with the answer; only the final body goes to the sink.
  const bool final_body = *t->sink && !is_redirect_status(status);
  if (final_body && !settle_body(t, status)) return 0;
  if (final_body && t->body_to_sink == 1) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// libcurl calls this once per complete header line, the status line and the closing blank line
// included.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    t->response->headers.clear();  // a new answer (after 100 Continue or a proxy's CONNECT)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon, so further colons, as in an address with a port, stay in
    // the value.
    t->response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  } else if (line == "\r\n" || line == "\n") {
    // The end of a head: the final answer's is told at once, before any body byte is waited for.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // The lower bound of 200 skips interim answers such as 100 Continue, whose heads also end in a
    // blank line but are not the final answer.
    if (*t->sink && status >= 200 && !is_redirect_status(status) && !settle_body(t, status)) return 0;
  }
  return n;
}

// The source is asked for more only when the last piece is used up. With a 65536-byte buffer, a
// piece of 100000 bytes goes out as 65536 and then 34464. An empty piece gives 0, which libcurl
// takes as the end of the body. `pending` is only a view, so the source must keep a piece's bytes
// alive until it is called again.
size_t on_source(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->pending.empty()) {
    if (!t->request->source(t->pending)) {
      t->source_stopped = true;
      return CURL_READFUNC_ABORT;
    }
  }
  size_t n = std::min(size * count, t->pending.size());
  std::memcpy(buffer, t->pending.data(), n);
  t->pending.remove_prefix(n);
  return n;
}

// libcurl calls this regularly during a transfer, even when nothing moves, so a stalled connection
// is noticed here. A non-zero result aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->read_timeout) return 0;
  auto now = std::chrono::steady_clock::now();
  // Both directions are added up, so a long upload counts as activity although nothing has been
  // received yet.
  curl_off_t bytes = dlnow + ulnow;
  if (bytes != t->last_bytes) {
    t->last_bytes = bytes;
    t->last_data = now;
    return 0;
  }
  if (now - t->last_data > *t->read_timeout) {
    t->read_timed_out = true;
    return 1;
  }
  return 0;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only these statuses are followed. A 300 or 304 goes back to the caller even if it has a Location
// header.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The share handle: DNS cache, TLS sessions and connections reused across requests.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex for each kind of data libcurl can share, so that work on one kind does not wait for
  // another.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  Shared() {
    share = curl_share_init();
    if (!share) return;
    // The callbacks find the mutexes through `this`, so the object must keep its address while the
    // share handle lives; the client holds it by `unique_ptr`.
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  // The destructor body runs before the members are destroyed, so the mutexes still exist if the
  // cleanup locks through the callbacks.
  ~Shared() {
    if (share) curl_share_cleanup(share);
  }
  static void lock(CURL*, curl_lock_data d, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(d) % CURL_LOCK_DATA_LAST].lock();
  }
  static void unlock(CURL*, curl_lock_data d, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(d) % CURL_LOCK_DATA_LAST].unlock();
  }
};

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// The bytes are read as unsigned, so those from 128 up, as in UTF-8 text, pass; read as signed
// they would be below 32 and be refused. An empty value is valid.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return false;
  return true;
}

// The characters are checked before trimming, so a CR or LF at either end makes the value invalid
// instead of being cut off as `trim` would do.
std::optional<uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return parse_plus_decimal(value);
}

ProxySettings proxy_settings_from_env(const EnvLookup& env) {
  auto pick = [&](const char* lower_name, const char* upper_name) {
    // A variable that is set but empty counts as unset: with an empty `http_proxy`, `HTTP_PROXY`
    // is still looked at.
    if (auto v = env(lower_name); v && !v->empty()) return *v;
    if (auto v = env(upper_name); v && !v->empty()) return *v;
    return std::string();
  };
  return ProxySettings{pick("http_proxy", "HTTP_PROXY"), pick("https_proxy", "HTTPS_PROXY"),
                       pick("all_proxy", "ALL_PROXY"), pick("no_proxy", "NO_PROXY")};
}

ProxySettings proxy_settings_from_process_env() {
  return proxy_settings_from_env([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // `getenv`.
    return std::string(v);
  });
}

std::string proxy_for(const ProxySettings& p, std::string_view address) {
  auto url = parse_url(address);
  // An address that cannot be parsed gets no proxy, and reporting it is left to the transfer
  // itself.
  if (!url) return {};
  if (url->scheme == "https") return p.https.empty() ? p.all : p.https;
  if (url->scheme == "http") return p.http.empty() ? p.all : p.http;
  return p.all;
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  // libcurl's global set-up has to come before any other libcurl call, here the one in the
  // `Shared` constructor.
  global_init();
  auto shared = std::make_unique<Shared>();
  if (!shared->share) return AppError::network("cannot initialise the HTTP library");
  // The constructor is private, so `std::make_shared` could not reach it.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(config), std::move(shared)));
}

HttpClient::HttpClient(HttpClientConfig config, std::unique_ptr<Shared> shared)
    : config_(std::move(config)), shared_(std::move(shared)) {}

// Defined here because destroying the `unique_ptr` needs the complete `Shared` type, which the
// header only declares.
HttpClient::~HttpClient() = default;

// Performs exactly one exchange. Any HTTP status, 404 or 500 included, is a successful result; an
// error means that no complete answer was obtained.
Result<HttpResponse> HttpClient::send_once(const HttpRequest& request, const BodySink& sink,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) const {
  EasyHandle easy(curl_easy_init());
  if (!easy) return AppError::network("cannot create an HTTP request");
  CURL* h = easy.get();
  HttpResponse response;
  response.url = request.url;
  Transfer t;
  t.easy = h;
  t.sink = &sink;
  t.request = &request;
  t.response = &response;
  t.read_timeout = config_.read_timeout;
  t.last_data = std::chrono::steady_clock::now();
  char errbuf[CURL_ERROR_SIZE] = {0};

  Slist headers;
  for (const auto& [k, v] : request.headers) {
    // On failure the append returns null and leaves the old list with `headers`, which frees it.
    // On success it returns the head of the same list, so the old pointer must be released before
    // the reset, or the reset would free the list now in use.
    curl_slist* next = curl_slist_append(headers.get(), fmt::format("{}: {}", k, v).c_str());
    if (!next) return AppError::network("cannot build the request headers");
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps libcurl from using signals for its time-outs, which would not suit a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // `send` follows redirects itself, so that the policy sees each address before it is requested.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  if (deadline) {
    // What is left of the whole request's time, redirects before this one included.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    // The floor of 1 is needed because libcurl reads 0 as no limit: a deadline passed 20 ms ago
    // gives -20, which becomes 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(left.count(), 1)));
  }
  std::string proxy = proxy_for(config_.proxies, request.url);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" turns libcurl's own variable reading off
  // Set even when empty, since an empty string also keeps libcurl from reading the `no_proxy`
  // variable itself.
  curl_easy_setopt(h, CURLOPT_NOPROXY, config_.proxies.no_proxy.c_str());
  // A proxy's CONNECT answer is not an answer of the request: its head is never told as one.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  // libcurl does not copy this list, so `headers` has to live until the transfer is over.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this line `on_progress` would not run and the read
  // time-out would have no effect.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  // A source takes precedence over both `body` and the method's usual set-up. Upload mode sends
  // PUT by default, so any other method has its name put in its place.
  if (request.source) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.source_size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_source);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells libcurl not to expect a body, which an answer to HEAD does not have even if it
    // announces a length.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // Setting the post fields makes the request a POST; for other methods, such as DELETE, only
    // the name is replaced.
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The explicit size lets the body contain zero bytes. libcurl reads the data in place, so
    // `request.body` must stay unchanged during the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The recorded reasons come first, as they are more exact than libcurl's text. Otherwise the
    // error buffer is preferred, and the general text for the code is used when the buffer is
    // empty.
    if (t.read_timed_out)
      return AppError::network(
          fmt::format("operation timed out: no data received for {} ms", config_.read_timeout->count()));
    if (t.sink_stopped || t.start_refused) return AppError::network("the transfer was stopped by its receiver");
    if (t.source_stopped) return AppError::network("the request body was stopped by its sender");
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return AppError::network(trim(detail));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const BodySink& sink) const {
  // A copy, so that changes made for a redirect do not touch the caller's request.
  HttpRequest current = request;
  std::vector<std::string> chain{request.url};
  const auto first = parse_url(request.url);
  // One deadline for the request and all its redirects.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (auto total = request.timeout ? request.timeout : config_.total_timeout)
    deadline = std::chrono::steady_clock::now() + *total;
  for (;;) {
    QV_ASSIGN(HttpResponse response, send_once(current, sink, deadline));
    auto location = response.header("location");
    if (!config_.redirect || !is_redirect(response.status) || !location) return response;
    auto next = resolve_url(current.url, *location);
    // A redirect that cannot or may not be followed is not an error: here and in the checks below,
    // the redirect answer itself is returned.
    if (!next) return response;
    auto from = parse_url(current.url);
    auto to = parse_url(*next);
    // Never from https down to http; the policy decides the rest.
    if (!to || (from && from->scheme == "https" && to->scheme != "https")) return response;
    // The policy sees the chain without the new address, which is added only once the redirect is
    // accepted.
    if (!config_.redirect(*next, chain)) return response;
    // Checked here because `send_once` would still give an expired deadline 1 ms.
    if (deadline && std::chrono::steady_clock::now() >= *deadline)
      return AppError::network("operation timed out while following redirects");
    chain.push_back(*next);
    // Credentials stay with the origin they were meant for: scheme, host and port.
    if (!first || to->scheme != first->scheme || to->host != first->host || to->port != first->port) {
      // The comparison is with the first address, but the header is removed from `current` for
      // good: a chain that leaves the origin and returns to it continues without credentials.
      std::erase_if(current.headers, [](const auto& kv) { return iequals(kv.first, "authorization"); });
    }
    // A 301 or 302 turns only a POST into a GET, so a PUT is repeated as a PUT. After 307 and 308
    // the method and `body` stay as they were.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && current.method == "POST")) {
      current.method = "GET";
      current.body.clear();
    }
    current.url = *next;
  }
}

std::string_view os_name() {
#if defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  // Every build that is neither Apple nor Windows reports this name.
  return "linux";
#endif
}

std::string research_user_agent() { return fmt::format("{} (desktop legal practice app)", kProduct); }

std::string cloud_user_agent() { return fmt::format("{} ({})", kProduct, os_name()); }

RedirectPolicy research_redirect_policy(std::vector<std::string> allowed_hosts) {
  // The policy owns its host list through the capture, so it can outlive the caller's vector. With
  // 5 addresses in the chain, four redirects have been taken and a fifth is allowed; with 6, the
  // next is refused. An empty host list refuses every redirect, and a subdomain needs its own
  // entry.
  return [hosts = std::move(allowed_hosts)](const std::string& next, const std::vector<std::string>& chain) {
    // `chain` holds the first address and one more per redirect taken.
    if (chain.size() > 5) return false;
    auto host = url_host(next);
    if (!host) return false;
    for (const auto& h : hosts)
      if (h == *host) return true;
    return false;
  };
}

HttpClientConfig research_client_config(std::vector<std::string> allowed_hosts) {
  HttpClientConfig c;
  c.user_agent = research_user_agent();
  c.connect_timeout = std::chrono::seconds(10);
  c.total_timeout = std::chrono::seconds(60);
  c.redirect = research_redirect_policy(std::move(allowed_hosts));
  // The environment is read when the configuration is built, so later changes to the variables do
  // not reach a client made from it.
  c.proxies = proxy_settings_from_process_env();
  return c;
}

// `redirect` stays empty, so a 3xx answer reaches the caller as it came.
HttpClientConfig service_api_client_config() {
  HttpClientConfig c;
  c.user_agent = cloud_user_agent();
  c.connect_timeout = std::chrono::seconds(10);
  c.total_timeout = std::chrono::seconds(40);
  c.proxies = proxy_settings_from_process_env();
  return c;
}

HttpClientConfig transfer_client_config() {
  HttpClientConfig c;
  c.user_agent = cloud_user_agent();
  c.connect_timeout = std::chrono::seconds(15);
  // There is no total limit here, so a large transfer may take as long as it needs while bytes
  // keep moving; more than 90 seconds without a change in the count ends it. A request's own
  // `timeout` still sets an overall limit.
  c.read_timeout = std::chrono::seconds(90);
  c.proxies = proxy_settings_from_process_env();
  return c;
}

}  // namespace quorvel
