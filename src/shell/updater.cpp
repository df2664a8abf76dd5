/*
 * Finds a newer release, fetches it and replaces the installed program once the signature
 * verifies. The caller carries the data between the steps: check() gives an UpdateRelease,
 * download() fetches its url into memory, and install() verifies those bytes before it creates a
 * file. download() itself checks no signature. HTTP requests go through perform(), which streams
 * the body into a Sink. An Updater holds only its settings, so nothing is remembered between
 * calls.
 */
#include "shell/updater.h"

#include <charconv>

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace quorvel {
namespace {

// Empty lines at the end are dropped but inner ones stay, since callers address lines by index.
// "a\r\nb\n" splits into "a", "b" and "", and gives two lines.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Result<std::string> b64_text(std::string_view b64) {
  auto raw = base64_decode(b64);
  if (!raw) return AppError::crypto();
  return std::string(raw->begin(), raw->end());
}

struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

// Borrowed targets of one transfer; they must outlive perform(). Either text or bytes is set, and
// total keeps the content length once it is known.
struct Sink {
  std::string* text = nullptr;
  std::vector<uint8_t>* bytes = nullptr;
  const ProgressFn* progress = nullptr;
  std::optional<uint64_t> total;
  CURL* h = nullptr;
};

size_t on_data(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->text) s->text->append(p, len);
  if (s->bytes) s->bytes->insert(s->bytes->end(), p, p + len);
  if (s->progress && *s->progress) {
    // curl reports -1 when the server sent no length; total then stays empty and is asked for
    // again with the next chunk.
    if (!s->total) {
      curl_off_t cl = -1;
      if (curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0)
        s->total = uint64_t(cl);
    }
    (*s->progress)(len, s->total);
  }
  // curl takes any other count as a write error and aborts the transfer.
  return len;
}

// Success means only that an HTTP exchange completed: a 404 comes back as a status, and callers
// must check it.
Result<long> perform(const std::string& url, Sink& sink, const std::string& agent) {
  CurlHandle c;
  if (!c.h) return AppError::network("curl init");
  sink.h = c.h;
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 5L);
  // Applies to redirects only. A request that began as loopback http can still be redirected to
  // https, but not to plain http.
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, 15L);
  // A transfer below 1 byte per second for 90 seconds is given up. There is no limit on the total
  // time, so a slow but steady download can finish.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, 90L);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return AppError::network(curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// "v1.2.10-rc1" gives {1, 2, 10}. A piece that doesn't start with a digit or overflows leaves n at
// 0, so "1.x.3" gives {1, 0, 3}; "2b" counts as 2.
std::vector<uint64_t> version_parts(std::string_view v) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::vector<uint64_t> parts;
  while (!v.empty()) {
    size_t dot = v.find('.');
    auto piece = v.substr(0, dot);
    uint64_t n = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), n);
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view pubkey_base64) {
  QV_ASSIGN(auto text, b64_text(pubkey_base64));
  auto lines = split_lines(text);
  // The key is the second line after a comment, or the only line when there is no comment.
  std::string key_line = lines.size() >= 2 ? lines[1] : (lines.size() == 1 ? lines[0] : "");
  auto raw = base64_decode(key_line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return AppError::crypto();
  MinisignPublicKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.key.begin());
  return k;
}

Status verify_minisign(std::span<const uint8_t> data, std::string_view signature_base64, const MinisignPublicKey& key) {
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return AppError::crypto();
  QV_ASSIGN(auto text, b64_text(signature_base64));
  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: ")) return AppError::crypto();
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return AppError::crypto();
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) return AppError::crypto();
  const uint8_t* s = sig->data() + 10;
  bool prehashed;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') prehashed = false;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') prehashed = true;
  else return AppError::crypto();
  int rc;
  if (prehashed) {
    // The full 64-byte hash is required: libsodium's default length of 32 gives a different hash,
    // and no signature would verify.
    uint8_t h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(s, h, sizeof h, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(s, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return AppError::crypto();
  std::string trusted = lines[2].substr(std::string_view("trusted comment: ").size());
  // The signed message is the 64 raw signature bytes followed by the comment text without its
  // prefix. The algorithm and key id are not part of it.
  std::vector<uint8_t> gmsg(s, s + crypto_sign_BYTES);
  gmsg.insert(gmsg.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), gmsg.data(), gmsg.size(), key.key.data()) != 0)
    return AppError::crypto();
  return ok_status();
}

bool version_is_newer(std::string_view candidate, std::string_view current) {
  auto a = version_parts(candidate), b = version_parts(current);
  size_t n = std::max(a.size(), b.size());
  // Vectors compare element by element and a longer one wins a tie, so without padding "1.2.0"
  // would count as newer than "1.2".
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

Result<UpdateRelease> parse_release_manifest(std::string_view json_text, std::string_view platform_key) {
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return AppError::serialization("update manifest is not a JSON object");
  // A missing field and one of the wrong type both read as empty. The tests at the end refuse that
  // for version, url and signature; notes and pub_date may stay empty.
  auto str = [](const nlohmann::json& o, const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  UpdateRelease r;
  r.version = str(j, "version");
  r.notes = str(j, "notes");
  r.pub_date = str(j, "pub_date");
  // Once "platforms" is an object, the top-level url is ignored: a platform it lacks ends as
  // not_found, with no fallback.
  if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
    if (auto e = p->find(std::string(platform_key)); e != p->end() && e->is_object()) {
      r.url = str(*e, "url");
      r.signature = str(*e, "signature");
    }
  } else {
    r.url = str(j, "url");
    r.signature = str(j, "signature");
  }
  if (r.version.empty()) return AppError::serialization("update manifest has no version");
  if (r.url.empty() || r.signature.empty())
    return AppError::not_found("update for platform " + std::string(platform_key));
  return r;
}

bool Updater::url_allowed(std::string_view url) const {
  if (url.starts_with("https://")) return true;
  return s_.allow_loopback_http && url.starts_with("http://127.0.0.1:");
}

Result<std::string> Updater::fetch_text(const std::string& url) const {
  std::string body;
  Sink sink;
  sink.text = &body;
  QV_ASSIGN(long status, perform(url, sink, "Quorvel/" + s_.current_version));
  // The empty string stands for "no update", and check() reads it so; a 200 with an empty body has
  // the same effect.
  if (status == 204) return std::string();
  if (status != 200) return AppError::server("update endpoint answered " + std::to_string(status));
  return body;
}

// Endpoints are tried in order, and only a refused URL or a failed fetch moves on to the next. The
// first one that answers decides: a bad manifest there fails the whole check. When none answers,
// the last error is returned.
Result<std::optional<UpdateRelease>> Updater::check() const {
  std::optional<AppError> last;
  for (const auto& ep : s_.endpoints) {
    if (!url_allowed(ep)) {
      last = AppError::validation("update endpoint must use https");
      continue;
    }
    auto text = fetch_text(ep);
    if (!text) {
      last = text.error();
      continue;
    }
    if (text->empty()) return std::optional<UpdateRelease>();
    QV_ASSIGN(auto rel, parse_release_manifest(*text, s_.platform_key));
    if (!version_is_newer(rel.version, s_.current_version)) return std::optional<UpdateRelease>();
    return std::optional<UpdateRelease>(std::move(rel));
  }
  if (last) return *last;
  return AppError::validation("no update endpoint");
}

Result<std::vector<uint8_t>> Updater::download(const UpdateRelease& r, const ProgressFn& progress) const {
  // This URL comes from the manifest, not from the settings, so it needs its own test.
  if (!url_allowed(r.url)) return AppError::validation("update download must use https");
  std::vector<uint8_t> bytes;
  Sink sink;
  sink.bytes = &bytes;
  sink.progress = &progress;
  QV_ASSIGN(long status, perform(r.url, sink, "Quorvel/" + s_.current_version));
  if (status != 200) return AppError::server("update download answered " + std::to_string(status));
  return bytes;
}

Status Updater::install(const UpdateRelease& r, std::span<const uint8_t> bytes) const {
  QV_ASSIGN(auto key, parse_minisign_public_key(s_.pubkey));
  QV_TRY(verify_minisign(bytes, r.signature, key));
  if (s_.install_target.empty()) return AppError::io("no install target");
  const fs::path tmp = temp_sibling(s_.install_target, "update-part");
  // A new file made here: a link or file planted at the temporary name is replaced, never
  // written through. The new program is executable before it takes the target's name.
  auto write_and_rename = [&]() -> Status {
    QV_ASSIGN(UniqueFd fd, create_new_file(tmp));
    QV_TRY(write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), tmp));
    if (::fchmod(fd.get(), 0755) != 0) return AppError::io_errno("chmod " + tmp.string(), errno);
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete program.
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) return AppError::io_errno("sync " + tmp.string(), errno);
    }
    // release() gives up ownership first, so the descriptor isn't closed twice. The result matters
    // because some file systems report a failed write only at close.
    if (::close(fd.release()) != 0) return AppError::io_errno("close " + tmp.string(), errno);
    return rename_into_place(tmp, s_.install_target);
  };
  Status installed = write_and_rename();
  // Every failure inside the lambda ends here, so a partial file doesn't stay behind. If none was
  // created, the unlink fails and its result is ignored.
  if (!installed) ::unlink(tmp.c_str());
  return installed;
}

}  // namespace quorvel
