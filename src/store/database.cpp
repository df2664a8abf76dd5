#include "store/database.h"

#include <fmt/format.h>

#include "platform/db_codec.h"
#include "platform/encoding.h"

namespace quorvel {

namespace {

// The connection's last error message; a page that failed its check (SQLITE_CORRUPT, which the
// codec answers for such a page) says that the file is damaged.
std::string error_text(sqlite3* db, const char* message = nullptr) {
  // SQLite leaves the handle null only when it could not allocate one.
  if (!db) return "out of memory";
  std::string text = message ? message : sqlite3_errmsg(db);
  // The low byte is the primary code; extended codes carry detail above it. SQLITE_CORRUPT_INDEX,
  // 779, masks to 11, which is SQLITE_CORRUPT.
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_CORRUPT) return "the database file is damaged (" + text + ")";
  return text;
}

}  // namespace

AppError db_error(sqlite3* db) { return AppError::database(error_text(db)); }

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalized before it is replaced, and the source's pointer is
    // cleared below so that the moved one is not finalized twice.
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    bind_error_ = std::move(o.bind_error_);
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bound(int rc, int i) {
  // The first failure is kept and later ones are dropped, so bind calls can be chained without
  // checking each. Nothing runs with a missing parameter, because step() returns this error before
  // touching the statement.
  if (rc != SQLITE_OK && !bind_error_)
    bind_error_ = AppError::database(fmt::format("cannot bind parameter {}: {}", i, sqlite3_errstr(rc)));
  return *this;
}

Statement& Statement::bind(int i, std::nullptr_t) { return bound(sqlite3_bind_null(stmt_, i), i); }
Statement& Statement::bind(int i, int64_t v) { return bound(sqlite3_bind_int64(stmt_, i, v), i); }
Statement& Statement::bind(int i, double v) { return bound(sqlite3_bind_double(stmt_, i, v), i); }
Statement& Statement::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the step.
  return bound(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), i);
}
Statement& Statement::bind_blob(int i, std::span<const uint8_t> bytes) {
  return bound(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT), i);
}

Result<bool> Statement::step() {
  if (bind_error_) return *bind_error_;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is read before the reset, while the connection still holds it. Resetting here also
  // means that a later reset() does not report the same failure again.
  AppError e = db_error(db_);
  sqlite3_reset(stmt_);
  return e;
}

Status Statement::run() {
  for (;;) {
    // Rows are stepped over and dropped; the statement must reach its end for its work to be
    // complete.
    QV_ASSIGN(bool row, step());
    if (!row) return ok_status();
  }
}

Status Statement::reset() {
  // sqlite3_reset repeats the error of a failed step. Bindings survive a reset in SQLite, so they
  // are cleared explicitly and the remembered binding error goes with them.
  if (sqlite3_reset(stmt_) != SQLITE_OK) return db_error(db_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
  return ok_status();
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_text(int col) const {
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length. Using the count keeps NUL characters inside the text.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::vector<uint8_t> Statement::column_blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  // SQLite answers a null pointer for a zero-length blob as well as for NULL, so both give an
  // empty vector here; nullable_blob tells them apart by type.
  if (!p || n <= 0) return {};
  return std::vector<uint8_t>(p, p + n);
}
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

namespace {
AppError unexpected_type(const Statement& st, int col) {
  return AppError::database("unexpected type in column " + st.column_name(col));
}
}  // namespace

Result<std::string> Statement::required_text(int col) const {
  // SQLite would convert silently, giving the integer 5 as "5", so the stored type is checked
  // before the value is fetched. NULL is refused as well.
  if (column_type(col) != SQLITE_TEXT) return unexpected_type(*this, col);
  return column_text(col);
}
Result<std::string_view> Statement::required_text_view(int col) const {
  if (column_type(col) != SQLITE_TEXT) return unexpected_type(*this, col);
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return std::string_view();
  // The view points into SQLite's memory: it ends with the next step, reset or finalize of this
  // statement, so copy what must last longer.
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
Result<std::optional<std::string>> Statement::nullable_text(int col) const {
  if (is_null(col)) return std::optional<std::string>();
  QV_ASSIGN(std::string text, required_text(col));
  return std::optional<std::string>(std::move(text));
}
Result<int64_t> Statement::required_int(int col) const {
  if (column_type(col) != SQLITE_INTEGER) return unexpected_type(*this, col);
  return column_int(col);
}
Result<std::optional<int64_t>> Statement::nullable_int(int col) const {
  if (is_null(col)) return std::optional<int64_t>();
  QV_ASSIGN(int64_t n, required_int(col));
  return std::optional<int64_t>(n);
}
Result<std::optional<std::vector<uint8_t>>> Statement::nullable_blob(int col) const {
  const int type = column_type(col);
  if (type == SQLITE_NULL) return std::optional<std::vector<uint8_t>>();
  if (type != SQLITE_BLOB) return unexpected_type(*this, col);
  return std::optional<std::vector<uint8_t>>(column_blob(col));
}
SqlValue Statement::value(int col) const {
  switch (column_type(col)) {
    case SQLITE_INTEGER: return column_int(col);
    case SQLITE_FLOAT: return column_double(col);
    case SQLITE_TEXT: return column_text(col);
    case SQLITE_BLOB: return column_blob(col);
    default: return nullptr;
  }
}
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// ---- Database ----

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_ && owned_) sqlite3_close_v2(db_);
    db_ = o.db_;
    owned_ = o.owned_;
    o.db_ = nullptr;
  }
  return *this;
}

Database::~Database() {
  // With sqlite3_close_v2 a connection that still has unfinalized statements stays alive until the
  // last is finalized, so a Statement may be destroyed after its Database. A handle that is not
  // owned is left open.
  if (db_ && owned_) sqlite3_close_v2(db_);
}

Result<Statement> Database::prepare(std::string_view sql) const {
  sqlite3_stmt* st = nullptr;
  // The length is passed because a view need not end in a NUL. Only the first statement in the
  // text is compiled; use exec for several.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    return db_error(db_);
  }
  return Statement(db_, st);
}

Status Database::exec(std::string_view sql) const {
  // sqlite3_exec needs a terminated string, hence the copy. Statements separated by semicolons run
  // in turn and stop at the first failure, with the earlier ones left in effect unless a
  // transaction surrounds them.
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = error_text(db_, err);
    sqlite3_free(err);
    return AppError::database(msg);
  }
  return ok_status();
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }
int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Database::last_error() const { return error_text(db_); }
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(const Database& db) {
  // A deferred transaction takes no lock yet, so a busy database shows up at the first read or
  // write inside it.
  QV_TRY(db.exec("BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!db_) return AppError::database("transaction already ended");
  auto r = db_->exec("COMMIT");
  // A failed COMMIT can leave the transaction open, for example with an unresolved deferred
  // foreign key, so it is rolled back here. The result `r` was taken beforehand and keeps the
  // original error.
  if (!r.ok()) {
    rollback();
    return r;
  }
  db_ = nullptr;
  return ok_status();
}

void Transaction::rollback() {
  if (db_) {
    // SQLite ends a transaction by itself after some errors, such as a full disk; a ROLLBACK would
    // then fail. Clearing the pointer makes the destructor's call after a commit or rollback do
    // nothing.
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
  }
}

// ---- keying and primitives ----

namespace {

// An identifier in double quotes, inner quotes doubled.
std::string quote_ident(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    // A name a"b becomes "a""b", which SQL reads as one identifier, so a quote in a name cannot
    // end it early.
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// ATTACH on a connection of ours creates or reads a file: only `attach_encrypted`, which keys it,
// may do that, so that no plaintext database file comes about. In-memory databases are allowed.
int authorize(void*, int action, const char* file, const char*, const char*, const char*) {
  if (action != SQLITE_ATTACH || attach_key_in_scope()) return SQLITE_OK;
  // An empty name is a temporary database. SQLite passes a null file when the name is not a
  // literal, as with a bound parameter, and that is denied unless the attach key is in scope.
  if (file && (!*file || std::string_view(file) == ":memory:")) return SQLITE_OK;
  return SQLITE_DENY;
}

// The stored CREATE statement with the object's name qualified by `schema`: SQLite stores each
// as its keywords followed by the unqualified name. Nothing for another form.
std::optional<std::string> qualify(const std::string& sql, const std::string& schema) {
  static constexpr std::string_view prefixes[] = {"CREATE TABLE ", "CREATE UNIQUE INDEX ", "CREATE INDEX ",
                                                  "CREATE VIEW ", "CREATE TRIGGER "};
  for (std::string_view p : prefixes) {
    // With schema "copy" in quotes, `CREATE TABLE t(a)` becomes `CREATE TABLE "copy".t(a)`. The
    // keywords are matched without regard to case, and a virtual table matches no prefix, so its
    // export fails instead of being skipped.
    if (sql.size() > p.size() && sqlite3_strnicmp(sql.c_str(), p.data(), static_cast<int>(p.size())) == 0)
      return sql.substr(0, p.size()) + schema + "." + sql.substr(p.size());
  }
  return std::nullopt;
}

// Copies the schema and rows of `source` into the attached, empty `target`.
Status export_schema(const Database& db, const std::string& source, const std::string& target) {
  const std::string src = quote_ident(source), tgt = quote_ident(target);
  // Objects in creation order: tables, then rows, then indexes, views and triggers.
  struct Object {
    std::string type, name, sql;
  };
  // Rows without SQL are the indexes SQLite makes itself for UNIQUE and PRIMARY KEY; they come
  // back with their tables. Names starting with sqlite_ are reserved and cannot be created by
  // hand. The escape makes the underscore literal instead of a wildcard.
  QV_ASSIGN(Statement list, db.prepare("SELECT type, name, sql FROM " + src +
                                       ".sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' "
                                       "ESCAPE '\\' ORDER BY rowid"));
  QV_ASSIGN(std::vector<Object> objects, collect_rows(list, [](const Statement& row) -> Result<Object> {
              Object o;
              QV_ASSIGN(o.type, row.required_text(0));
              QV_ASSIGN(o.name, row.required_text(1));
              QV_ASSIGN(o.sql, row.required_text(2));
              return o;
            }));
  auto create = [&](const Object& o) -> Status {
    auto sql = qualify(o.sql, tgt);
    if (!sql) return AppError::database("cannot export " + o.type + " " + o.name);
    return db.exec(*sql);
  };
  for (const Object& o : objects) {
    if (o.type == "table") QV_TRY(create(o));
  }
  // Rows go in before the indexes and triggers exist, so each index is built once over the
  // finished table and no trigger fires on copied rows.
  for (const Object& o : objects) {
    if (o.type != "table") continue;
    std::string n = quote_ident(o.name);
    QV_TRY(db.exec("INSERT INTO " + tgt + "." + n + " SELECT * FROM " + src + "." + n));
  }
  QV_ASSIGN(int64_t has_seq,
            db.query_int("SELECT count(*) FROM " + src + ".sqlite_schema WHERE name = 'sqlite_sequence'"));
  if (has_seq > 0) {
    // Creating an AUTOINCREMENT table makes this counter table in the target, and the inserts fill
    // it from the highest rowid copied. The source's counters replace those, since they can be
    // higher when the last rows were deleted, and such ids must not be given out again.
    QV_TRY(db.exec("DELETE FROM " + tgt + ".sqlite_sequence; INSERT INTO " + tgt + ".sqlite_sequence SELECT * FROM " +
                   src + ".sqlite_sequence"));
  }
  for (const Object& o : objects) {
    if (o.type == "index") QV_TRY(create(o));
  }
  for (const Object& o : objects) {
    if (o.type == "view" || o.type == "trigger") QV_TRY(create(o));
  }
  return ok_status();
}

// The export in one savepoint, rolled back on a failure.
Status export_in_savepoint(const Database& db, const std::string& source, const std::string& target) {
  QV_TRY(db.exec("SAVEPOINT sqlcipher_export; PRAGMA defer_foreign_keys = ON"));
  Status done = export_schema(db, source, target);
  if (done.ok()) done = db.exec("RELEASE sqlcipher_export");
  // ROLLBACK TO undoes the work but leaves the savepoint on the stack, so RELEASE must follow.
  // This also covers a failed release, which acts as a commit when no outer transaction is open.
  if (!done.ok()) (void)db.exec("ROLLBACK TO sqlcipher_export; RELEASE sqlcipher_export");
  return done;
}

// SELECT sqlcipher_export(target [, source]): the whole schema and all rows of `source` (default
// main) into the attached database `target`. Foreign keys are checked once, at the end.
void sqlcipher_export_fn(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  if (argc < 1 || argc > 2) {
    sqlite3_result_error(ctx, "sqlcipher_export takes a target and an optional source database", -1);
    return;
  }
  auto arg = [&](int i) {
    const unsigned char* t = sqlite3_value_text(argv[i]);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  };
  std::string target = arg(0), source = argc == 2 ? arg(1) : "main";
  // sqlite3_db_readonly answers -1 for an unknown name, 0 for writable and 1 for read-only. The
  // target must be writable, whereas the source may be read-only.
  if (sqlite3_db_readonly(db, target.c_str()) != 0 || sqlite3_db_readonly(db, source.c_str()) < 0) {
    sqlite3_result_error(ctx, "sqlcipher_export: unknown or read-only database", -1);
    return;
  }
  // The rows are copied as they are: foreign keys are off for the copy when the connection is
  // outside a transaction (the pragma has no effect inside one), else checked at its end.
  int fk = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &fk);
  bool fk_off = fk && sqlite3_get_autocommit(db);
  if (fk_off) sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  Status done = export_in_savepoint(Database::borrow(db), source, target);
  if (fk_off) sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
  if (done.ok()) {
    sqlite3_result_null(ctx);
  } else {
    sqlite3_result_error(ctx, done.error().text().c_str(), -1);
  }
}

}  // namespace

SecretString sqlcipher_key_text(std::span<const uint8_t> key) {
  static constexpr char digits[] = "0123456789abcdef";
  SecretString s;
  // Reserving the full length, 67 characters for a 32-byte key, keeps the string from growing and
  // leaving partial copies of the key in freed memory.
  s.mut().reserve(2 + 2 * key.size() + 1);
  s.mut().append("x'");
  for (uint8_t b : key) {
    s.mut().push_back(digits[b >> 4]);
    s.mut().push_back(digits[b & 15]);
  }
  s.mut().push_back('\'');
  return s;
}

Result<Database> open_database(const std::string& path, std::span<const uint8_t> key) {
  // SQLite takes a C string and would stop at the NUL, opening a different file from the one
  // named.
  if (path.find('\0') != std::string::npos) return AppError::database("path contains a NUL character");
  if (key.size() != 32) return AppError::database("the data key must be 32 bytes");
  ensure_db_codec_registered();

  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails. Wrapping it before the test closes
  // it on every return path and still lets the error text be read from it.
  Database db(raw);
  if (rc != SQLITE_OK) {
    std::string msg = error_text(raw);
    if ((rc & 0xff) == SQLITE_CANTOPEN) msg += ": " + path;
    return AppError::database(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to 5000 milliseconds before a statement fails as busy.
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return db_error(raw);

  {
    // "PRAGMA key = \"x'<64 hex>'\";": 83 characters, zeroed when dropped.
    SecretString key_text = sqlcipher_key_text(key);
    SecretString stmt;
    stmt.mut().reserve(83);
    stmt.mut().append("PRAGMA key = \"").append(key_text.str()).append("\";");
    key_text.wipe();
    // The key must be set before the first read of the file. SQLite does not look at the content
    // while opening, so a wrong key passes here and shows up in the probe.
    QV_TRY(db.exec(stmt.str()));
  }

  {
    // The probe decrypts page 1; SQLite reports a key that does not fit as "not a database",
    // while preparing (the schema is read then) or stepping.
    auto probe = db.prepare("SELECT count(*) FROM sqlite_master");
    Result<bool> row = probe ? probe->step() : Result<bool>(probe.error());
    if (!row || !*row) {
      if ((sqlite3_extended_errcode(raw) & 0xff) == SQLITE_NOTADB) return AppError::invalid_password();
      if (row) return AppError::database("the key probe returned no row");
      return row.error();
    }
  }
  QV_TRY(set_foreign_keys(db, true));
  QV_TRY(db.exec("PRAGMA temp_store = MEMORY"));
  // Pages in the cache are kept decrypted: a cache that holds the store's working set spares
  // reading, authenticating and decrypting them again.
  QV_TRY(db.exec(fmt::format("PRAGMA cache_size = {}", kDbCacheSize)));
  // SQLITE_DIRECTONLY keeps views and triggers stored in a database from calling the export. The
  // -1 admits any number of arguments, so the function checks the count itself.
  if (sqlite3_create_function_v2(raw, "sqlcipher_export", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 sqlcipher_export_fn, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return db_error(raw);
  }
  sqlite3_set_authorizer(raw, authorize, nullptr);
  return db;
}

Status set_foreign_keys(const Database& db, bool on) {
  return db.exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

Result<uint32_t> read_schema_version(const Database& db, std::string_view schema) {
  QV_ASSIGN(int64_t v, db.query_int("PRAGMA " + quote_ident(schema) + ".user_version"));
  if (v < 0 || v > 0xffffffffLL) return AppError::database(fmt::format("schema version {} out of range", v));
  return static_cast<uint32_t>(v);
}

Status set_schema_version(const Database& db, uint32_t version, std::string_view schema) {
  // The header holds a signed 32-bit number; SQLite takes the pragma's value as one.
  return db.exec(fmt::format("PRAGMA {}.user_version = {}", quote_ident(schema), static_cast<int32_t>(version)));
}

bool has_unresolved_foreign_keys(const Database& db) {
  int current = 0;
  int highest = 0;
  // If the status cannot be read, the answer is true, so that a caller does not take unknown for
  // resolved. SQLite reports 0 exactly when no foreign key is outstanding.
  if (sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0) != SQLITE_OK) return true;
  return current != 0;
}

Result<std::string> run_quick_check(const Database& db, std::string_view schema) {
  QV_ASSIGN(Statement st, db.prepare("PRAGMA " + quote_ident(schema) + ".quick_check"));
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::database("quick_check returned no row");
  // Only the first row is returned: "ok", or the first problem found. A damaged database can thus
  // give a successful Result, and the caller has to compare the text.
  return st.required_text(0);
}

Status attach_encrypted(const Database& db, const std::string& path, std::string_view schema_name,
                        std::span<const uint8_t> key) {
  if (key.size() != 32) return AppError::database("the data key must be 32 bytes");
  ensure_db_codec_registered();
  // The scope must cover both the prepare, where the authorizer asks whether a key is in scope,
  // and the run, where the file is attached. Binding the path keeps its characters out of the SQL
  // text.
  ScopedAttachKey scope(key);
  QV_ASSIGN(Statement st, db.prepare("ATTACH DATABASE ?1 AS " + quote_ident(schema_name)));
  st.bind(1, path);
  return st.run();
}

Status detach(const Database& db, std::string_view schema_name) {
  return db.exec("DETACH DATABASE " + quote_ident(schema_name));
}

}  // namespace quorvel
