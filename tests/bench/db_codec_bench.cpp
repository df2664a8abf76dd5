// The encrypted database engine against plain SQLite on one workload: bulk inserts in
// transactions, indexed look-ups and a full scan. Prints each phase and the ratio of the two.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/db_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Phases {
  double insert = 0, lookup = 0, scan = 0;
  double total() const { return insert + lookup + scan; }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

Phases workload(const std::string& path, bool encrypted) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, encrypted ? nullptr : "unix");
  if (encrypted) run(db, "PRAGMA key = \"x'2b7e151628aed2a6abf7158809cf4f3c762e7151628aed2a6abf7158809cf4f3'\"");
  run(db, "PRAGMA temp_store = MEMORY");
  run(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, code TEXT NOT NULL, body TEXT NOT NULL)");
  run(db, "CREATE INDEX item_code ON item(code)");
  Phases p;
  constexpr int kBatches = 200, kPerBatch = 1000, kLookups = 100000;
  auto t = Clock::now();
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO item(code, body) VALUES (?1, ?2)", -1, &ins, nullptr);
  std::string body(120, 'b');
  for (int b = 0; b < kBatches; ++b) {
    run(db, "BEGIN");
    for (int i = 0; i < kPerBatch; ++i) {
      std::string code = "c" + std::to_string((b * kPerBatch + i) * 7919 % 1000003);
      sqlite3_bind_text(ins, 1, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, body.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    run(db, "COMMIT");
  }
  sqlite3_finalize(ins);
  p.insert = seconds_since(t);

  // Look-ups and the scan on a fresh connection with a small cache, so that pages are read
  // (and decrypted) from the file rather than served from a warm cache.
  sqlite3_close(db);
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, encrypted ? nullptr : "unix");
  if (encrypted) run(db, "PRAGMA key = \"x'2b7e151628aed2a6abf7158809cf4f3c762e7151628aed2a6abf7158809cf4f3'\"");
  run(db, "PRAGMA cache_size = 100");
  t = Clock::now();
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM item WHERE code = ?1", -1, &q, nullptr);
  long found = 0;
  for (int i = 0; i < kLookups; ++i) {
    std::string code = "c" + std::to_string(static_cast<long>(i) * 104729 % (kBatches * kPerBatch) * 7919 % 1000003);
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
  if (found != kLookups) std::printf("warning: %ld look-ups found, %d expected\n", found, kLookups);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::ensure_db_codec_registered();
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  Phases plain = workload(dir + "/qv-bench-plain.db", false);
  Phases enc = workload(dir + "/qv-bench-enc.db", true);
  std::printf("%-8s %10s %10s %8s\n", "phase", "plain s", "ours s", "ratio");
  auto line = [](const char* n, double a, double b) { std::printf("%-8s %10.3f %10.3f %8.3f\n", n, a, b, b / a); };
  line("insert", plain.insert, enc.insert);
  line("lookup", plain.lookup, enc.lookup);
  line("scan", plain.scan, enc.scan);
  line("total", plain.total(), enc.total());
  for (const char* f : {"/qv-bench-plain.db", "/qv-bench-enc.db"}) std::filesystem::remove(dir + f);
  return 0;
}
