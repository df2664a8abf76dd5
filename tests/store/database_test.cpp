// The database connection: opening and keying, the connection primitives, keyed attach and
// sqlcipher_export, and compatibility with an independent SQLCipher 4 implementation.
#include "store/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/db_codec.h"
#include "platform/json.h"
#include "store/db_copies.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Fills 32 bytes in steps of 29 modulo 256, so the key is the same in each run and no byte
// repeats. Seed 3 gives 3, 32, 61 and so on; at index 9 the sum 264 wraps to 8.
std::vector<uint8_t> make_key(uint8_t seed) {
  std::vector<uint8_t> k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i * 29);
  return k;
}
const std::vector<uint8_t> kKey = make_key(3);
// The seeds differ by 98, so this key differs from kKey in each of its bytes.
const std::vector<uint8_t> kOtherKey = make_key(101);

// Drops the leading x' and the closing quote from the key text, because the peer script is given
// the 64 bare hex digits.
std::string hex_key(const std::vector<uint8_t>& key) {
  std::string t = sqlcipher_key_text(key).str();
  return t.substr(2, 64);
}

// Opens a database that the test expects to open. On failure it records the error and returns an
// empty Database, since ASSERT cannot be used in a function that returns a value.
Database must_open(const fs::path& p, const std::vector<uint8_t>& key = kKey) {
  auto db = open_database(p.string(), key);
  EXPECT_TRUE(db.ok()) << db.error().message();
  return db.ok() ? std::move(db).value() : Database();
}

TEST(SqlcipherKeyText, IsSixtySevenLowercaseCharacters) {
  std::vector<uint8_t> key(32, 0);
  key[0] = 0x0a;
  key[1] = 0xff;
  key[31] = 0x10;
  const std::string t = sqlcipher_key_text(key).str();
  EXPECT_EQ(t.size(), 67u);
  // Two characters of prefix, 64 hex digits and one quote make 67. The byte 0x0a must keep its
  // leading zero, or the digits after it would shift.
  EXPECT_EQ(t, "x'0aff" + std::string(58, '0') + "10'");
}

// Opening and reading the version must not write a first page. If it did, the file would be bound
// to kOtherKey and the second open with kKey would fail.
TEST(OpenDatabase, MissingOrEmptyFileIsANewDatabase) {
  for (bool zero_byte_file : {false, true}) {
    SCOPED_TRACE(zero_byte_file);
    test::TempDir dir;
    const fs::path p = dir / "quorvel.db";
    if (zero_byte_file) std::ofstream(p).close();
    {
      Database db = must_open(p, kOtherKey);
      EXPECT_TRUE(fs::exists(p));
      EXPECT_EQ(read_schema_version(db).value(), 0u);
    }
    Database again = must_open(p, kKey);  // still empty: any key opens it
    EXPECT_EQ(run_quick_check(again).value(), "ok");
  }
}

TEST(OpenDatabase, KeysThatDoNotOpenTheFileAreInvalidPassword) {
  test::TempDir dir;
  const fs::path enc = dir / "enc.db", plain = dir / "plain.db", junk = dir / "junk.db";
  {
    Database db = must_open(enc);
    ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)").ok());
  }
  {
    sqlite3* raw = nullptr;
    // Naming the built-in unix VFS makes this an ordinary unencrypted SQLite file, whatever VFS is
    // the default in the process.
    sqlite3_open_v2(plain.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
    sqlite3_exec(raw, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    // 9,000 bytes are more than two pages of 4,096, so the open has a full first page to check and
    // cannot refuse the file just for being short.
    std::ofstream(junk, std::ios::binary) << std::string(9000, '\x5a');
  }
  struct Case {
    fs::path path;
    std::vector<uint8_t> key;
  };
  // A wrong key, an unencrypted database and random-looking junk cannot be told apart by the page
  // check, so they share one error code.
  for (const Case& c : {Case{enc, kOtherKey}, Case{plain, kKey}, Case{junk, kKey}}) {
    SCOPED_TRACE(c.path.filename().string());
    auto db = open_database(c.path.string(), c.key);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().code(), ErrorCode::invalid_password);
  }
  // The failed attempt must leave the file as it was, with its row still readable.
  Database right = must_open(enc);  // the right key after a wrong one
  EXPECT_EQ(right.query_int("SELECT x FROM t").value(), 1);
}

TEST(OpenDatabase, OtherFailuresAreDatabaseErrors) {
  test::TempDir dir;
  const std::string missing_folder = (dir / "no" / "such" / "x.db").string();
  auto a = open_database(missing_folder, kKey);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().code(), ErrorCode::database);
  // The path in the message tells the user which file could not be opened.
  EXPECT_NE(a.error().message().find(missing_folder), std::string::npos) << a.error().message();
  // The explicit length 8 keeps the NUL inside the string. Passed on as a C string, the path would
  // end at "bad" and a different file would be opened.
  auto b = open_database(std::string("bad\0path", 8), kKey);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().code(), ErrorCode::database);
}

// A page that fails its check, wherever the damage lies in it, is a database error that says the
// file is damaged, not a failed read of the disk.
TEST(OpenDatabase, ADamagedPageIsReportedAsADamagedFile) {
  // The three offsets fall in page 3, bytes 8192 to 12287. Its last 80 bytes hold the IV and then
  // the HMAC: 12211 is the fourth byte of the IV, and 12248 lies in the HMAC, which starts at
  // 12224.
  const std::pair<const char*, long> cases[] = {
      {"page content", 2 * 4096 + 100},
      {"IV", 3 * 4096 - 80 + 3},
      {"HMAC", 3 * 4096 - 40},
  };
  for (const auto& [where, offset] : cases) {
    SCOPED_TRACE(where);
    test::TempDir dir;
    const fs::path p = dir / "quorvel.db";
    {
      Database db = must_open(p);
      // 200 rows of 300 characters are about 60,000 bytes, far more than three pages, so page 3 is
      // in use and the sum below has to read it.
      ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                          "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200) "
                          "INSERT INTO t(body) SELECT printf('%.300c', 'x') FROM c")
                      .ok());
    }
    {
      // The connection above is closed by now, so the change is made to the finished file and not
      // behind an open page cache.
      std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(offset);
      char c = 0;
      f.get(c);
      f.seekp(offset);
      // Flipping one bit guarantees that the byte changes, whatever its value was.
      f.put(static_cast<char>(c ^ 0x01));
    }
    // Page 1 is intact, so the open succeeds, and the damage appears when the query reaches page
    // 3.
    Database db = must_open(p);
    auto r = db.query_int("SELECT sum(length(body)) FROM t");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::database);
    EXPECT_NE(r.error().message().find("the database file is damaged"), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("disk I/O error"), std::string::npos) << r.error().message();
  }
}

TEST(OpenDatabase, ForeignKeysAreEnforced) {
  test::TempDir dir;
  Database db = must_open(dir / "fk.db");
  ASSERT_TRUE(db.exec("CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p INTEGER REFERENCES p(id))").ok());
  // No parent has the id 7. SQLite leaves foreign keys off unless a connection turns them on, so
  // this refusal depends on what open_database does.
  EXPECT_FALSE(db.execute("INSERT INTO c VALUES (?)", 7).ok());
  ASSERT_TRUE(set_foreign_keys(db, false).ok());
  EXPECT_TRUE(db.execute("INSERT INTO c VALUES (?)", 7).ok());
}

TEST(OpenDatabase, TheCacheHoldsTheWorkingSet) {
  test::TempDir dir;
  Database db = must_open(dir / "cache.db");
  // SQLite keeps this setting per connection and not in the file, so it has to be made at each
  // open.
  EXPECT_EQ(db.query_int("PRAGMA cache_size").value(), kDbCacheSize);
}

TEST(SchemaVersion, RoundTripsAndRejectsNegativeValues) {
  test::TempDir dir;
  Database db = must_open(dir / "v.db");
  // SQLite stores the version as a signed 32-bit number, and 0x7fffffff is the largest value that
  // stays positive.
  for (uint32_t v : {0u, 1u, 12u, 0x7fffffffu}) {
    ASSERT_TRUE(set_schema_version(db, v).ok());
    EXPECT_EQ(read_schema_version(db).value(), v);
  }
  // Writing does not check the range. The error comes at reading, so a negative number never
  // reaches the caller as a huge version.
  ASSERT_TRUE(set_schema_version(db, 0xffffffffu).ok());  // stored as -1
  EXPECT_FALSE(read_schema_version(db).ok());
}

TEST(Transaction, RollsBackWhenDroppedAndCommits) {
  test::TempDir dir;
  Database db = must_open(dir / "t.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t(x)").ok());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.ok());
    // The block ends without a commit, so the destructor of `tx` has to roll this row back.
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?)", 1).ok());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t").value(), 0);
  // A second BEGIN would fail if the first transaction were still open.
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?)", 2).ok());
  ASSERT_TRUE(tx.value().commit().ok());
  EXPECT_EQ(db.query_int("SELECT count(*) FROM t").value(), 1);
}

TEST(CheckedColumns, EachStorageClassAgainstEachRead) {
  test::TempDir dir;
  Database db = must_open(dir / "t.db");
  // One column for each SQLite storage class. SQLite's own column functions would convert, such as
  // 7 to "7", whereas the checked reads must refuse a class they were not asked for.
  auto st = db.prepare("SELECT 'text' AS t, 7 AS i, NULL AS n, 1.5 AS r, x'00' AS b");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  const std::string wrong = "database error: unexpected type in column ";
  struct Case {
    int col;
    const char* name;
    bool text, nullable, integer, blob;
    SqlValue value;
  };
  // The four flags follow the order text, nullable, integer, blob. NULL passes the two nullable
  // reads, and the real number passes none of the four.
  for (const Case& c : {Case{0, "t", true, true, false, false, std::string("text")},
                        Case{1, "i", false, false, true, false, int64_t{7}},
                        Case{2, "n", false, true, false, true, nullptr}, Case{3, "r", false, false, false, false, 1.5},
                        Case{4, "b", false, false, false, true, std::vector<uint8_t>{0}}}) {
    SCOPED_TRACE(c.name);
    auto text = st->required_text(c.col);
    auto nullable = st->nullable_text(c.col);
    auto integer = st->required_int(c.col);
    auto blob = st->nullable_blob(c.col);
    EXPECT_EQ(text.ok(), c.text);
    EXPECT_EQ(nullable.ok(), c.nullable);
    EXPECT_EQ(integer.ok(), c.integer);
    EXPECT_EQ(blob.ok(), c.blob);
    if (!text.ok()) {
      // The message names the column by its alias in the query, which is what lets a reader find
      // the wrong column.
      EXPECT_EQ(text.error().message(), wrong + c.name);
    }
    // The unchecked read returns the value in its own class, even where the typed reads above
    // fail.
    EXPECT_EQ(st->value(c.col), c.value);
  }
  EXPECT_EQ(*st->required_text(0), "text");
  EXPECT_EQ(*st->nullable_text(2), std::nullopt);
  EXPECT_EQ(*st->required_int(1), 7);
  EXPECT_EQ(*st->nullable_blob(4), std::vector<uint8_t>{0});
}

TEST(CollectRows, ReadsEveryRowAndStopsAtTheFirstFailure) {
  test::TempDir dir;
  Database db = must_open(dir / "t.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);").ok());
  // Shares the preparation of the three statements. The Statement is moved out of its Result and
  // has to outlive the collect_rows call that steps it.
  auto prepare = [&](const char* sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok());
    return std::move(st).value();
  };

  Statement all = prepare("SELECT x FROM t ORDER BY x");
  // The row reader may return a plain value, as here, or a Result, as in the next part.
  // collect_rows accepts both.
  auto numbers = collect_rows(all, [](const Statement& row) { return row.value(0); });
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(*numbers, (std::vector<SqlValue>{int64_t{1}, int64_t{2}, int64_t{3}}));

  // A reader that fails on the second row: the answer is its error, not the rows read so far.
  int reads = 0;
  Statement fallible = prepare("SELECT x FROM t ORDER BY x");
  auto partial = collect_rows(fallible, [&](const Statement& row) -> Result<int64_t> {
    ++reads;
    QV_ASSIGN(int64_t x, row.required_int(0));
    if (x == 2) return AppError::database("unexpected row");
    return x;
  });
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().message(), "database error: unexpected row");
  // Row 3 is not read after the error on row 2.
  EXPECT_EQ(reads, 2);

  // A step that fails part-way (an overflowing sum) is the answer too.
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (9223372036854775807)").ok());
  // The running totals are 1, 3 and 6. Adding 9223372036854775807 to 6 exceeds a 64-bit integer,
  // and SQLite reports that as an error of the step.
  Statement failing = prepare("SELECT sum(x) OVER (ORDER BY x) FROM t");
  auto overflow = collect_rows(failing, [](const Statement& row) { return row.required_int(0); });
  EXPECT_FALSE(overflow.ok());
}

// A bind that SQLite refuses is the step's answer: the statement does not run with that
// parameter left NULL, and the first refusal is the one reported.
TEST(StatementBind, ARefusedBindIsTheStepsDatabaseError) {
  test::TempDir dir;
  Database db = must_open(dir / "t.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t(a, b)").ok());
  // Lowers the length limit of this connection to 100 bytes, so values of 101 bytes are enough to
  // make SQLite refuse a bind.
  sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, 100);
  const std::string long_text(101, 'x');
  const std::vector<uint8_t> long_blob(101, 7);
  struct Case {
    const char* what;
    std::function<void(Statement&)> binds;
    std::string error;
  };
  const std::string range = ": column index out of range";
  // Parameters count from 1, so with two of them 0, 3 and 7 are out of range. In most of these
  // cases both real parameters are also bound properly, which shows that a good bind does not hide
  // a refused one, whichever comes first.
  const std::vector<Case> cases = {
      {"index 0", [](Statement& st) { st.bind(0, 5).bind(1, 1).bind(2, 2); }, "cannot bind parameter 0" + range},
      {"past the last", [](Statement& st) { st.bind_all(1, 2, 3); }, "cannot bind parameter 3" + range},
      {"the first of two", [](Statement& st) { st.bind(7, 1).bind(-1, 2).bind(1, 1).bind(2, 2); },
       "cannot bind parameter 7" + range},
      {"text over the length limit", [&](Statement& st) { st.bind(1, long_text).bind(2, 2); },
       "cannot bind parameter 1: string or blob too big"},
      {"blob over the length limit", [&](Statement& st) { st.bind(1, 1).bind_blob(2, long_blob); },
       "cannot bind parameter 2: string or blob too big"},
      {"null past the last", [](Statement& st) { st.bind(1, 1).bind(2, 2).bind(3, nullptr); },
       "cannot bind parameter 3" + range},
      {"real past the last", [](Statement& st) { st.bind(1, 1).bind(2, 2).bind(3, 1.5); },
       "cannot bind parameter 3" + range},
  };
  for (const Case& c : cases) {
    auto st = db.prepare("INSERT INTO t(a, b) VALUES (?1, ?2)");
    ASSERT_TRUE(st.ok());
    c.binds(*st);
    auto stepped = st->step();
    ASSERT_FALSE(stepped.ok()) << c.what;
    EXPECT_EQ(stepped.error(), AppError::database(c.error)) << c.what;
    // Trying again without a reset gives the same error, so the refusal is kept and not used up by
    // the first step.
    EXPECT_EQ(st->run().error(), AppError::database(c.error)) << c.what;
    EXPECT_EQ(*db.query_int("SELECT count(*) FROM t"), 0) << c.what;
    // A reset clears the bindings and the refusal with them.
    ASSERT_TRUE(st->reset().ok());
    ASSERT_TRUE(st->bind_all(1, 2).run().ok()) << c.what;
    // Empties the table again, because the next case expects a count of 0.
    ASSERT_TRUE(db.exec("DELETE FROM t").ok());
  }
  // A statement of several binds through `execute` answers the refusal as well.
  Status executed = db.execute("INSERT INTO t(a, b) VALUES (?1, ?2)", 1, long_text);
  ASSERT_FALSE(executed.ok());
  EXPECT_EQ(executed.error(), AppError::database("cannot bind parameter 2: string or blob too big"));
  EXPECT_EQ(*db.query_int("SELECT count(*) FROM t"), 0);
}

// A schema with every kind of object, a foreign key whose child table comes first, and rows.
const char* kRichSchema = R"(
  CREATE TABLE child(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL REFERENCES parent(id));
  CREATE TABLE parent(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, n INTEGER DEFAULT 0);
  CREATE UNIQUE INDEX parent_name ON parent(name);
  CREATE INDEX child_parent ON child(parent);
  CREATE VIEW parent_names AS SELECT name FROM parent ORDER BY name;
  CREATE TRIGGER count_child AFTER INSERT ON child BEGIN UPDATE parent SET n = n + 1 WHERE id = NEW.parent; END;
  INSERT INTO parent(name) VALUES ('a'), ('b'), ('c');
  INSERT INTO child(parent) VALUES (1), (1), (3);
  DELETE FROM parent WHERE name = 'b';
)";

// Exports a full schema into an attached file and opens that file by itself, so the comparison
// does not depend on the connection that wrote it.
TEST(Export, CopiesSchemaAndRowsIntoAKeyedAttachedFile) {
  test::TempDir dir;
  const fs::path copy = dir / "copy.db";
  Database db = must_open(dir / "src.db");
  ASSERT_TRUE(db.exec(kRichSchema).ok());
  ASSERT_TRUE(set_schema_version(db, 12).ok());
  ASSERT_TRUE(attach_encrypted(db, copy.string(), "backup", kKey).ok());
  auto st = db.prepare("SELECT sqlcipher_export('backup')");
  ASSERT_TRUE(st.ok());
  auto row = st.value().step();
  ASSERT_TRUE(row.ok()) << (row.ok() ? "" : row.error().message());
  // Replacing the statement finalizes it. SQLite refuses to detach a database while a statement is
  // still using it, so this has to come before the detach below.
  st = Result<Statement>(Statement());
  // sqlcipher_export copies schema and rows but not user_version. Without this line the copy would
  // report version 0 instead of 12.
  ASSERT_TRUE(set_schema_version(db, read_schema_version(db).value(), "backup").ok());
  EXPECT_EQ(read_schema_version(db, "backup").value(), 12u);
  EXPECT_EQ(run_quick_check(db, "backup").value(), "ok");
  ASSERT_TRUE(detach(db, "backup").ok());

  Database c = must_open(copy);
  EXPECT_EQ(read_schema_version(c).value(), 12u);
  EXPECT_EQ(run_quick_check(c).value(), "ok");
  // In the source the parents are 1/a/2 and 3/c/1, since the trigger counted two children and one,
  // and the AUTOINCREMENT counter is 3. The copy must repeat these numbers.
  const char* same[] = {
      "SELECT group_concat(type || ':' || name, ',') FROM (SELECT * FROM sqlite_master ORDER BY name)",
      "SELECT group_concat(id || '/' || name || '/' || n, ',') FROM parent",
      "SELECT group_concat(id || '/' || parent, ',') FROM child",
      "SELECT seq FROM sqlite_sequence WHERE name = 'parent'",
      "SELECT group_concat(name) FROM parent_names",
  };
  for (const char* q : same) {
    auto a = db.prepare(q).value(), b = c.prepare(q).value();
    ASSERT_TRUE(a.step().value());
    ASSERT_TRUE(b.step().value());
    EXPECT_EQ(a.value(0), b.value(0)) << q;
  }
  ASSERT_TRUE(c.exec("INSERT INTO child(parent) VALUES (3)").ok());  // the trigger came along
  // Parent 3 had a count of 1, which the copied trigger raises to 2.
  EXPECT_EQ(c.query_int("SELECT n FROM parent WHERE id = 3").value(), 2);
  auto other = open_database(copy.string(), kOtherKey);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code(), ErrorCode::invalid_password);
}

TEST(Attach, PlainAttachIsRefusedAndAWrongKeyFails) {
  test::TempDir dir;
  Database db = must_open(dir / "main.db");
  auto st = db.prepare("ATTACH DATABASE ?1 AS other");
  // The refusal comes while preparing, before a path is bound, so a plain attach has no chance to
  // create or open a file.
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(dir / "plain.db"));
  {
    Database o = must_open(dir / "other.db", kOtherKey);
    ASSERT_TRUE(o.exec("CREATE TABLE t(x)").ok());
  }
  EXPECT_FALSE(attach_encrypted(db, (dir / "other.db").string(), "other", kKey).ok());
  // Uses the same schema name again, so the failed attach before it must have left nothing
  // attached under "other".
  ASSERT_TRUE(attach_encrypted(db, (dir / "other.db").string(), "other", kOtherKey).ok());
  EXPECT_EQ(db.query_int("SELECT count(*) FROM other.t").value(), 0);
  // The attached table must not show up in the main database.
  EXPECT_EQ(db.query_int("SELECT count(*) FROM main.sqlite_master").value(), 0);
}

// ---- compatibility with an independent SQLCipher 4 implementation ----

const std::string kInterop = std::string(QV_SOURCE_DIR) + "/tests/interop";

// Looks for the installed Node package, so that machines without it skip the compatibility tests
// instead of failing them.
bool peer_available() { return fs::exists(kInterop + "/node_modules/better-sqlite3-multiple-ciphers"); }

// Standard error is merged into the output so that a failed run can be shown in the test message.
// `args` is passed to the shell as it is, so callers quote their paths themselves.
test::CommandOutput peer(const std::string& args) {
  return test::run_command("node " + test::shell_quote(kInterop + "/sqlcipher_peer.js") + " " + args + " 2>&1");
}

enum class Engine { ours, theirs };
enum class Operation { new_database, update, exported_copy };

// What one engine reports about a file. The -1 defaults stand for values that were not read and
// cannot equal an expected result.
struct Observed {
  std::string quick_check;
  int64_t user_version = -1;
  int64_t rows = -1;
};

constexpr int kRows = 250;

void add_rows(const Database& db, int n) {
  // One transaction covers the whole batch. If an insert fails, ASSERT leaves the function and the
  // dropped transaction undoes the rows before it.
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx.ok());
  // Continues the numbering from the present count: with 250 rows in place, 40 more are labelled
  // "row 250" to "row 289".
  int64_t have = db.query_int("SELECT count(*) FROM item").value();
  for (int i = 0; i < n; ++i)
    ASSERT_TRUE(db.execute("INSERT INTO item(label) VALUES (?)", "row " + std::to_string(have + i)).ok());
  ASSERT_TRUE(tx.value().commit().ok());
}

// `engine` makes a new database with `rows` rows at `version`, or adds `rows` rows and sets it.
void write(Engine engine, const fs::path& p, bool create, int rows, uint32_t version) {
  if (engine == Engine::theirs) {
    auto r = peer(std::string(create ? "create " : "update ") + test::shell_quote(p.string()) + " " + hex_key(kKey) +
                  " " + std::to_string(rows) + " " + std::to_string(version));
    ASSERT_EQ(r.status, 0) << r.out;
    return;
  }
  Database db = must_open(p);
  if (create) {
    // Either engine may later add to or count what the other created, so table and column names
    // have to agree with those the peer script uses.
    ASSERT_TRUE(db.exec("CREATE TABLE item(id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL);"
                        "CREATE INDEX item_label ON item(label)")
                    .ok());
  }
  // `rows` is the number to add and not the final total, for a new database as well as for an
  // update.
  add_rows(db, rows);
  ASSERT_TRUE(set_schema_version(db, version).ok());
}

void export_copy(Engine engine, const fs::path& from, const fs::path& to) {
  if (engine == Engine::theirs) {
    auto r =
        peer("export " + test::shell_quote(from.string()) + " " + hex_key(kKey) + " " + test::shell_quote(to.string()));
    ASSERT_EQ(r.status, 0) << r.out;
    return;
  }
  Database db = must_open(from);
  ASSERT_TRUE(attach_encrypted(db, to.string(), "backup", kKey).ok());
  // exec runs the statement to its end and finalizes it, so nothing is left open that would block
  // the detach.
  ASSERT_TRUE(db.exec("SELECT sqlcipher_export('backup')").ok());
  ASSERT_TRUE(set_schema_version(db, read_schema_version(db).value(), "backup").ok());
  ASSERT_TRUE(detach(db, "backup").ok());
}

Observed read(Engine engine, const fs::path& p) {
  Observed o;
  if (engine == Engine::theirs) {
    auto r = peer("inspect " + test::shell_quote(p.string()) + " " + hex_key(kKey));
    EXPECT_EQ(r.status, 0) << r.out;
    // The third argument turns parse exceptions off. Output that is not JSON gives a value that is
    // no object, so the defaults stay and the caller's comparisons fail.
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    if (parsed.is_object()) {
      o.quick_check = parsed.value("quick_check", "");
      o.user_version = parsed.value("user_version", -1);
      o.rows = parsed.value("rows", -1);
    }
    return o;
  }
  Database db = must_open(p);
  o.quick_check = run_quick_check(db).value();
  o.user_version = read_schema_version(db).value();
  o.rows = db.query_int("SELECT count(*) FROM item").value();
  return o;
}

// Two writers, three operations and two readers give twelve readings, and each file is read by the
// engine that wrote it as well as by the other.
TEST(Compatibility, WriterReaderOperationTable) {
  if (!peer_available()) GTEST_SKIP() << "run scripts/setup.sh (npm ci in tests/interop)";
  const char* names[] = {"ours", "theirs"};
  const char* ops[] = {"new database", "update", "exported copy"};
  for (Engine writer : {Engine::ours, Engine::theirs}) {
    for (Operation op : {Operation::new_database, Operation::update, Operation::exported_copy}) {
      test::TempDir dir;
      const fs::path p = dir / "quorvel.db", copy = dir / "copy.db";
      Engine other = writer == Engine::ours ? Engine::theirs : Engine::ours;
      Observed expect{"ok", 7, kRows};
      fs::path checked = p;
      switch (op) {
        case Operation::new_database: write(writer, p, true, kRows, 7); break;
        case Operation::update:
          // The other engine creates the file, so the writer under test has to change pages it did
          // not write. 250 rows at version 7 become 290 at version 8.
          write(other, p, true, kRows, 7);
          write(writer, p, false, 40, 8);
          expect = {"ok", 8, kRows + 40};
          break;
        case Operation::exported_copy:
          // The source again comes from the other engine, so the export reads foreign pages and
          // writes its own. Version and row count must stay 7 and 250.
          write(other, p, true, kRows, 7);
          export_copy(writer, p, copy);
          checked = copy;
          break;
      }
      for (Engine reader : {Engine::ours, Engine::theirs}) {
        SCOPED_TRACE(std::string("writer ") + names[int(writer)] + ", " + ops[int(op)] + ", reader " +
                     names[int(reader)]);
        Observed got = read(reader, checked);
        EXPECT_EQ(got.quick_check, expect.quick_check);
        EXPECT_EQ(got.user_version, expect.user_version);
        EXPECT_EQ(got.rows, expect.rows);
      }
    }
  }
}

// The verified page copy of backups: made of a database the other engine wrote and then updated
// by ours (pages taken as the source stores them, and pages written afresh), it opens there.
TEST(Compatibility, APageCopyOpensInTheOtherEngine) {
  if (!peer_available()) GTEST_SKIP() << "run scripts/setup.sh (npm ci in tests/interop)";
  test::TempDir dir;
  const fs::path p = dir / "quorvel.db";
  write(Engine::theirs, p, true, kRows, 7);
  Database db = must_open(p);
  // Adds rows but leaves the version alone, which is why 7 is still expected below, with 290 rows.
  add_rows(db, 40);
  // The source connection stays open during the copy and the later reading, so the copy must be
  // complete by itself.
  auto copy = copy_database(db, kKey, dir / "backups", kManualCopyPrefix);
  ASSERT_TRUE(copy.ok()) << describe(copy.error());
  Observed got = read(Engine::theirs, *copy);
  EXPECT_EQ(got.quick_check, "ok");
  EXPECT_EQ(got.user_version, 7);
  EXPECT_EQ(got.rows, kRows + 40);
}

}  // namespace
}  // namespace quorvel
