#include "store/database.h"

#include <fmt/format.h>

#include "platform/db_codec.h"
#include "platform/encoding.h"

namespace quorvel {

AppError db_error(sqlite3* db) {
  return AppError::database(db ? sqlite3_errmsg(db) : "out of memory");
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int i, std::nullptr_t) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
Statement& Statement::bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, std::string_view text) {
  sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::bind_blob(int i, std::span<const uint8_t> bytes) {
  sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError e = db_error(db_);
  sqlite3_reset(stmt_);
  return e;
}

Status Statement::run() {
  for (;;) {
    QV_ASSIGN(bool row, step());
    if (!row) return ok_status();
  }
}

Status Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return db_error(db_);
  sqlite3_clear_bindings(stmt_);
  return ok_status();
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::string> Statement::column_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_text(col);
}
std::optional<int64_t> Statement::column_opt_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_int(col);
}
std::vector<uint8_t> Statement::column_blob(int col) const {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return std::vector<uint8_t>(p, p + n);
}
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

// ---- Database ----

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

Result<Statement> Database::prepare(std::string_view sql) const {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    return db_error(db_);
  }
  return Statement(db_, st);
}

Status Database::exec(std::string_view sql) const {
  std::string text(sql);
  char* err = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return AppError::database(msg);
  }
  return ok_status();
}

int64_t Database::changes() const { return sqlite3_changes64(db_); }
int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Database::last_error() const { return sqlite3_errmsg(db_); }
bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(const Database& db) {
  QV_TRY(db.exec("BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!db_) return AppError::database("transaction already ended");
  auto r = db_->exec("COMMIT");
  if (!r.ok()) {
    rollback();
    return r;
  }
  db_ = nullptr;
  return ok_status();
}

void Transaction::rollback() {
  if (db_) {
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
  }
}

// ---- keying and primitives ----

SecretString sqlcipher_key_text(std::span<const uint8_t> key) {
  SecretString s;
  s.mut().reserve(67);
  s.mut() = "x'";
  static constexpr char digits[] = "0123456789abcdef";
  for (uint8_t b : key) {
    s.mut().push_back(digits[b >> 4]);
    s.mut().push_back(digits[b & 15]);
  }
  s.mut().push_back('\'');
  return s;
}

Result<Database> open_database(const std::string& path, std::span<const uint8_t> key) {
  if (path.find('\0') != std::string::npos) return AppError::database("path contains a NUL character");
  if (key.size() != 32) return AppError::database("the data key must be 32 bytes");
  ensure_db_codec_registered();

  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (rc != SQLITE_OK) {
    std::string msg = raw ? sqlite3_errmsg(raw) : "out of memory";
    if (rc == SQLITE_CANTOPEN) msg += ": " + path;
    return AppError::database(msg);
  }
  sqlite3_extended_result_codes(raw, 1);
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return db_error(raw);

  {
    SecretString key_text = sqlcipher_key_text(key);
    SecretString stmt(fmt::format("PRAGMA key = \"{}\";", key_text.str()));
    QV_TRY(db.exec(stmt.str()));
  }

  {
    QV_ASSIGN(Statement probe, db.prepare("SELECT count(*) FROM sqlite_master"));
    int prc = sqlite3_step(probe.handle());
    if (prc != SQLITE_ROW) {
      if ((prc & 0xff) == SQLITE_NOTADB) return AppError::invalid_password();
      return db_error(raw);
    }
  }
  QV_TRY(set_foreign_keys(db, true));
  QV_TRY(db.exec("PRAGMA temp_store = MEMORY"));
  return db;
}

Status set_foreign_keys(const Database& db, bool on) {
  return db.exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

Result<uint32_t> read_schema_version(const Database& db, std::string_view schema) {
  QV_ASSIGN(int64_t v, db.query_int(fmt::format("PRAGMA \"{}\".user_version", schema)));
  if (v < 0 || v > 0xffffffffLL) return AppError::database(fmt::format("schema version {} out of range", v));
  return static_cast<uint32_t>(v);
}

Status set_schema_version(const Database& db, uint32_t version, std::string_view schema) {
  return db.exec(fmt::format("PRAGMA \"{}\".user_version = {}", schema, static_cast<int32_t>(version)));
}

Result<std::string> run_quick_check(const Database& db, std::string_view schema) {
  QV_ASSIGN(Statement st, db.prepare(fmt::format("PRAGMA \"{}\".quick_check", schema)));
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::database("quick_check returned no row");
  return st.column_text(0);
}

Status attach_encrypted(const Database& db, const std::string& path, std::string_view schema_name,
                        std::span<const uint8_t> key) {
  (void)key;  // the codec takes the key for attached files
  QV_ASSIGN(Statement st, db.prepare(fmt::format("ATTACH DATABASE ? AS \"{}\"", schema_name)));
  st.bind(1, path);
  return st.run();
}

Status detach(const Database& db, std::string_view schema_name) {
  return db.exec(fmt::format("DETACH DATABASE \"{}\"", schema_name));
}

}  // namespace quorvel
