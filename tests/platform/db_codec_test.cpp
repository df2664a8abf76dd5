// The page codec through SQLite's own API: file layout (checked by an independent reader), keys
// that do not fit, and no plaintext in any file of the folder, during a transaction and after a crash.
#include "platform/db_codec.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

const std::string kHexKey = "2b7e151628aed2a6abf7158809cf4f3c762e7151628aed2a6abf7158809cf4f3";
const std::string kOtherHexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kMarker = "QV-MARKER-c41d9e";

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

Db open_raw(const fs::path& path) {
  ensure_db_codec_registered();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  return Db(db);
}

int exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

Db open_keyed(const fs::path& path, const std::string& hex = kHexKey) {
  Db db = open_raw(path);
  EXPECT_EQ(exec(db.get(), "PRAGMA key = \"x'" + hex + "'\""), SQLITE_OK);
  return db;
}

// The result code of the first read of the schema.
int probe(sqlite3* db) {
  int rc = exec(db, "SELECT count(*) FROM sqlite_master");
  return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db);
}

int64_t query_int(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    v = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return v;
}

// Rows of `n` labels carrying the marker, big enough to fill many pages.
void fill(sqlite3* db, int n) {
  ASSERT_EQ(exec(db, "CREATE TABLE IF NOT EXISTS note(id INTEGER PRIMARY KEY, body TEXT)"), SQLITE_OK);
  ASSERT_EQ(exec(db, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
                         ") INSERT INTO note(body) SELECT '" + kMarker + "' || i || printf('%.200c', 'x') FROM c"),
            SQLITE_OK);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files of the folder whose bytes contain the marker.
std::vector<std::string> files_with_marker(const fs::path& dir) {
  std::vector<std::string> hits;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file() && read_all(e.path()).find(kMarker) != std::string::npos) {
      hits.push_back(e.path().filename().string());
    }
  }
  return hits;
}

test::CommandOutput python_check(const fs::path& file, const std::string& hex, const std::string& sql) {
  return test::run_command("python3 " +
                           test::shell_quote(std::string(QV_SOURCE_DIR) + "/tests/interop/sqlcipher_check.py") + " " +
                           test::shell_quote(file.string()) + " " + hex + " " + test::shell_quote(sql) + " 2>&1");
}

TEST(DbCodec, IndependentReaderAuthenticatesEveryPage) {
  test::TempDir dir;
  const fs::path file = dir / "a.db";
  {
    Db db = open_keyed(file);
    fill(db.get(), 300);
    ASSERT_EQ(exec(db.get(), "PRAGMA user_version = 5"), SQLITE_OK);
  }
  auto first = python_check(file, kHexKey, "SELECT count(*) FROM note");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("\"reserve\": 80"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("\"quick_check\": \"ok\", \"user_version\": 5, \"results\": [300]"), std::string::npos)
      << first.out;
  {
    Db db = open_keyed(file);
    ASSERT_EQ(exec(db.get(), "DELETE FROM note WHERE id % 3 = 0; UPDATE note SET body = 'changed' WHERE id < 50"),
              SQLITE_OK);
  }
  auto second = python_check(file, kHexKey, "SELECT count(*) FROM note WHERE body = 'changed'");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("\"results\": [33]"), std::string::npos) << second.out;
  EXPECT_EQ(python_check(file, kOtherHexKey, "SELECT 1").status == 0, false);
  EXPECT_TRUE(files_with_marker(dir.path()).empty());
}

TEST(DbCodec, FilesThatTheKeyDoesNotOpenAreNotADatabase) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Case cases[] = {
      {"other key",
       [](const fs::path& p) {
         Db db = open_keyed(p, kOtherHexKey);
         exec(db.get(), "CREATE TABLE t(x)");
       }},
      {"plain SQLite",
       [](const fs::path& p) {
         sqlite3* db = nullptr;
         sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
         exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
         sqlite3_close(db);
       }},
      {"random bytes",
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         for (int i = 0; i < 3 * 4096; ++i) out.put(static_cast<char>((i * 7919 + 13) % 251));
       }},
      {"short random bytes",
       [](const fs::path& p) {
         std::ofstream out(p, std::ios::binary);
         out << "not a database at all, only some text";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir / "x.db";
    c.make(file);
    auto before = read_all(file);
    {
      Db db = open_keyed(file);
      EXPECT_EQ(probe(db.get()) & 0xff, SQLITE_NOTADB);
    }
    EXPECT_EQ(read_all(file), before);
  }
}

TEST(DbCodec, OnlyRawKeysAreAccepted) {
  test::TempDir dir;
  Db db = open_raw(dir / "k.db");
  for (const char* key :
       {"'passphrase'", "\"x'0011'\"", "\"x'zz7e151628aed2a6abf7158809cf4f3c762e7151628aed2a6abf7158809cf4f3'\""}) {
    SCOPED_TRACE(key);
    EXPECT_NE(exec(db.get(), std::string("PRAGMA key = ") + key), SQLITE_OK);
  }
  EXPECT_NE(exec(db.get(), "PRAGMA rekey = \"x'" + kOtherHexKey + "'\""), SQLITE_OK);
}

TEST(DbCodec, MemoryMappingAndWalDoNotBypassTheCodec) {
  test::TempDir dir;
  const fs::path file = dir / "m.db";
  {
    Db db = open_keyed(file);
    ASSERT_EQ(exec(db.get(), "PRAGMA mmap_size = 1048576"), SQLITE_OK);
    fill(db.get(), 200);
    EXPECT_NE(exec(db.get(), "PRAGMA journal_mode = WAL"), SQLITE_OK);
    EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM note"), 200);
  }
  EXPECT_TRUE(files_with_marker(dir.path()).empty());
  EXPECT_EQ(python_check(file, kHexKey, "SELECT 1").status, 0);
}

// The marker is committed, then rewritten inside a transaction whose page cache is small, so that
// the old pages go to the journal and changed pages to the database file before the commit.
void rewrite_in_transaction(sqlite3* db) {
  ASSERT_EQ(exec(db, "PRAGMA cache_size = 5"), SQLITE_OK);
  ASSERT_EQ(exec(db, "BEGIN"), SQLITE_OK);
  ASSERT_EQ(exec(db, "UPDATE note SET body = '" + kMarker + "-new' || id"), SQLITE_OK);
  ASSERT_EQ(exec(db, "INSERT INTO note(body) SELECT body FROM note"), SQLITE_OK);
}

TEST(DbCodec, JournalOfAnOpenTransactionHoldsNoPlaintext) {
  test::TempDir dir;
  const fs::path file = dir / "j.db";
  Db db = open_keyed(file);
  fill(db.get(), 400);
  rewrite_in_transaction(db.get());
  ASSERT_TRUE(fs::exists(dir / "j.db-journal"));
  EXPECT_GT(fs::file_size(dir / "j.db-journal"), 10u * 4096);
  EXPECT_TRUE(files_with_marker(dir.path()).empty());
  ASSERT_EQ(exec(db.get(), "ROLLBACK"), SQLITE_OK);
  EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM note"), 400);
}

TEST(DbCodec, HotJournalOfACrashIsRolledBack) {
  test::TempDir dir;
  const fs::path file = dir / "c.db";
  {
    Db db = open_keyed(file);
    fill(db.get(), 400);
  }
  const std::string committed = read_all(file);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Db db = open_keyed(file);
    rewrite_in_transaction(db.get());
    _exit(0);  // no commit, no close: the journal stays hot
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(dir / "c.db-journal"));
  EXPECT_NE(read_all(file), committed);  // pages were written before the crash
  EXPECT_TRUE(files_with_marker(dir.path()).empty());

  Db db = open_keyed(file);
  EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM note"), 400);
  EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM note WHERE body LIKE '%-new%'"), 0);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  db.reset();
  EXPECT_FALSE(fs::exists(dir / "c.db-journal"));
  EXPECT_TRUE(files_with_marker(dir.path()).empty());
  EXPECT_EQ(python_check(file, kHexKey, "SELECT count(*) FROM note").status, 0);
}

// The 16-byte IV of each page of the file, in page order.
std::vector<std::string> page_ivs(const fs::path& file) {
  const std::string bytes = read_all(file);
  std::vector<std::string> ivs;
  for (size_t off = 0; off + kDbPageSize <= bytes.size(); off += kDbPageSize) {
    ivs.push_back(bytes.substr(off + kDbPageSize - kDbReservedBytes, 16));
  }
  return ivs;
}

TEST(DbCodec, AConnectionSeesWhatAnotherWrote) {
  // Each read transaction checks the change counter in page 1; a page 1 rewritten by another
  // connection is decrypted again, not answered from what this connection saw before.
  test::TempDir dir;
  const fs::path file = dir / "two.db";
  Db a = open_keyed(file);
  fill(a.get(), 50);
  Db b = open_keyed(file);
  EXPECT_EQ(query_int(b.get(), "SELECT count(*) FROM note"), 50);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(exec(a.get(), "INSERT INTO note(body) VALUES ('a')"), SQLITE_OK);
    EXPECT_EQ(query_int(b.get(), "SELECT count(*) FROM note"), 50 + 2 * round - 1);
    ASSERT_EQ(exec(b.get(), "INSERT INTO note(body) VALUES ('b')"), SQLITE_OK);
    EXPECT_EQ(query_int(a.get(), "SELECT count(*) FROM note"), 50 + 2 * round);
  }
  EXPECT_EQ(query_int(a.get(), "SELECT count(*) FROM note WHERE body = 'b'"), 3);
  b.reset();
  a.reset();
  EXPECT_EQ(python_check(file, kHexKey, "SELECT count(*) FROM note").status, 0);
}

TEST(DbCodec, EveryWriteGetsAFreshIv) {
  test::TempDir dir;
  const fs::path file = dir / "iv.db";
  Db db = open_keyed(file);
  ASSERT_EQ(exec(db.get(), "PRAGMA synchronous = OFF"), SQLITE_OK);
  fill(db.get(), 300);
  std::vector<std::string> seen = page_ivs(file);
  for (int round = 0; round < 150; ++round) {  // 300 page writes: more than one pool of IVs holds
    ASSERT_EQ(exec(db.get(), "UPDATE note SET body = body || 'x' WHERE id = " + std::to_string(round + 1)), SQLITE_OK);
    std::vector<std::string> now = page_ivs(file);
    seen.insert(seen.end(), now.begin(), now.end());
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  // Pages not written in a round keep their IV; each page write brought one never seen before.
  EXPECT_GT(seen.size(), 300u);

  // A child process writing through the connection it inherited does not draw the IVs that the
  // parent draws next.
  const std::string before_child = page_ivs(file)[0];
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(exec(db.get(), "UPDATE note SET body = 'child' WHERE id = 1") == SQLITE_OK ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string by_child = page_ivs(file)[0];
  EXPECT_NE(by_child, before_child);
  ASSERT_EQ(exec(db.get(), "UPDATE note SET body = 'parent' WHERE id = 2"), SQLITE_OK);
  EXPECT_NE(page_ivs(file)[0], by_child);
  EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM note WHERE body IN ('child', 'parent')"), 2);
}

// The pages of a file, page 1 left out.
std::vector<std::string> pages_after_first(const fs::path& file) {
  const std::string bytes = read_all(file);
  std::vector<std::string> pages;
  for (size_t off = kDbPageSize; off + kDbPageSize <= bytes.size(); off += kDbPageSize) {
    pages.push_back(bytes.substr(off, kDbPageSize));
  }
  return pages;
}

// A copy linked to its source takes the source's stored pages where it writes their content (a
// page rewritten in the source mid-copy included) and encrypts afresh what the source does not hold.
TEST(DbCodec, ALinkedCopyWritesTheSourcesStoredPagesItHolds) {
  test::TempDir dir;
  const fs::path from = dir / "from.db", to = dir / "to.db";
  Db src = open_keyed(from);
  fill(src.get(), 2000);
  {
    Db other_key = open_keyed(dir / "k.db", kOtherHexKey);
    EXPECT_FALSE(link_copy_source(other_key.get(), src.get()));
    Db has_content = open_keyed(dir / "c.db");
    fill(has_content.get(), 1);
    EXPECT_FALSE(link_copy_source(has_content.get(), src.get()));
  }
  Db dst = open_keyed(to);
  ASSERT_EQ(exec(dst.get(), "PRAGMA journal_mode = OFF"), SQLITE_OK);
  ASSERT_TRUE(link_copy_source(dst.get(), src.get()));
  sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(sqlite3_backup_step(b, 16), SQLITE_OK);
  ASSERT_EQ(exec(src.get(), "UPDATE note SET body = 'changed' WHERE id = 1"), SQLITE_OK);  // a copied page
  ASSERT_EQ(sqlite3_backup_step(b, -1), SQLITE_DONE);
  ASSERT_EQ(sqlite3_backup_finish(b), SQLITE_OK);
  const std::vector<std::string> copied = pages_after_first(to), stored = pages_after_first(from);
  ASSERT_EQ(copied.size(), stored.size());
  EXPECT_TRUE(copied == stored) << "pages the copy encrypted anew";

  // Rows the source never held: pages of their own, with IVs the source never used.
  ASSERT_EQ(exec(dst.get(), "CREATE TABLE extra(x); INSERT INTO extra SELECT body || 'e' FROM note"), SQLITE_OK);
  unlink_copy_source(dst.get());
  dst.reset();
  const std::vector<std::string> src_ivs = page_ivs(from), dst_ivs = page_ivs(to);
  const size_t fresh =
      std::count_if(dst_ivs.begin() + static_cast<long>(src_ivs.size()), dst_ivs.end(), [&](const std::string& iv) {
        return std::find(src_ivs.begin(), src_ivs.end(), iv) == src_ivs.end();
      });
  EXPECT_EQ(fresh, dst_ivs.size() - src_ivs.size());
  EXPECT_GT(fresh, 10u);
  auto check = python_check(to, kHexKey, "SELECT count(*) FROM note WHERE body = 'changed'");
  ASSERT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("\"quick_check\": \"ok\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"results\": [1]"), std::string::npos) << check.out;
}

TEST(DbCodec, TemporaryFilesAreEncrypted) {
  // A statement journal and a temporary database on disk (temp_store FILE): their bytes never
  // show the marker. They are unlinked as they open, so the check reads them through /proc.
  test::TempDir dir;
  Db db = open_keyed(dir / "t.db");
  ASSERT_EQ(exec(db.get(), "PRAGMA temp_store = FILE; PRAGMA temp.cache_size = 5"), SQLITE_OK);
  ASSERT_EQ(exec(db.get(), "CREATE TEMP TABLE scratch(body TEXT)"), SQLITE_OK);
  ASSERT_EQ(exec(db.get(),
                 "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 500) "
                 "INSERT INTO scratch SELECT '" +
                     kMarker + "' || i || printf('%.200c', 'y') FROM c"),
            SQLITE_OK);
  int temp_files = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || target.string().find("etilqs_") == std::string::npos) continue;
    ++temp_files;
    EXPECT_EQ(read_all(e.path()).find(kMarker), std::string::npos) << target;
  }
  EXPECT_GT(temp_files, 0);
  EXPECT_EQ(query_int(db.get(), "SELECT count(*) FROM scratch WHERE body LIKE '" + kMarker + "%'"), 500);
}

}  // namespace
}  // namespace quorvel
