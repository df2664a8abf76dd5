/*
 * Plays the cloud service over loopback HTTP, with accounts, devices, files, uploads and links
 * held in memory. Each request goes through handle(), which parses the head, picks an Endpoint,
 * takes a scripted fault if one matches, reads and logs the body, and then answers from State. An
 * upload runs from upload_start through part puts on storage links to complete, which turns the
 * parts into a stored file; a download asks for a link and then fetches from it. Tests prepare
 * accounts, settings and faults before the request and read files and the log after it. All of
 * this shares State under one mutex.
 */
#include "cloud/cloud_standin.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quorvel::test {

namespace {

// Header names and the Expect value compare without regard to case, as HTTP asks.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, so each char goes through
           // unsigned char first.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The first header of that name wins when it is repeated.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// announced replaces the Content-Length while the body goes out as given. Drop and stall faults
// use it: with 5000 announced and 1000 sent, the client knows that 4000 bytes are still due.
void write_answer(int fd, int status, const Headers& headers, std::string_view body,
                  std::optional<uint64_t> announced = std::nullopt) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\nContent-Length: {}\r\n", status,
                                 reason(status), announced.value_or(body.size()));
  for (const auto& [k, v] : headers) head += fmt::format("{}: {}\r\n", k, v);
  head += "\r\n";
  LoopbackHttp::send_all(fd, head);
  LoopbackHttp::send_all(fd, body);
}

void write_json(int fd, int status, const Json& body) {
  write_answer(fd, status, {{"Content-Type", "application/json"}}, body.dump());
}

// Null details leave the key out, so a plain refusal is {"error":{"code":"not_found"}}.
void write_error(int fd, int status, const std::string& code, const Json& details = nullptr) {
  Json e = {{"code", code}};
  if (!details.is_null()) e["details"] = details;
  write_json(fd, status, Json{{"error", e}});
}

// A xorshift generator seeded from the clock, so ids differ between runs and a test cannot rely on
// their values. It has a mutex of its own because callers already hold the State mutex, which is
// not recursive; nothing else is locked inside.
std::string random_text(size_t n) {
  static std::mutex mu;
  static uint64_t state = 0x9e3779b97f4a7c15ull ^
                          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::lock_guard<std::mutex> l(mu);
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += kAlphabet[state % 36];
  }
  return out;
}

// "/v1/backups/abc/complete" gives four parts, and handle() tells the endpoints apart by that
// count. A trailing slash adds an empty last part, and an empty path gives no parts.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    if (path.front() == '/') path.remove_prefix(1);
    auto slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

}  // namespace

// Builds the same JSON shape as write_error, so a client reads a scripted refusal just as it reads
// a real one.
Fault Fault::error(int status, const std::string& code, const Json& details, Headers headers) {
  Json e = {{"code", code}};
  if (!details.is_null()) e["details"] = details;
  headers.emplace_back("Content-Type", "application/json");
  return answer(status, Json{{"error", e}}.dump(), std::move(headers));
}

// Without a value the answer carries no Retry-After header at all. The value is text, so a test
// can send a number of seconds, a date or something malformed.
Fault Fault::rate_limited(std::optional<std::string> retry_after) {
  Headers h;
  if (retry_after) h.emplace_back("Retry-After", *retry_after);
  return error(429, "rate_limited", nullptr, std::move(h));
}

std::optional<std::string> LoggedRequest::header(std::string_view name) const { return find_header(headers, name); }

// Everything the service remembers. The methods here do not lock: the caller must hold mu, and
// locking again inside them would deadlock.
struct CloudStandIn::State {
  struct Account {
    uint64_t quota = 0;
    // Limit for one backup, while quota covers the sum of the account's stored backups.
    uint64_t max_bytes = 0;
    uint32_t keep = 0;
    // When false, new backup uploads get a 503; other kinds are still accepted.
    bool backups_available = true;
    // The number given to the account's latest change. The first change gets 1, so after=0 asks
    // for all of them.
    int64_t seq = 0;
  };
  struct DeviceEntry {
    std::string account;
    std::string name;
  };
  // Lives from upload_start until complete or withdraw. part_size is fixed at the start, so a
  // later set_part_size does not move the offsets of an open upload.
  struct Upload {
    std::string account;
    std::string device_token;
    std::string kind;
    std::string name;
    uint64_t size = 0;
    uint64_t part_size = 0;
    uint32_t part_count = 0;
    // Keyed by part number from 1. The map's order lets complete join the parts correctly even
    // when they arrived as 3, 1, 2.
    std::map<uint32_t, std::string> parts;
  };
  // A link is not used up by a request; it works again until it expires, and only in the direction
  // given by put.
  struct Link {
    bool put = false;
    std::string target;  // upload id (put) or file id (get)
    uint32_t part = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct Scripted {
    Endpoint endpoint;
    Fault fault;
  };

  Options options;
  mutable std::mutex mu;
  std::map<std::string, Account> accounts;
  std::map<std::string, DeviceEntry> devices;  // by token
  std::map<std::string, StoredFile> files;     // by id
  // Ids stay here after their file is removed, so readers look each one up in files and skip those
  // no longer found.
  std::vector<std::string> file_order;         // ids in the order stored
  std::map<std::string, Upload> uploads;
  std::map<std::string, Link> links;
  std::deque<Scripted> faults;
  std::vector<LoggedRequest> log;
  uint64_t clock = 0;  // seconds after 2026-01-01T00:00:00Z for created_at
  std::string base;

  // Removes and returns the first queued fault that fits; the others keep their place. A fault
  // aimed at part 2 waits while part 1 passes, and one that names a part or file kind does not fit
  // a request where that is unknown.
  std::optional<Fault> take_fault(Endpoint e, std::optional<uint32_t> part = std::nullopt,
                                  std::optional<std::string> file_kind = std::nullopt) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->endpoint != e) continue;
      if (it->fault.part && part != it->fault.part) continue;
      if (it->fault.file_kind && file_kind != it->fault.file_kind) continue;
      // Moved out before the erase, which destroys the entry.
      Fault f = std::move(it->fault);
      faults.erase(it);
      return f;
    }
    return std::nullopt;
  }

  // Each call issues a fresh token; earlier links to the same target stay valid until their own
  // expiry.
  std::string new_link(bool put, const std::string& target, uint32_t part) {
    std::string token = random_text(24);
    links[token] = Link{put, target, part, std::chrono::steady_clock::now() + options.link_lifetime};
    return fmt::format("{}/storage/{}/{}", base, put ? "put" : "get", token);
  }

  // Moves one second on per stored file, so files get distinct times that also sort as text; 3661
  // gives 2026-01-01T01:01:01Z. The hour wraps after 86400 files.
  std::string next_time() {
    uint64_t t = clock++;
    return fmt::format("2026-01-01T{:02}:{:02}:{:02}Z", (t / 3600) % 24, (t / 60) % 60, t % 60);
  }

  // Only stored backups count against the quota; blobs, changes and open uploads do not.
  uint64_t used_bytes(const std::string& account) const {
    uint64_t used = 0;
    for (const auto& [id, f] : files)
      if (f.account == account && f.kind == "backup") used += f.bytes.size();
    return used;
  }

  // The one way into files, for finished uploads and for store() alike. It gives the id, the time
  // and, for a change, the account's next sequence number, so file_order and the sequence numbers
  // rise together.
  std::string add_file(StoredFile f) {
    f.id = random_text(20);
    f.created_at = next_time();
    if (f.kind == "change") f.seq = ++accounts[f.account].seq;
    file_order.push_back(f.id);
    // Copied before f is moved into the map, as the id is still needed below.
    std::string id = f.id;
    files[id] = std::move(f);
    // Only the newest `keep` backups of an account are kept.
    const auto& acc = accounts[files[id].account];
    if (files[id].kind == "backup") {
      std::vector<std::string> backups;
      for (const auto& fid : file_order)
        if (files.count(fid) && files[fid].kind == "backup" && files[fid].account == files[id].account)
          backups.push_back(fid);
      // The list follows file_order, so its front is the oldest: with keep at 7, an eighth backup
      // removes the first one.
      while (backups.size() > acc.keep) {
        files.erase(backups.front());
        backups.erase(backups.begin());
      }
    }
    return id;
  }
};

// The state must exist before the server, whose handler works on it, and the port is known only
// once the server exists, so base is set last.
CloudStandIn::CloudStandIn(Options options) : state_(std::make_unique<State>()) {
  state_->options = options;
  server_ = std::make_unique<LoopbackHttp>([this](const std::string& head, int fd) { handle(head, fd); });
  state_->base = fmt::format("http://127.0.0.1:{}", server_->port());
}

// The server goes first, while the state its handler uses still exists.
CloudStandIn::~CloudStandIn() { server_.reset(); }

std::string CloudStandIn::base() const { return state_->base; }

std::string CloudStandIn::add_account(uint64_t quota_bytes, uint64_t max_bytes, uint32_t keep) {
  std::lock_guard<std::mutex> l(state_->mu);
  std::string id = "acct-" + random_text(8);
  state_->accounts[id] = State::Account{quota_bytes, max_bytes, keep, true, 0};
  return id;
}

// Expects an id from add_account; an unknown one would be added here with zero limits.
void CloudStandIn::set_backups_available(const std::string& account, bool available) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->accounts[account].backups_available = available;
}

// The returned token is what the device sends as its Bearer credential, and it also decides
// this_device in the lists.
std::string CloudStandIn::add_device(const std::string& account, const std::string& device_name) {
  std::lock_guard<std::mutex> l(state_->mu);
  std::string token = "tok-" + random_text(32);
  state_->devices[token] = State::DeviceEntry{account, device_name};
  return token;
}

// Stores a file directly, with no request logged and no size or quota check. Numbering and the
// removal of old backups still apply through add_file. An unknown device token throws from at().
std::string CloudStandIn::store(const std::string& device_token, const std::string& kind, const std::string& name,
                                std::string bytes) {
  std::lock_guard<std::mutex> l(state_->mu);
  StoredFile f;
  f.account = state_->devices.at(device_token).account;
  f.device_token = device_token;
  f.kind = kind;
  f.name = name;
  f.bytes = std::move(bytes);
  return state_->add_file(std::move(f));
}

std::optional<StoredFile> CloudStandIn::file(const std::string& id) const {
  std::lock_guard<std::mutex> l(state_->mu);
  auto it = state_->files.find(id);
  if (it == state_->files.end()) return std::nullopt;
  return it->second;
}

// Oldest first, so back() is the newest. The results are copies and stay valid when the service
// later changes.
std::vector<StoredFile> CloudStandIn::files(const std::string& account, const std::string& kind) const {
  std::lock_guard<std::mutex> l(state_->mu);
  std::vector<StoredFile> out;
  for (const auto& id : state_->file_order) {
    auto it = state_->files.find(id);
    if (it != state_->files.end() && it->second.account == account && it->second.kind == kind)
      out.push_back(it->second);
  }
  return out;
}

// Counts uploads started but neither completed nor withdrawn, so a test can see whether a client
// cleaned up.
size_t CloudStandIn::open_uploads() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->uploads.size();
}

// Applies to uploads started from now on. It must be above zero, because upload_start divides by
// it.
void CloudStandIn::set_part_size(uint64_t part_size) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->options.part_size = part_size;
}

// Caps the links in the upload plan; the client has to ask part-urls for the remaining ones.
void CloudStandIn::set_initial_links(size_t n) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->options.initial_links = n;
}

// When on, the change list starts from the first change whatever the client asked, so it gets
// changes it has already seen.
void CloudStandIn::set_ignore_after(bool on) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->options.ignore_after = on;
}

void CloudStandIn::set_page_size(size_t n) {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->options.page_size = n;
}

// Affects links issued so far; they answer 403 from now on, while links issued later get the
// normal lifetime.
void CloudStandIn::expire_links() {
  std::lock_guard<std::mutex> l(state_->mu);
  auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (auto& [token, link] : state_->links) link.expires = past;
}

// Queues one copy per request to be hit, so times = 3 affects three matching requests and the next
// one is served normally.
void CloudStandIn::script(Endpoint endpoint, Fault fault, int times) {
  std::lock_guard<std::mutex> l(state_->mu);
  for (int i = 0; i < times; ++i) state_->faults.push_back({endpoint, fault});
}

std::vector<LoggedRequest> CloudStandIn::log() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->log;
}

// Takes no lock itself, since log() already does and the mutex is not recursive. Moving entries
// out is fine because log() returned a copy.
std::vector<LoggedRequest> CloudStandIn::log_of(Endpoint endpoint) const {
  std::vector<LoggedRequest> out;
  for (auto& r : log())
    if (r.endpoint == endpoint) out.push_back(std::move(r));
  return out;
}

void CloudStandIn::clear_log() {
  std::lock_guard<std::mutex> l(state_->mu);
  state_->log.clear();
}

// raw holds the head and perhaps the first bytes of the body. The mutex is taken in short
// stretches until the body has been read, so a slow sender does not hold up other requests; after
// that it is held while the answer is worked out.
void CloudStandIn::handle(const std::string& raw, int fd) {
  // The request head, then the rest of the body by its Content-Length.
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  LoggedRequest req;
  std::string_view head(raw.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 + 1);
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  // at stands on the line break before each header, and the += 2 steps over it. A head with no
  // headers leaves it at npos and skips the loop.
  for (size_t at = line_end; at != std::string_view::npos && at < head.size();) {
    at += 2;
    auto next = head.find("\r\n", at);
    std::string_view line = head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (auto colon = line.find(':'); colon != std::string_view::npos)
      req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    at = next;
  }
  std::string body = raw.substr(head_end + 4);
  uint64_t length = 0;
  if (auto cl = find_header(req.headers, "content-length")) length = std::stoull(*cl);

  std::string path = req.target.substr(0, req.target.find('?'));
  std::string query = req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
  auto parts = split_path(path);
  const bool storage = parts.size() == 3 && parts[0] == "storage";
  Endpoint ep = Endpoint::other;
  if (storage) {
    ep = parts[1] == "put" ? Endpoint::part_put : Endpoint::storage_get;
  } else if (path == "/v1/sync/changes" && req.method == "GET") {
    ep = Endpoint::changes;
  } else if (path == "/v1/sync/blobs/lookup" && req.method == "POST") {
    ep = Endpoint::blob_lookup;
  } else if (path == "/v1/backups") {
    ep = req.method == "GET" ? Endpoint::backup_list : Endpoint::upload_start;
  } else if (parts.size() == 4 && parts[0] == "v1" && parts[1] == "backups") {
    if (parts[3] == "part-urls") ep = Endpoint::part_urls;
    if (parts[3] == "complete") ep = Endpoint::complete;
    if (parts[3] == "download") ep = Endpoint::download_link;
  } else if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "backups" && req.method == "DELETE") {
    ep = Endpoint::withdraw;
  }
  req.endpoint = ep;

  // The part number of a put link and the kind of a fetched file, for faults aimed at them.
  std::optional<uint32_t> put_part;
  std::optional<std::string> get_kind;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // For a request outside storage the token looked up is empty, which matches no link.
    if (auto it = state_->links.find(storage ? parts[2] : std::string()); it != state_->links.end()) {
      if (ep == Endpoint::part_put) put_part = it->second.part;
      if (auto f = state_->files.find(it->second.target); ep == Endpoint::storage_get && f != state_->files.end())
        get_kind = f->second.kind;
    }
  }

  std::optional<Fault> fault;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Taken before the body is read, because a drop ends the request there. The fault is used up
    // even if the request would have been refused anyway.
    fault = state_->take_fault(ep, put_part, get_kind);
  }
  // A dropped storage download is left for later, since it first sends part of the file. Here the
  // body may be unread, so the announced length is logged as its size.
  if (fault && fault->kind == Fault::Kind::drop && ep != Endpoint::storage_get) {
    std::lock_guard<std::mutex> l(state_->mu);
    req.body_size = length;
    state_->log.push_back(req);
    return;  // closed without an answer (the body may be left unread)
  }

  if (body.size() < length) {
    // A client that sent this header may hold the body back until the interim answer arrives, and
    // the loop below would wait for it.
    if (auto expect = find_header(req.headers, "expect"); expect && iequals(*expect, "100-continue"))
      LoopbackHttp::send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    char buf[65536];
    while (body.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A connection that ends early leaves the body short; for a part, the length check below
      // then answers 400.
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
  }
  req.body_size = body.size();
  // File bytes are kept out of the log; body_size still tells how many came.
  if (!storage) req.body = body;
  {
    std::lock_guard<std::mutex> l(state_->mu);
    // Logged before any answer goes out, so a test that has its answer also finds the request in
    // the log.
    state_->log.push_back(req);
  }
  // The scripted answer replaces the normal handling, so nothing is stored or changed, and the
  // device token is not looked at.
  if (fault && fault->kind == Fault::Kind::answer) return write_answer(fd, fault->status, fault->headers, fault->body);

  std::unique_lock<std::mutex> l(state_->mu);
  auto& s = *state_;

  if (storage) {
    auto it = s.links.find(parts[2]);
    // A put link used for a get, or the reverse, answers 404 like an unknown one.
    if (it == s.links.end() || (it->second.put != (ep == Endpoint::part_put))) return write_answer(fd, 404, {}, "");
    if (std::chrono::steady_clock::now() >= it->second.expires) return write_answer(fd, 403, {}, "expired");
    const auto link = it->second;
    if (ep == Endpoint::part_put) {
      auto up = s.uploads.find(link.target);
      if (up == s.uploads.end()) return write_answer(fd, 404, {}, "");
      // Parts count from 1 and the last may be shorter: for 2500 bytes in parts of 1000, part 3
      // starts at 2000 and must be 500 long. Widening to 64 bits before the multiplication keeps
      // large offsets from wrapping.
      const uint64_t offset = uint64_t{link.part - 1} * up->second.part_size;
      const uint64_t want = std::min(up->second.part_size, up->second.size - offset);
      if (body.size() != want) return write_answer(fd, 400, {}, "wrong part length");
      // With drop_part the client is told 200 but the part is not kept, so complete later names it
      // in parts_needed. Sending a part again replaces the earlier bytes.
      if (!(fault && fault->kind == Fault::Kind::drop_part)) up->second.parts[link.part] = std::move(body);
      return write_answer(fd, 200, {}, "");
    }
    auto f = s.files.find(link.target);
    if (f == s.files.end()) return write_answer(fd, 404, {}, "");
    // Copied so that the lock can be released before sending; a stalled download would otherwise
    // block every other request.
    std::string bytes = f->second.bytes;
    l.unlock();
    // Changes one byte and keeps the length, so the client can notice it only from the content. An
    // offset past the end changes nothing.
    if (fault && fault->kind == Fault::Kind::damage && fault->bytes < bytes.size()) bytes[fault->bytes] ^= 0x5a;
    uint64_t from = 0;
    bool ranged = false;
    // Only the open form is honoured: "bytes=1000-" is cut to "1000". A range with an end gets the
    // whole file with status 200.
    if (auto range = find_header(req.headers, "range"); range && range->starts_with("bytes=") && range->back() == '-') {
      std::string_view n(*range);
      n.remove_prefix(6);
      n.remove_suffix(1);
      std::from_chars(n.data(), n.data() + n.size(), from);
      ranged = true;
    }
    if (fault && fault->kind == Fault::Kind::ignore_range) ranged = false;
    if (!ranged) from = 0;
    // A client that already holds all 5000 bytes and asks from 5000 gets 416, with the full size
    // in Content-Range.
    if (ranged && from >= bytes.size())
      return write_answer(fd, 416, {{"Content-Range", fmt::format("bytes */{}", bytes.size())}}, "");
    uint64_t shown = from;
    // Starts later than asked and says so: asked from 1000 with a fault of 10 on 5000 bytes, the
    // header reads bytes 1010-4999/5000. The client has to compare it with its request. It answers
    // 206 even when no range was asked for.
    if (fault && fault->kind == Fault::Kind::wrong_offset) {
      shown = std::min<uint64_t>(from + fault->bytes, bytes.size() - 1);
      ranged = true;
    }
    std::string piece = bytes.substr(shown);
    // The extra bytes count in Content-Length, while Content-Range still names the real end of the
    // file.
    if (fault && fault->kind == Fault::Kind::long_body) piece += std::string(fault->bytes, 'x');
    Headers h;
    if (ranged) h.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", shown, bytes.size() - 1, bytes.size()));
    const int status = ranged ? 206 : 200;
    if (fault && fault->kind == Fault::Kind::drop) {
      // The whole length announced, part of it sent, then the connection closed.
      return write_answer(fd, status, h, std::string_view(piece).substr(0, fault->bytes), piece.size());
    }
    // The full length is announced first, so the client keeps waiting through the pause. The min
    // keeps substr from throwing when the fault's count exceeds the piece.
    if (fault && fault->kind == Fault::Kind::stall) {
      write_answer(fd, status, h, std::string_view(piece).substr(0, fault->bytes), piece.size());
      std::this_thread::sleep_for(fault->pause);
      LoopbackHttp::send_all(fd, std::string_view(piece).substr(std::min<size_t>(fault->bytes, piece.size())));
      return;
    }
    return write_answer(fd, status, h, piece);
  }

  // Service requests need a known device token.
  auto auth = find_header(req.headers, "authorization");
  // Storage requests were answered above without this check, because the link itself grants the
  // transfer.
  auto dev = auth && auth->starts_with("Bearer ") ? s.devices.find(auth->substr(7)) : s.devices.end();
  if (dev == s.devices.end()) return write_error(fd, 401, "unauthorized");
  const std::string token = dev->first;
  const std::string account_id = dev->second.account;
  auto& account = s.accounts[account_id];
  // Stays null for an empty body, which the is_object checks below turn into a 400 where input is
  // needed.
  Json in;
  if (!body.empty()) {
    in = Json::parse(body, nullptr, false);
    if (in.is_discarded()) return write_error(fd, 400, "bad_request");
  }

  // Issues a new download link for every entry, so each listing brings fresh links.
  auto storage_entry = [&](const StoredFile& f) {
    return Json{{"id", f.id}, {"size_bytes", f.bytes.size()}, {"url", s.new_link(false, f.id, 0)}};
  };

  switch (ep) {
    // Changes come in sequence order, a page at a time. With changes 1 to 5, after=2 and a page
    // size of 2, the answer holds 3 and 4 with last_seq 5: last_seq is the account's latest
    // number, not the page's.
    case Endpoint::changes: {
      int64_t after = 0;
      if (query.starts_with("after=") && !s.options.ignore_after) after = std::stoll(query.substr(6));
      Json changes = Json::array();
      for (const auto& id : s.file_order) {
        auto f = s.files.find(id);
        if (f == s.files.end() || f->second.account != account_id || f->second.kind != "change" ||
            f->second.seq <= after)
          continue;
        if (changes.size() >= s.options.page_size) break;
        Json e = storage_entry(f->second);
        e["seq"] = f->second.seq;
        e["device_name"] = s.devices[f->second.device_token].name;
        e["this_device"] = f->second.device_token == token;
        changes.push_back(e);
      }
      return write_json(fd, 200, Json{{"changes", changes}, {"last_seq", account.seq}});
    }
    // Names with no stored blob are left out of the answer rather than reported as errors, and a
    // name that is not a string matches nothing.
    case Endpoint::blob_lookup: {
      if (!in.is_object() || !in.contains("names") || !in["names"].is_array())
        return write_error(fd, 400, "bad_request");
      Json blobs = Json::array();
      for (const auto& name : in["names"]) {
        for (const auto& [id, f] : s.files) {
          if (f.account == account_id && f.kind == "blob" && name.is_string() && f.name == name.get<std::string>()) {
            Json e = storage_entry(f);
            e["name"] = f.name;
            blobs.push_back(e);
            break;
          }
        }
      }
      return write_json(fd, 200, Json{{"blobs", blobs}});
    }
    case Endpoint::backup_list: {
      Json backups = Json::array();
      // Walks the order backwards, so the newest backup comes first.
      for (auto it = s.file_order.rbegin(); it != s.file_order.rend(); ++it) {
        auto f = s.files.find(*it);
        if (f == s.files.end() || f->second.account != account_id || f->second.kind != "backup") continue;
        backups.push_back(Json{{"id", f->second.id},
                               {"device_name", s.devices[f->second.device_token].name},
                               {"this_device", f->second.device_token == token},
                               {"created_at", f->second.created_at},
                               {"size_bytes", f->second.bytes.size()}});
      }
      return write_json(fd, 200,
                        Json{{"backups", backups},
                             {"used_bytes", s.used_bytes(account_id)},
                             {"quota_bytes", account.quota},
                             {"max_bytes", account.max_bytes},
                             {"keep", account.keep}});
    }
    case Endpoint::upload_start: {
      // Negative and fractional sizes are not unsigned numbers in the JSON library, so they are
      // refused here too.
      if (!in.is_object() || !in.contains("size_bytes") || !in["size_bytes"].is_number_unsigned())
        return write_error(fd, 400, "bad_request");
      State::Upload up;
      up.account = account_id;
      up.device_token = token;
      up.kind = in.value("kind", std::string("backup"));
      up.name = in.value("name", std::string());
      up.size = in["size_bytes"].get<uint64_t>();
      if (up.kind == "backup") {
        if (!account.backups_available) return write_error(fd, 503, "backups_unavailable");
        if (up.size > account.max_bytes)
          return write_error(fd, 413, "backup_too_large", {{"max_bytes", account.max_bytes}});
        const uint64_t used = s.used_bytes(account_id);
        // Old backups are removed only when an upload completes, so they still count here: with
        // 700 used of 1000, a backup of 400 is refused even if it would push an old one out.
        if (used + up.size > account.quota)
          return write_error(fd, 413, "backup_quota_exceeded", {{"used_bytes", used}, {"quota_bytes", account.quota}});
      }
      if (up.kind == "blob") {
        for (const auto& [id, f] : s.files)
          if (f.account == account_id && f.kind == "blob" && f.name == up.name)
            return write_error(fd, 409, "blob_exists");
      }
      up.part_size = s.options.part_size;
      // Rounds up: 2500 bytes in parts of 1000 give (2500 + 999) / 1000 = 3. A size of zero gives
      // no parts, and complete then stores an empty file.
      up.part_count = static_cast<uint32_t>((up.size + up.part_size - 1) / up.part_size);
      std::string id = "up-" + random_text(16);
      Json links = Json::array();
      for (uint32_t n = 1; n <= up.part_count && links.size() < s.options.initial_links; ++n)
        links.push_back(Json{{"number", n}, {"url", s.new_link(true, id, n)}});
      // Built before up is moved into the map, as it reads the part figures from it.
      Json plan = {{"id", id}, {"part_size", up.part_size}, {"part_count", up.part_count}, {"parts", links}};
      s.uploads[id] = std::move(up);
      return write_json(fd, 200, plan);
    }
    case Endpoint::part_urls: {
      auto up = s.uploads.find(parts[2]);
      if (up == s.uploads.end() || up->second.account != account_id) return write_error(fd, 404, "not_found");
      if (!in.is_object() || !in.contains("parts") || !in["parts"].is_array())
        return write_error(fd, 400, "bad_request");
      Json links = Json::array();
      for (const auto& n : in["parts"]) {
        // Compared as 64 bits before narrowing to 32, so a huge number cannot wrap round to a
        // valid part.
        if (!n.is_number_unsigned() || n.get<uint64_t>() < 1 || n.get<uint64_t>() > up->second.part_count)
          return write_error(fd, 400, "bad_part");
        links.push_back(Json{{"number", n}, {"url", s.new_link(true, parts[2], n.get<uint32_t>())}});
      }
      return write_json(fd, 200, Json{{"parts", links}});
    }
    case Endpoint::complete: {
      auto up = s.uploads.find(parts[2]);
      if (up == s.uploads.end() || up->second.account != account_id) return write_error(fd, 404, "not_found");
      Json missing = Json::array();
      for (uint32_t n = 1; n <= up->second.part_count; ++n)
        if (!up->second.parts.count(n)) missing.push_back(n);
      // The upload stays open, so the client can send the parts named here and complete again.
      if (!missing.empty()) return write_error(fd, 409, "backup_incomplete", {{"parts_needed", missing}});
      StoredFile f;
      f.account = account_id;
      f.device_token = up->second.device_token;
      f.kind = up->second.kind;
      f.name = up->second.name;
      for (auto& [n, bytes] : up->second.parts) f.bytes += bytes;
      // Done once its fields have been copied out, since up is invalid afterwards. Put links left
      // over from this upload now answer 404.
      s.uploads.erase(up);
      std::string id = s.add_file(std::move(f));
      Json done = {{"id", id}};
      if (s.files[id].kind == "change") done["seq"] = s.files[id].seq;
      return write_json(fd, 200, done);
    }
    // The id may name an open upload, which is dropped with its parts, or a stored file. Repeating
    // the request answers 404.
    case Endpoint::withdraw: {
      if (s.uploads.erase(parts[2]) > 0) return write_json(fd, 200, Json::object());
      auto f = s.files.find(parts[2]);
      if (f == s.files.end() || f->second.account != account_id) return write_error(fd, 404, "not_found");
      s.files.erase(f);
      return write_json(fd, 200, Json::object());
    }
    case Endpoint::download_link: {
      auto f = s.files.find(parts[2]);
      if (f == s.files.end() || f->second.account != account_id) return write_error(fd, 404, "not_found");
      Json link = {{"url", s.new_link(false, f->second.id, 0)}, {"size_bytes", f->second.bytes.size()}};
      // Only the announced size is altered; the link still delivers the real bytes, so the client
      // meets a mismatch.
      if (fault && fault->kind == Fault::Kind::announce_size) link["size_bytes"] = fault->bytes;
      return write_json(fd, 200, link);
    }
    default: return write_error(fd, 404, "not_found");
  }
}

}  // namespace quorvel::test
