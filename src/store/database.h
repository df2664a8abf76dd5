// The database connection: opening and keying quorvel.db, statements, transactions and the small
// connection primitives (foreign keys, schema version, integrity check, attaching a keyed copy).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/secret.h"

namespace quorvel {

class Database;

// A column's value with its storage class: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

// A prepared statement. Binds are 1-based, columns 0-based. Errors are `database`. A bind that
// SQLite refuses is kept (the first one) and is the answer of every step until `reset`, so the
// statement never runs with a parameter left NULL.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_), bind_error_(std::move(o.bind_error_)) {
    o.stmt_ = nullptr;
  }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int i, std::nullptr_t);
  Statement& bind(int i, int64_t v);
  Statement& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Statement& bind(int i, uint32_t v) { return bind(i, static_cast<int64_t>(v)); }
  Statement& bind(int i, double v);
  Statement& bind(int i, std::string_view text);
  Statement& bind(int i, const char* text) { return bind(i, std::string_view(text)); }
  Statement& bind(int i, const std::string& text) { return bind(i, std::string_view(text)); }
  Statement& bind_blob(int i, std::span<const uint8_t> bytes);
  template <typename T>
  Statement& bind(int i, const std::optional<T>& v) {
    if (v) return bind(i, *v);
    return bind(i, nullptr);
  }
  // Binds each argument in turn from index 1.
  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // true: a row is ready; false: done. A refused bind is the answer without a step.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  // Resets the statement and clears its bindings, and with them a refused bind.
  Status reset();

  bool is_null(int col) const;
  int column_type(int col) const;
  int column_count() const;
  std::string column_name(int col) const;

  // Checked reads for rows whose shape is known: a column of another storage class than asked
  // (NULL included, except where allowed) is a `database` error naming the column.
  Result<std::string> required_text(int col) const;
  Result<std::optional<std::string>> nullable_text(int col) const;
  // The same text as a view of the row, valid until the next step or reset.
  Result<std::string_view> required_text_view(int col) const;
  Result<int64_t> required_int(int col) const;
  Result<std::optional<int64_t>> nullable_int(int col) const;
  Result<std::optional<std::vector<uint8_t>>> nullable_blob(int col) const;
  // The read for rows whose shape is not known: the value as stored.
  SqlValue value(int col) const;
  int parameter_count() const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  // Keeps the first refusal among the binds: SQLite's code `rc` for parameter `i`.
  Statement& bound(int rc, int i);
  // Unchecked: SQLite's conversion of whatever is stored (NULL gives 0 or "").
  int64_t column_int(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  std::vector<uint8_t> column_blob(int col) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<AppError> bind_error_;
};

namespace detail {
template <typename T>
struct RowRecord {
  using type = T;
  static constexpr bool fallible = false;
};
template <typename T>
struct RowRecord<Result<T>> {
  using type = T;
  static constexpr bool fallible = true;
};
}  // namespace detail

// Steps to the end, reading each row with `read(st)`, which gives a record or a Result of one;
// the first failure (of a step or of a read) is the answer.
template <typename Read>
auto collect_rows(Statement& st, Read&& read)
    -> Result<std::vector<typename detail::RowRecord<std::invoke_result_t<Read&, const Statement&>>::type>> {
  using Row = detail::RowRecord<std::invoke_result_t<Read&, const Statement&>>;
  std::vector<typename Row::type> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    if constexpr (Row::fallible) {
      QV_ASSIGN(typename Row::type record, read(std::as_const(st)));
      out.push_back(std::move(record));
    } else {
      out.push_back(read(std::as_const(st)));
    }
  }
  return out;
}

// One open connection, used by one thread at a time; closed when dropped.
class Database {
 public:
  Database() = default;
  explicit Database(sqlite3* db) : db_(db) {}
  Database(Database&& o) noexcept : db_(o.db_), owned_(o.owned_) { o.db_ = nullptr; }
  // A connection owned elsewhere (the one an SQL function runs on): never closed by this object.
  static Database borrow(sqlite3* db) {
    Database d(db);
    d.owned_ = false;
    return d;
  }
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  Result<Statement> prepare(std::string_view sql) const;
  // Runs one or more statements without results.
  Status exec(std::string_view sql) const;
  // Prepares, binds the arguments and runs a statement to its end.
  template <typename... Args>
  Status execute(std::string_view sql, const Args&... args) const {
    QV_ASSIGN(Statement st, prepare(sql));
    st.bind_all(args...);
    return st.run();
  }
  // The first column of the first row as an integer; `not_found("row")` when there is none.
  template <typename... Args>
  Result<int64_t> query_int(std::string_view sql, const Args&... args) const {
    QV_ASSIGN(Statement st, prepare(sql));
    st.bind_all(args...);
    QV_ASSIGN(bool row, st.step());
    if (!row) return AppError::database("query returned no row");
    return st.required_int(0);
  }
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  std::string last_error() const;
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  bool owned_ = true;
};

// BEGIN DEFERRED on construction; ROLLBACK when dropped without commit().
class Transaction {
 public:
  static Result<Transaction> begin(const Database& db);
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();
  void rollback();

 private:
  explicit Transaction(const Database* db) : db_(db) {}
  const Database* db_;
};

// The database error of the connection's last failure, as `database`.
AppError db_error(sqlite3* db);

// The 67-character raw-key text x'<64 lowercase hex digits>'.
SecretString sqlcipher_key_text(std::span<const uint8_t> key);

// Opens (creating an empty file when missing), keys with the 32-byte data key and proves the key.
// A key that does not open the file, a plain SQLite file or random bytes: `invalid_password`.
Result<Database> open_database(const std::string& path, std::span<const uint8_t> key);

// "ON" or "OFF"; no effect inside an open transaction.
Status set_foreign_keys(const Database& db, bool on);
Result<uint32_t> read_schema_version(const Database& db, std::string_view schema = "main");
Status set_schema_version(const Database& db, uint32_t version, std::string_view schema = "main");
// Whether the open transaction holds foreign-key violations that its commit would refuse (the
// deferred ones not yet resolved).
bool has_unresolved_foreign_keys(const Database& db);
// "ok", or the first problem found.
Result<std::string> run_quick_check(const Database& db, std::string_view schema = "main");

// Attaches the encrypted database at `path` under `schema_name` with its 32-byte key
// (created empty when missing).
Status attach_encrypted(const Database& db, const std::string& path, std::string_view schema_name,
                        std::span<const uint8_t> key);
Status detach(const Database& db, std::string_view schema_name);

}  // namespace quorvel
