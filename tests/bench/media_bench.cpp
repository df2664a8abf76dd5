// Streaming one attachment through the media server against decrypting it in memory (not a CTest
// test): the two alternate for a few rounds and the best round of each counts. Both sides hash
// what they get and compare with the stored BLAKE3.
//   qv_media_bench [MiB] [clients]   (default 1024 and 0)
// With clients > 0 that many connections also read random 4 MiB windows at once; run it under
// /usr/bin/time -v for the peak memory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "bench/bench.h"
#include "media/media_server.h"
#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/random.h"
#include "platform/scope_guard.h"
#include "store/data_dir.h"
#include "store/migrations.h"
#include "store/vault.h"
#include "support/temp_dir.h"

using namespace quorvel;
using bench::fail;
using bench::seconds_since;

namespace {

constexpr int kRounds = 3;

// What a connection receives, hashed in whole blocks: BLAKE3 fed the uneven pieces a socket
// hands over runs at a fraction of its speed on whole blocks, which the in-memory side gets.
struct Sink {
  // Between calls `pending` holds fewer than this many bytes: `take` tops it up to exactly 64 KiB
  // and then flushes at once.
  static constexpr size_t kBlockBytes = 64u << 10;
  // Null for the load clients, whose bytes are only counted and then dropped.
  Blake3Hasher* hasher = nullptr;
  uint64_t bytes = 0;
  std::vector<uint8_t> pending;

  // A piece may end a block and begin the next. With 60 KiB pending, a 10 KiB piece gives 4 KiB to
  // complete the block, which is hashed, and its last 6 KiB stay pending for the next call.
  void take(std::span<const uint8_t> data) {
    bytes += data.size();
    if (!hasher) return;
    while (!data.empty()) {
      const size_t n = std::min(data.size(), kBlockBytes - pending.size());
      pending.insert(pending.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
      data = data.subspan(n);
      if (pending.size() == kBlockBytes) flush();
    }
  }
  // Also called once after the last piece: a tail shorter than a block stays in `pending` until
  // then and would be missing from the digest.
  void flush() {
    if (hasher) hasher->update(pending);
    pending.clear();
  }
};

// libcurl takes a return value other than the number of bytes it offered as a write error and
// aborts the transfer, so the full count goes back.
size_t on_body(char* p, size_t size, size_t n, void* ud) {
  static_cast<Sink*>(ud)->take(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p), size * n));
  return size * n;
}

// GET with a Range on a kept-alive handle; answers the status.
long fetch(CURL* curl, const std::string& url, const std::string& range, Sink& sink) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  // Set again on each call because callers pass different sinks over the same handle; the sink
  // only has to live until the transfer returns.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Keeps proxy variables in the environment from sending the loopback request through a proxy.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  // 0 is no HTTP status, so callers can tell a failed transfer from an answer.
  if (curl_easy_perform(curl) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 0;
  const uint64_t size = mib << 20;
  test::TempDir dir;

  {  // the plaintext is written piece by piece: this process never holds it whole
    std::ofstream out(dir / "source.bin", std::ios::binary);
    std::vector<uint8_t> piece(1 << 20);
    // `size` is a whole number of MiB, so the 1 MiB pieces end exactly at it.
    for (uint64_t off = 0; off < size; off += piece.size()) {
      if (!fill_random(piece).ok()) return 1;
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
  }
  std::filesystem::create_directories(dir / data_names::kVault);
  auto sealed = encrypt_into_vault(dir / data_names::kVault, dir / "source.bin");
  if (!sealed.ok()) return fail("seal", sealed.error());
  std::filesystem::remove(dir / "source.bin");

  SecretBytes data_key(32);
  if (!fill_random(data_key.span()).ok()) return 1;
  auto db = open_database((dir / data_names::kDatabase).string(), data_key.span());
  if (!db.ok()) return fail("open database", db.error());
  // The tables must exist before the row below can be inserted.
  if (auto m = migrate_database(*db, data_key.span(), dir / data_names::kBackups, "1.1.2"); !m.ok())
    return fail("migrate", m.error());
  // The row names archive 'a' and session 's', which are not inserted here, so the foreign keys
  // are not enforced.
  if (auto st = set_foreign_keys(*db, false); !st.ok()) return fail("foreign keys", st.error());
  auto wrapped = wrap_file_key(sealed->file_key.span(), data_key.span());
  if (!wrapped.ok()) return fail("wrap", wrapped.error());
  // The id 'big' is the last segment of the URL requested below; size, hash and blob name come
  // from the sealing.
  auto st = db->execute(
      "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
      "created_at, updated_at) VALUES ('big', 'a', 's', 'video', 'big.mp4', 'video/mp4', ?1, ?2, ?3, ?4, 'x', 'x')",
      static_cast<int64_t>(sealed->size), sealed->blake3, sealed->blob, *wrapped);
  if (!st.ok()) return fail("insert", st.error());
  AppInner inner;
  inner.data_dir = dir.path();
  // The store takes over the database handle here, so every statement run directly on `db` has to
  // come before this line. Its key is the one that wrapped the file key.
  inner.unlocked = UnlockedStore{SecretBytes(data_key.span()), std::move(db).value()};
  auto state = AppState::make(std::move(inner));

  // In memory: the same 4 MiB windows straight from the sealed file.
  auto in_memory = [&]() -> Result<double> {
    // Opening the sealed file is part of the measured time, as setting up the connection is on the
    // server side.
    auto t0 = std::chrono::steady_clock::now();
    QV_ASSIGN(BlobReader reader,
              open_blob_file(blob_path(dir / data_names::kVault, sealed->blob), SecretBytes(sealed->file_key)));
    Blake3Hasher hasher;
    for (uint64_t off = 0; off < size; off += kMediaWindowBytes) {
      QV_ASSIGN(std::vector<uint8_t> bytes, read_blob_range(reader, off, kMediaWindowBytes));
      hasher.update(bytes);
    }
    if (hex_encode(hasher.finalize()) != sealed->blake3) return AppError::crypto();
    return seconds_since(t0);
  };

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in `addr` is 0, so the system picks a free one at bind; `getsockname` then writes it
  // back into `addr` for the host string.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::fprintf(stderr, "cannot bind 127.0.0.1:0\n"), 1;
  const std::string host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string token = hex_encode(*random_bytes(32));
  auto server = start_media_server(fd, token, host, state);
  if (!server.ok()) return fail("start server", server.error());
  const std::string url = "http://" + host + "/" + token + "/big";

  // Optional load: clients reading random windows while a timed stream runs.
  std::atomic<bool> stop{false}, streaming{false};
  std::atomic<uint64_t> load_ok{0}, load_busy{0}, load_other{0};
  std::vector<std::thread> load;
  for (int c = 0; c < clients; ++c)
    load.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      // Each client starts from another seed and so walks other offsets, the same ones on every
      // run for a given size. The generator needs a nonzero state, since shifts and xors of zero
      // stay zero.
      uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(c);
      while (!stop.load()) {
        // The load rests outside the timed stream, so the in-memory rounds do not compete with new
        // requests.
        if (!streaming.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        Sink sink;
        // The remainder keeps the start inside the attachment. The range has no end, so the server
        // decides how much it sends.
        long status = fetch(curl, url, std::to_string(x % size) + "-", sink);
        (status == 206 ? load_ok : status == 503 ? load_busy : load_other)++;
      }
      curl_easy_cleanup(curl);
    });

  // The whole attachment streamed window by window on one kept-alive connection.
  struct Stream {
    double seconds = 0;
    double first_byte_s = 0, window_s = 0;  // summed over the windows
    uint64_t windows = 0, busy = 0;
  };
  auto through_server = [&]() -> Result<Stream> {
    Stream out;
    streaming = true;
    // Runs on every way out, errors included, so the load pauses again when the stream ends.
    ScopeGuard quiet([&] { streaming = false; });
    auto t0 = std::chrono::steady_clock::now();
    CURL* curl = curl_easy_init();
    ScopeGuard cleanup([&] { curl_easy_cleanup(curl); });
    Blake3Hasher hasher;
    Sink sink;
    sink.hasher = &hasher;
    // No step in the loop header: the offset moves only by the bytes that arrived, and a 503
    // repeats the same offset.
    for (uint64_t off = 0; off < size;) {
      const uint64_t before = sink.bytes;
      long status = fetch(curl, url, std::to_string(off) + "-", sink);
      if (status == 503) {  // a full pool: ask again
        ++out.busy;
        continue;
      }
      // A 206 without a body would leave `off` where it is and the loop would never end, so it
      // counts as an error.
      if (status != 206 || sink.bytes == before)
        return AppError::io("status " + std::to_string(status) + " at " + std::to_string(off));
      // A first answer of 4 MiB moves `off` from 0 to 4194304, and the next request asks for
      // "4194304-".
      off += sink.bytes - before;
      double start = 0, first_byte = 0, total = 0;
      curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME, &start);
      curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &first_byte);
      curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &total);
      // Both times count from the start of the transfer, so the difference leaves out connecting:
      // 0.1 ms and 0.6 ms give a wait of 0.5 ms.
      out.first_byte_s += first_byte - start;
      out.window_s += total;
      ++out.windows;
    }
    sink.flush();
    if (hex_encode(hasher.finalize()) != sealed->blake3) return AppError::crypto();
    out.seconds = seconds_since(t0);
    return out;
  };

  // Both sides alternate; the best round of each counts.
  double memory_s = 1e300;
  Stream best;
  best.seconds = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    auto m = in_memory();
    if (!m.ok()) return fail("in memory", m.error());
    memory_s = std::min(memory_s, *m);
    auto s = through_server();
    if (!s.ok()) return fail("through server", s.error());
    if (s->busy)
      std::printf("timed stream: %llu answers of 503 asked again\n", static_cast<unsigned long long>(s->busy));
    // The whole struct is kept, so the per-window figures come from the same round as the best
    // time.
    if (s->seconds < best.seconds) best = *s;
  }
  const double server_s = best.seconds;
  // Set before the joins, or the clients would loop forever. A client finishes the request it is
  // in first, and the load counters are final once all have joined.
  stop = true;
  for (auto& t : load) t.join();

  const double mb = static_cast<double>(size) / (1 << 20);
  std::printf("attachment: %llu MiB in 4 MiB windows, best of %d rounds each\n", static_cast<unsigned long long>(mib),
              kRounds);
  std::printf("in memory:      %.3f s  (%.0f MiB/s)\n", memory_s, mb / memory_s);
  std::printf("through server: %.3f s  (%.0f MiB/s)\n", server_s, mb / server_s);
  if (best.windows > 0)
    std::printf("per window: first byte after %.2f ms, whole window %.2f ms\n", 1000 * best.first_byte_s / best.windows,
                1000 * best.window_s / best.windows);
  // Times here, speeds in the next line, so the two are inverse: 2 s through the server against 1
  // s in memory prints 2.00 and then 0.50.
  std::printf("ratio server / in memory: %.2f\n", server_s / memory_s);
  std::printf("server speed / in-memory speed: %.2f\n", memory_s / server_s);
  if (clients > 0)
    std::printf("load: %d clients, %llu windows served, %llu answered 503, %llu other\n", clients,
                static_cast<unsigned long long>(load_ok.load()), static_cast<unsigned long long>(load_busy.load()),
                static_cast<unsigned long long>(load_other.load()));
  return 0;
}
