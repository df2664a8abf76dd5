// The encrypted database engine against plain SQLite on one workload: bulk inserts in
// transactions, indexed look-ups and a full scan on a fresh connection. Both engines run the same
// workload with the same connection settings, in two configurations:
//   small cache  inserts with SQLite's default cache, look-ups and the scan with 100 pages, so that
//                nearly every page read is a read (and a decryption) from the file;
//   app default  the page cache the application's connections get (kDbCacheSize).
// Each configuration runs `reps` times, plain and encrypted alternating; the best time of each
// phase counts. Prints the phases, the per-phase ratios and the overall ratio.
// Then the cost of one page read cold: a full scan on a fresh connection, where every page comes
// from the file (the operating system's page cache), per page read (all of it, and encrypted minus
// plain), beside
// the raw primitives on one 4 KiB page in a loop (HMAC-SHA512 over the page's ciphertext, IV and
// page number, and AES-256-CBC decryption of its 4,016 bytes, with contexts set up once).
//
//   qv_db_codec_bench [folder] [--reps N] [--small]     (--small: a tenth of the rows, for profilers)
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench.h"
#include "platform/db_codec.h"

namespace {

using quorvel::bench::seconds_since;

using Clock = std::chrono::steady_clock;

constexpr const char* kKeyPragma =
    "PRAGMA key = \"x'2b7e151628aed2a6abf7158809cf4f3c762e7151628aed2a6abf7158809cf4f3'\"";

struct Phases {
  double insert = 0, lookup = 0, scan = 0;
  double total() const { return insert + lookup + scan; }
  void keep_best(const Phases& o) {
    insert = std::min(insert, o.insert);
    lookup = std::min(lookup, o.lookup);
    scan = std::min(scan, o.scan);
  }
};

struct Config {
  const char* name;
  int insert_cache;  // PRAGMA cache_size while inserting (0: SQLite's default)
  int read_cache;    // PRAGMA cache_size for the look-ups and the scan
};

struct Workload {
  int batches = 200, per_batch = 1000, lookups = 100000;
};

bool run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* open(const std::string& path, bool encrypted, int cache_size, int flags) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, flags, encrypted ? nullptr : "unix");
  if (encrypted) run(db, kKeyPragma);
  run(db, "PRAGMA temp_store = MEMORY");
  if (cache_size != 0) run(db, "PRAGMA cache_size = " + std::to_string(cache_size));
  return db;
}

Phases workload(const std::string& path, bool encrypted, const Config& cfg, const Workload& w) {
  std::filesystem::remove(path);
  sqlite3* db = open(path, encrypted, cfg.insert_cache, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  run(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT NOT NULL, body TEXT NOT NULL)");
  run(db, "CREATE INDEX item_code ON item(code)");
  Phases p;
  auto t = Clock::now();
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO item(code, body) VALUES (?1, ?2)", -1, &ins, nullptr);
  std::string body(120, 'b');
  for (int b = 0; b < w.batches; ++b) {
    run(db, "BEGIN");
    for (int i = 0; i < w.per_batch; ++i) {
      std::string code = "c" + std::to_string((b * w.per_batch + i) * 7919 % 1000003);
      sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, body.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    run(db, "COMMIT");
  }
  sqlite3_finalize(ins);
  p.insert = seconds_since(t);
  sqlite3_close(db);

  // Look-ups and the scan on a fresh connection: its cache starts cold.
  db = open(path, encrypted, cfg.read_cache, SQLITE_OPEN_READWRITE);
  t = Clock::now();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM item WHERE code = ?1", -1, &q, nullptr);
  long found = 0;
  const long rows = static_cast<long>(w.batches) * w.per_batch;
  for (int i = 0; i < w.lookups; ++i) {
    std::string code = "c" + std::to_string(static_cast<long>(i) * 104729 % rows * 7919 % 1000003);
    sqlite3_bind_text(q, 1, code.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) ++found;
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  p.lookup = seconds_since(t);

  t = Clock::now();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT sum(length(body)) FROM item", -1, &s, nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  p.scan = seconds_since(t);
  sqlite3_close(db);
  if (found != w.lookups) std::printf("warning: %ld look-ups found, %d expected\n", found, w.lookups);
  return p;
}

// A full scan on a fresh connection: seconds and pages read from the file.
struct ColdScan {
  double seconds = 0;
  int pages = 0;
};

ColdScan cold_scan(const std::string& path, bool encrypted) {
  sqlite3* db = open(path, encrypted, 100, SQLITE_OPEN_READONLY);
  ColdScan c;
  auto t = Clock::now();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT sum(length(body)) FROM item", -1, &s, nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  c.seconds = seconds_since(t);
  int hit = 0, miss = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &miss, &hit, 0);
  c.pages = miss;
  sqlite3_close(db);
  return c;
}

// Seconds per page of the raw primitives: what the codec must do for every page it reads.
double raw_page_seconds() {
  constexpr int kPages = 20000, kUsable = quorvel::kDbPageSize - quorvel::kDbReservedBytes;
  uint8_t key[32], page[quorvel::kDbPageSize], out[quorvel::kDbPageSize], mac[64];
  for (int i = 0; i < quorvel::kDbPageSize; ++i) page[i] = static_cast<uint8_t>(i * 31);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(dec, EVP_aes_256_cbc(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(dec, 0);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* mctx = EVP_MAC_CTX_new(hmac);
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(mctx, key, 32, params);
  auto t = Clock::now();
  for (int p = 0; p < kPages; ++p) {
    const uint8_t le[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), 0, 0};
    size_t len = 0;
    EVP_MAC_init(mctx, nullptr, 0, nullptr);
    EVP_MAC_update(mctx, page, kUsable + 16);
    EVP_MAC_update(mctx, le, 4);
    EVP_MAC_final(mctx, mac, &len, sizeof mac);
    int n = 0;
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, page + kUsable);
    EVP_DecryptUpdate(dec, out, &n, page, kUsable);
    page[0] ^= mac[0] ^ out[0];  // keeps the loop's results in use
  }
  const double s = seconds_since(t) / kPages;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(hmac);
  EVP_CIPHER_CTX_free(dec);
  return s;
}

void report(const Config& cfg, const Phases& plain, const Phases& enc) {
  std::printf("\n%s (look-up and scan cache_size = %d)\n", cfg.name, cfg.read_cache);
  std::printf("  %-8s %10s %10s %8s\n", "phase", "plain s", "ours s", "ratio");
  auto line = [](const char* n, double a, double b) { std::printf("  %-8s %10.3f %10.3f %8.3f\n", n, a, b, b / a); };
  line("insert", plain.insert, enc.insert);
  line("lookup", plain.lookup, enc.lookup);
  line("scan", plain.scan, enc.scan);
  line("total", plain.total(), enc.total());
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::ensure_db_codec_registered();
  std::string dir = std::filesystem::temp_directory_path().string();
  int reps = 3;
  Workload w;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--small") == 0) {
      w.batches /= 10;
      w.lookups /= 10;
    } else {
      dir = argv[i];
    }
  }
  const std::string plain_path = dir + "/qv-bench-plain.db", enc_path = dir + "/qv-bench-enc.db";
  const Config configs[] = {{"small cache", 0, 100}, {"app default", quorvel::kDbCacheSize, quorvel::kDbCacheSize}};
  std::printf("%d rows, %d look-ups, best of %d\n", w.batches * w.per_batch, w.lookups, reps);
  for (const Config& cfg : configs) {
    Phases plain = workload(plain_path, false, cfg, w), enc = workload(enc_path, true, cfg, w);
    for (int r = 1; r < reps; ++r) {
      plain.keep_best(workload(plain_path, false, cfg, w));
      enc.keep_best(workload(enc_path, true, cfg, w));
    }
    report(cfg, plain, enc);
  }

  // The files of the last run are still there: the cold reads, best of `reps` alternating.
  ColdScan plain_cold{1e300, 0}, enc_cold{1e300, 0};
  for (int r = 0; r < std::max(reps, 5); ++r) {
    ColdScan p = cold_scan(plain_path, false), e = cold_scan(enc_path, true);
    if (p.seconds < plain_cold.seconds) plain_cold = p;
    if (e.seconds < enc_cold.seconds) enc_cold = e;
  }
  double raw = 1e300;
  for (int r = 0; r < 5; ++r) raw = std::min(raw, raw_page_seconds());
  const double enc_page = enc_cold.seconds / enc_cold.pages, plain_page = plain_cold.seconds / plain_cold.pages;
  const double codec_page = enc_page - plain_page;
  std::printf("\ncold read (full scan on a fresh connection, %d pages read encrypted, %d plain)\n", enc_cold.pages,
              plain_cold.pages);
  std::printf("  per page: encrypted %.2f us, plain %.2f us, codec (the difference) %.2f us\n", enc_page * 1e6,
              plain_page * 1e6, codec_page * 1e6);
  std::printf("  raw HMAC-SHA512 + AES-256-CBC on one 4 KiB page: %.2f us\n", raw * 1e6);
  std::printf("  engine per page read cold / raw primitives: %.2f\n", enc_page / raw);
  std::printf("  codec per page (encrypted minus plain) / raw primitives: %.2f\n", codec_page / raw);
  for (const std::string& f : {plain_path, enc_path}) {
    std::filesystem::remove(f);
    std::filesystem::remove(f + "-journal");
  }
  return 0;
}
