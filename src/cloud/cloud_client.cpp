/*
 * Sends JSON requests to the cloud service and turns what comes back into checked values or
 * application errors. A call passes through three layers: send_service_request does the transport
 * and separates 2xx answers from error answers, call_service maps the latter to an AppError, and
 * call_service_json parses the body. RecordReader then picks typed members out of the parsed
 * value. The client object is only read during a request, and the body size limit is applied while
 * the data arrives and again before parsing.
 */
#include "cloud/cloud_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/url.h"

namespace quorvel {

namespace {

std::string_view method_text(ServiceMethod m) {
  switch (m) {
    case ServiceMethod::get: return "GET";
    case ServiceMethod::post: return "POST";
    case ServiceMethod::del: return "DELETE";
  }
  return "GET";
}

// A non-negative integer member of `details` written without fraction or exponent, else 0.
uint64_t details_number(const Json& details, const char* name) {
  if (!details.is_object()) return 0;
  auto it = details.find(name);
  // is_number_integer also holds for unsigned values, so the sign is tested only for signed ones.
  // Thus 1048576 is returned as it is, while -5 and 1.5 give 0.
  if (it == details.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0))
    return 0;
  return it->get<uint64_t>();
}

// Fills in what it can and stops at the first part that does not fit. Status and retry time are
// set before the body is looked at, so they survive a cut-off or non-JSON body: a 503 with an HTML
// page gives status 503 and an empty code.
ServiceError read_error_answer(long status, const Headers& headers, const std::string& body, bool body_whole) {
  ServiceError e;
  e.status = static_cast<uint16_t>(status);
  if (auto ra = find_header(headers, "retry-after")) e.retry_after = parse_retry_after(*ra);
  if (!body_whole) return e;
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return e;
  auto err = parsed->find("error");
  if (err == parsed->end() || !err->is_object()) return e;
  auto code = err->find("code");
  if (code == err->end() || !code->is_string()) return e;
  e.code = code->get<std::string>();
  if (auto d = err->find("details"); d != err->end()) e.details = *d;
  return e;
}

}  // namespace

void CloudServiceClient::sleep(Runtime& rt, std::chrono::milliseconds d) const {
  if (sleeper) {
    sleeper(d);
  } else {
    rt.sleep_for(d);
  }
}

void retry_wait(Runtime& rt, const CloudServiceClient& client, uint32_t n) {
  // Gives 1, 2, 4, 8 and then 16 seconds for n = 0, 1, 2, 3 and 4 or more. The cap also keeps the
  // shift within the width of the type.
  client.sleep(rt, std::chrono::seconds(uint64_t{1} << std::min<uint32_t>(n, 4)));
}

Result<CloudServiceClient> make_cloud_client(std::string_view base, std::optional<std::string> machine_id) {
  CloudServiceClient c;
  c.base = trim_trailing_slashes(base);
  c.machine_id = std::move(machine_id);
  QV_ASSIGN(c.api, HttpClient::create(service_api_client_config()));
  QV_ASSIGN(c.transfer, HttpClient::create(transfer_client_config()));
  // Computed from the trimmed base, the same text that requests are built from.
  c.is_local = is_local(c.base);
  return c;
}

AppError transport_failure(std::string_view address, const AppError& failure) {
  std::string text = failure.text().empty() ? failure.message() : failure.text();
  // An empty search text is found at every position, so without this test the loop below would
  // never end.
  if (!address.empty()) {
    for (size_t at = text.find(address); at != std::string::npos; at = text.find(address, at))
      text.erase(at, address.size());
  }
  if (auto host = url_host(address)) text = fmt::format("{}: {}", *host, text);
  return AppError::server_unreachable(std::move(text));
}

Result<ServiceOutcome> send_service_request(Runtime& rt, const CloudServiceClient& client, ServiceMethod method,
                                            std::string path, std::string token, std::optional<Json> body) {
  HttpRequest req;
  req.method = std::string(method_text(method));
  req.url = client.base + path;
  req.headers.emplace_back("Accept", "application/json");
  // The token is a secret: it goes only into this header, never into a text of ours.
  req.headers.emplace_back("Authorization", "Bearer " + token);
  if (client.machine_id) req.headers.emplace_back("Quorvel-Machine-Id", *client.machine_id);
  if (body) {
    req.body = canonical_json(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  // Address and header values are checked before any network use, and a refusal takes the same
  // error form as a failed connection, so callers handle one kind. The message does not say which
  // header value was bad.
  if (!parse_url(req.url)) return transport_failure(req.url, AppError::network("the address is not valid"));
  if (!is_valid_header_value(token) || (client.machine_id && !is_valid_header_value(*client.machine_id)))
    return transport_failure(req.url, AppError::network("a header value is not valid"));

  struct Read {
    long status = 0;
    Headers headers;
    std::string body;
    bool too_large = false;
  };
  Read read;
  // Status and headers are kept aside as soon as they arrive, because a transfer stopped by the
  // sink below ends as an error without a response to read them from.
  req.on_start = [&read](long status, const Headers& headers) {
    read.status = status;
    read.headers = headers;
    return AnswerBody::to_sink;
  };
  auto sent = run_blocking(rt, [&]() -> Result<HttpResponse> {
    return client.api->send(req, [&read](std::string_view chunk) {
      read.body.append(chunk);
      // A body of exactly 2097152 bytes passes; one byte more sets the flag and stops the
      // transfer.
      if (read.body.size() > kServiceAnswerLimit) {
        read.too_large = true;
        return false;
      }
      return true;
    });
  });
  long status = 0;
  Headers headers;
  if (sent) {
    status = sent->status;
    headers = std::move(sent->headers);
    // The sink normally has the body already; the response's own body is used only when the sink
    // received nothing.
    if (read.body.empty()) read.body = std::move(sent->body);
  } else if (read.too_large) {
    // Stopping at the limit is our own doing, so it still counts as an answer: a 200 becomes a
    // ServiceAnswer marked too_large, a 500 a ServiceError whose partial body is not parsed.
    status = read.status;
    headers = std::move(read.headers);
  } else {
    return transport_failure(client.base + path, sent.error());
  }
  if (status >= 200 && status <= 299)
    return ServiceOutcome(ServiceAnswer{status, std::move(headers), std::move(read.body), read.too_large});
  return ServiceOutcome(read_error_answer(status, headers, read.body, !read.too_large));
}

Result<ServiceAnswer> call_service(Runtime& rt, const CloudServiceClient& client, ServiceMethod method,
                                   std::string path, std::string token, std::optional<Json> body) {
  auto outcome = send_service_request(rt, client, method, std::move(path), std::move(token), std::move(body));
  if (!outcome) return std::move(outcome).error();
  // After this step a refusal by the service and a transport failure are both plain errors, and
  // the retry time travels along for with_rate_limit_retries.
  if (auto* e = std::get_if<ServiceError>(&*outcome)) return map_service_error(*e);
  return std::get<ServiceAnswer>(std::move(*outcome));
}

Result<Json> call_service_json(Runtime& rt, const CloudServiceClient& client, ServiceMethod method, std::string path,
                               std::string token, std::optional<Json> body) {
  auto answer = call_service(rt, client, method, std::move(path), std::move(token), std::move(body));
  if (!answer) return std::move(answer).error();
  return read_answer_json(*answer);
}

// The service's code decides, not the HTTP status; only not_found needs both. A 404 with an empty
// code therefore falls through to the general server error. Missing or unusable numbers in the
// details become 0.
AppError map_service_error(const ServiceError& e) {
  if (e.code == "not_found" && e.status == 404) return AppError::not_found("cloud backup");
  if (e.code == "rate_limited") return AppError::rate_limited(e.retry_after);
  if (e.code == "backup_too_large") return AppError::cloud_too_large(details_number(e.details, "max_bytes"));
  if (e.code == "backups_unavailable") return AppError::cloud_unavailable();
  if (e.code == "backup_quota_exceeded")
    return AppError::cloud_quota(details_number(e.details, "used_bytes"), details_number(e.details, "quota_bytes"));
  return AppError::server(fmt::format("HTTP {} {}", e.status, e.code));
}

Result<Json> read_answer_json(const ServiceAnswer& answer) {
  // The flag is tested as well as the size, so a body that was cut short is never parsed.
  if (answer.too_large || answer.body.size() > kServiceAnswerLimit) return AppError::server("answer too large");
  auto parsed = parse_json_strict(answer.body);
  if (!parsed) return RecordReader::unreadable();
  return std::move(parsed).value();
}

Status check_backup_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return AppError::validation("invalid backup id");
  // Read as unsigned bytes and compared with ASCII ranges, so the locale has no influence and each
  // byte of a non-ASCII character is refused.
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return AppError::validation("invalid backup id");
  }
  return ok_status();
}

Status check_link(bool is_local, std::string_view link) {
  auto url = parse_url(link);
  if (!url || url->host.empty() || !(url->scheme == "https" || (url->scheme == "http" && is_local)))
    return AppError::server("unexpected link");
  return ok_status();
}

// Brings both record forms into one object. With members {"id", "size"}, the array ["a"] becomes
// {"id": "a"}, and `size` is then missing just as in an object without it. A longer array than the
// declared members is refused.
Result<RecordReader> RecordReader::open(const Json& value, std::initializer_list<const char*> members) {
  RecordReader r;
  if (value.is_object()) {
    r.object_ = value;
    return r;
  }
  if (!value.is_array() || value.size() > members.size()) return unreadable();
  r.object_ = Json::object();
  size_t i = 0;
  for (const char* name : members) {
    if (i >= value.size()) break;
    r.object_[name] = value[i++];
  }
  return r;
}

// The pointer leads into this reader's own copy of the record, so it is valid only while the
// reader lives.
Result<const Json*> RecordReader::required(const char* name) const {
  auto it = object_.find(name);
  if (it == object_.end()) return unreadable();
  return &*it;
}

const Json* RecordReader::optional(const char* name, bool null_is_absent) const {
  auto it = object_.find(name);
  if (it == object_.end() || (null_is_absent && it->is_null())) return nullptr;
  return &*it;
}

Result<std::string> RecordReader::text(const char* name) const {
  QV_ASSIGN(const Json* v, required(name));
  if (!v->is_string()) return unreadable();
  return v->get<std::string>();
}

Result<uint64_t> RecordReader::u64(const char* name) const {
  QV_ASSIGN(const Json* v, required(name));
  // Only numbers held as unsigned integers pass; -1 and 1.0 are unreadable, not converted.
  if (!v->is_number_unsigned()) return unreadable();
  return v->get<uint64_t>();
}

Result<uint32_t> RecordReader::u32(const char* name) const {
  QV_ASSIGN(uint64_t v, u64(name));
  // 4294967296 is refused here; the cast alone would turn it into 0.
  if (v > std::numeric_limits<uint32_t>::max()) return unreadable();
  return static_cast<uint32_t>(v);
}

Result<int64_t> RecordReader::i64(const char* name) const {
  QV_ASSIGN(const Json* v, required(name));
  // Unsigned values come first because is_number_integer accepts them too, and 9223372036854775808
  // would not fit the signed result.
  if (v->is_number_unsigned()) {
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return unreadable();
    return static_cast<int64_t>(v->get<uint64_t>());
  }
  if (!v->is_number_integer()) return unreadable();
  return v->get<int64_t>();
}

Result<bool> RecordReader::boolean(const char* name) const {
  QV_ASSIGN(const Json* v, required(name));
  if (!v->is_boolean()) return unreadable();
  return v->get<bool>();
}

}  // namespace quorvel
