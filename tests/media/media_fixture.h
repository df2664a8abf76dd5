// A real unlocked store in a temporary data folder with sealed attachments, a media server on a
// loopback socket, and a small libcurl client that keeps every answer header in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "media/attachment_bytes.h"
#include "media/media_server.h"
#include "platform/encoding.h"
#include "platform/random.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/vault.h"
#include "support/temp_dir.h"

namespace quorvel::test {

// Deterministic bytes that differ at every position of interest.
inline std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // A 32-bit seed cannot clear the upper half of the constant, so x never starts at zero, a value
  // these shifts could not leave.
  uint64_t x = 0x9e3779b97f4a7c15ull ^ seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 32);
  }
  return out;
}

// Owns a complete unlocked store: the folder, the data key and the AppState with its open
// database. add() writes a real sealed file plus the row that points to it, and the other methods
// change only rows or the unlocked state. Those that touch the database take the AppState lock
// themselves and need the store still unlocked, so call them before lock() and not while holding
// the guard.
class MediaStore {
 public:
  MediaStore() {
    std::filesystem::create_directories(dir_.path() / data_names::kVault);
    data_key_ = SecretBytes(32);
    for (size_t i = 0; i < 32; ++i) data_key_[i] = static_cast<uint8_t>(0x40 + i);
    auto db = open_database((dir_.path() / data_names::kDatabase).string(), data_key_.span());
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : describe(db.error()));
    auto migrated = migrate_database(*db, data_key_.span(), dir_.path() / data_names::kBackups, "1.1.2");
    EXPECT_TRUE(migrated.ok()) << (migrated.ok() ? "" : describe(migrated.error()));
    // The rows below stand alone: no archive, case or session rows behind them.
    EXPECT_TRUE(set_foreign_keys(*db, false).ok());
    AppInner inner;
    inner.data_dir = dir_.path();
    inner.app_version = "1.1.2";
    // The key is copied, because add() still wraps file keys with data_key_, and the two must
    // match for the files to open; the database is moved, so `db` is spent after this line.
    inner.unlocked = UnlockedStore{SecretBytes(data_key_.span()), std::move(db).value()};
    state_ = AppState::make(std::move(inner));
  }

  const AppStateHandle& state() const { return state_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Seals `plain` as a live attachment `id` with the MIME type of `filename`; answers the blob path.
  std::filesystem::path add(const std::string& id, const std::string& plain, const std::string& filename = "clip.mp4") {
    const auto source = dir_.path() / ("source-" + std::to_string(++sources_));
    {
      // The inner block closes the stream, so the bytes are flushed before encrypt_into_vault
      // reads the file.
      std::ofstream out(source, std::ios::binary);
      out.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    }
    auto sealed = encrypt_into_vault(dir_.path() / data_names::kVault, source);
    EXPECT_TRUE(sealed.ok()) << (sealed.ok() ? "" : describe(sealed.error()));
    std::filesystem::remove(source);
    auto wrapped = wrap_file_key(sealed->file_key.span(), data_key_.span());
    EXPECT_TRUE(wrapped.ok());
    auto guard = state_->lock();
    auto st = guard->unlocked->db.execute(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at, deleted_at) VALUES (?1, 'archive-1', NULL, 'session-1', 'video', ?2, ?3, "
        "?4, ?5, ?6, ?7, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', NULL)",
        id, filename, std::string(kind_and_mime_for(filename).mime), static_cast<int64_t>(sealed->size), sealed->blake3,
        sealed->blob, *wrapped);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : describe(st.error()));
    return blob_path(dir_.path() / data_names::kVault, sealed->blob);
  }

  void remove(const std::string& id) {
    // A soft delete: the row and the sealed file stay, and only deleted_at tells that the
    // attachment is gone. An id with no row passes without notice.
    auto guard = state_->lock();
    ASSERT_TRUE(
        guard->unlocked->db.execute("UPDATE attachment SET deleted_at = '2026-02-01T00:00:00Z' WHERE id = ?1", id)
            .ok());
  }

  // Points attachment `id` at the sealed file (and key) of attachment `other`.
  void point_to(const std::string& id, const std::string& other) {
    // The four columns move together because the wrapped key belongs to the file it was made for,
    // and size and hash describe that file. The filename and MIME type of `id` stay.
    auto guard = state_->lock();
    ASSERT_TRUE(guard->unlocked->db
                    .execute("UPDATE attachment SET (size, blake3, blob, wrapped_key) = (SELECT size, blake3, blob, "
                             "wrapped_key FROM attachment WHERE id = ?2) WHERE id = ?1",
                             id, other)
                    .ok());
  }

  // The temporary guard lives to the end of the statement, so the reset of the key and database
  // happens under the lock.
  void lock() { state_->lock()->unlocked.reset(); }

 private:
  // Declared first and so destroyed last, after state_.
  TempDir dir_;
  SecretBytes data_key_;
  AppStateHandle state_;
  int sources_ = 0;
};

// Flips one ciphertext byte of chunk `index` of a sealed file.
inline void corrupt_chunk(const std::filesystem::path& blob, uint64_t index) {
  std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
  // Chunks count from 0 and have a fixed sealed size, so chunk 2 begins two sealed chunks after
  // the header. The byte changed lies 100 further in, which the chunk must be long enough to hold.
  const auto at = static_cast<std::streamoff>(kBlobHeaderBytes + index * kBlobSealedChunkBytes + 100);
  f.seekg(at);
  char c = 0;
  f.read(&c, 1);
  // XOR with a non-zero value is sure to change the byte; a second call on the same chunk puts it
  // back.
  c = static_cast<char>(c ^ 0x5a);
  // A file stream needs a seek between a read and a write, and the read has moved the position on
  // by one.
  f.seekp(at);
  f.write(&c, 1);
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // The descriptor is tested first, so bind and listen never get a bad one. The backlog of 256
  // exceeds the 200 clients that the load tests start at once.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    ADD_FAILURE() << "cannot bind 127.0.0.1:0";
    return -1;
  }
  return fd;
}

struct RunningServer {
  std::unique_ptr<LocalMediaServer> server;
  std::string token;
  std::string host;  // "127.0.0.1:PORT"
  std::string base() const { return "http://" + host + "/" + token; }
};

inline RunningServer start_server(const AppStateHandle& state, MediaServerOptions options = {}) {
  RunningServer r;
  r.token = hex_encode(*random_bytes(32));
  int fd = bind_loopback();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  r.host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto started = start_media_server(fd, r.token, r.host, state, options);
  EXPECT_TRUE(started.ok()) << (started.ok() ? "" : describe(started.error()));
  if (started) r.server = std::move(started).value();
  return r;
}

struct HttpReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
  long new_connections = 0;  // connections opened for it: 0 when an open one was used again

  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) return v;
    return std::nullopt;
  }
  // The names of the headers, but the server's own (Date, Connection, Content-Length).
  std::vector<std::string> own_header_names() const {
    // Keeps the order, so a comparison also catches headers that change places. The names dropped
    // are matched with exact case.
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (n != "Date" && n != "Connection" && n != "Content-Length") out.push_back(n);
    return out;
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"; "Host:" removes curl's own
  bool http10 = false;
};

// One request on `curl`, whose open connection (if any) is used again.
inline HttpReply http_fetch_on(CURL* curl, const std::string& url, const HttpRequest& req = {}) {
  HttpReply reply;
  // Clears the options of the last request but keeps the connection open; otherwise a HEAD or
  // custom method would carry over.
  curl_easy_reset(curl);
  curl_slist* list = nullptr;
  for (const auto& h : req.headers) list = curl_slist_append(list, h.c_str());
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning fewer bytes than given would make curl abort.
  auto on_body = +[](char* p, size_t size, size_t n, void* ud) {
    static_cast<HttpReply*>(ud)->body.append(p, size * n);
    return size * n;
  };
  auto on_header = +[](char* p, size_t size, size_t n, void* ud) {
    std::string line(p, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The status line and the closing blank line have no colon and are left out.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      static_cast<HttpReply*>(ud)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
  };
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy set in the environment from taking the loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (req.http10) curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (req.method == "HEAD") {
    // Sending HEAD as a custom method would leave curl waiting for a body that never comes.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    // The method goes out as written, so "get" reaches the server in lower case.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &reply.new_connections);
  curl_slist_free_all(list);
  return reply;
}

// One request on a connection of its own.
inline HttpReply http_fetch(const std::string& url, const HttpRequest& req = {}) {
  CURL* curl = curl_easy_init();
  if (!curl) {
    HttpReply reply;
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  HttpReply reply = http_fetch_on(curl, url, req);
  curl_easy_cleanup(curl);
  return reply;
}

inline const std::vector<std::string> kFixedHeaderNames = {"Cache-Control", "X-Content-Type-Options",
                                                           "Access-Control-Allow-Origin",
                                                           "Access-Control-Expose-Headers"};

}  // namespace quorvel::test
