// A stand-in of the maker's cloud service on 127.0.0.1 for tests: accounts with device tokens, a
// sequence per account, stored backups, change sets and blobs, backup limits, multipart uploads
// with a settable part size, storage links that expire, byte-exact Range answers, faults scripted
// per endpoint, and a log of every request with its headers.
//
// Service paths answer only with a known device token ("Authorization: Bearer ..."); storage
// links ("/storage/put/...", "/storage/get/...") need none. Each connection carries one request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"
#include "support/loopback_http.h"

namespace quorvel::test {

enum class Endpoint {
  changes,        // GET /v1/sync/changes?after=N
  blob_lookup,    // POST /v1/sync/blobs/lookup
  backup_list,    // GET /v1/backups
  upload_start,   // POST /v1/backups
  part_urls,      // POST /v1/backups/{id}/part-urls
  part_put,       // PUT a storage link
  complete,       // POST /v1/backups/{id}/complete
  withdraw,       // DELETE /v1/backups/{id}
  download_link,  // GET /v1/backups/{id}/download
  storage_get,    // GET a storage link
  other,
};

// One scripted misbehaviour, used up by the next request to its endpoint (and part, if given).
struct Fault {
  enum class Kind {
    drop,           // close the connection; storage_get: after `bytes` of the body
    answer,         // answer `status`, `headers` and `body` as they stand
    ignore_range,   // storage_get: the whole file with 200 whatever the Range asked
    wrong_offset,   // storage_get: a 206 whose range starts `bytes` after the one asked for
    long_body,      // storage_get: `bytes` more than the file after its end
    drop_part,      // part_put: answer 200 but keep nothing
    announce_size,  // download_link: announce `bytes` as the size
    stall,          // storage_get: send `bytes` of the body, then wait `pause` before the rest
    damage,         // storage_get: the file with the byte at offset `bytes` flipped
  };
  Kind kind = Kind::answer;
  int status = 200;
  Headers headers;
  std::string body;
  uint64_t bytes = 0;
  std::optional<uint32_t> part;  // part_put: only for this part
  std::chrono::milliseconds pause{0};
  std::optional<std::string> file_kind{};  // storage_get: only for files of this kind

  static Fault drop(uint64_t after_bytes = 0) { return {Kind::drop, 0, {}, {}, after_bytes, {}}; }
  static Fault answer(int status, std::string body, Headers headers = {}) {
    return {Kind::answer, status, std::move(headers), std::move(body), 0, {}};
  }
  // {"error":{"code":...,"details":...}} (details left out when null).
  static Fault error(int status, const std::string& code, const Json& details = nullptr, Headers headers = {});
  // 429 rate_limited with the Retry-After header as given, or none.
  static Fault rate_limited(std::optional<std::string> retry_after);
  // A 200 answer with this body (oversize, trailing junk, bad ids ...).
  static Fault raw(std::string body) { return answer(200, std::move(body)); }
  static Fault ignore_range() { return {Kind::ignore_range, 200, {}, {}, 0, {}}; }
  static Fault wrong_offset(uint64_t shift) { return {Kind::wrong_offset, 206, {}, {}, shift, {}}; }
  static Fault long_body(uint64_t extra) { return {Kind::long_body, 200, {}, {}, extra, {}}; }
  static Fault drop_part(uint32_t n) { return {Kind::drop_part, 200, {}, {}, 0, n}; }
  static Fault announce_size(uint64_t size) { return {Kind::announce_size, 200, {}, {}, size, {}}; }
  static Fault stall(uint64_t after_bytes, std::chrono::milliseconds pause) {
    return {Kind::stall, 200, {}, {}, after_bytes, {}, pause};
  }
  static Fault damage(uint64_t at) { return {Kind::damage, 200, {}, {}, at, {}}; }
  Fault for_kind(std::string kind) && {
    file_kind = std::move(kind);
    return std::move(*this);
  }
  Fault for_part(uint32_t n) && {
    part = n;
    return std::move(*this);
  }
};

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query
  Headers headers;
  std::string body;  // JSON bodies; storage bodies are counted in body_size only
  uint64_t body_size = 0;
  Endpoint endpoint = Endpoint::other;
  std::optional<std::string> header(std::string_view name) const;
};

struct StoredFile {
  std::string id;
  std::string account;
  std::string device_token;
  std::string kind;  // "backup", "change", "blob"
  std::string name;  // blobs
  std::string bytes;
  int64_t seq = 0;  // change sets: the account's sequence number; else 0
  std::string created_at;
};

class CloudStandIn {
 public:
  struct Options {
    uint64_t part_size = 5 * 1024 * 1024;
    size_t initial_links = 2;  // links handed out with the upload plan
    size_t page_size = 100;    // change sets per listing page
    bool ignore_after = false;
    std::chrono::milliseconds link_lifetime{std::chrono::hours(1)};
  };
  CloudStandIn() : CloudStandIn(Options{}) {}
  explicit CloudStandIn(Options options);
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  // "http://127.0.0.1:PORT".
  std::string base() const;

  // A new account (its id); backups over `max_bytes`, or past the quota, are refused.
  std::string add_account(uint64_t quota_bytes = 1ull << 30, uint64_t max_bytes = 1ull << 29, uint32_t keep = 5);
  // Backups refused with backups_unavailable while off.
  void set_backups_available(const std::string& account, bool available);
  // A device of the account: answers its token.
  std::string add_device(const std::string& account, const std::string& device_name);
  // A stored file put straight in (as though the device had uploaded it); answers its id.
  std::string store(const std::string& device_token, const std::string& kind, const std::string& name,
                    std::string bytes);

  std::optional<StoredFile> file(const std::string& id) const;
  std::vector<StoredFile> files(const std::string& account, const std::string& kind) const;
  // Uploads started and neither completed nor withdrawn.
  size_t open_uploads() const;

  void set_part_size(uint64_t part_size);
  void set_initial_links(size_t n);
  void set_page_size(size_t n);
  // While on, the change listing starts from the account's first change set whatever `after` asks.
  void set_ignore_after(bool on);
  // Every storage link handed out so far answers 403 from now on.
  void expire_links();

  // The next `times` requests to `endpoint` meet `fault`, in the order scripted.
  void script(Endpoint endpoint, Fault fault, int times = 1);

  std::vector<LoggedRequest> log() const;
  std::vector<LoggedRequest> log_of(Endpoint endpoint) const;
  void clear_log();

 private:
  struct State;
  void handle(const std::string& head, int fd);
  std::unique_ptr<State> state_;
  std::unique_ptr<LoopbackHttp> server_;
};

}  // namespace quorvel::test
