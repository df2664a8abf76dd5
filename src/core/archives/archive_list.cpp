/*
 * Lists the live archives with their figures through a single SQL statement, narrowed by optional
 * kind and search text. `find_archives` folds the search text once, registers the matching
 * function on the connection, then prepares, binds and reads. SQLite calls back into `search_has`
 * for the fields it tests, folding each on the way. Registration has to come before the
 * preparation, because SQLite resolves function names when it prepares a statement.
 */
#include "core/archives/archive_list.h"

#include <sqlite3.h>

#include "core/common/search_text.h"
#include "core/common/text_rules.h"

namespace quorvel {

// The columns come from the same field table that reads the rows, so their order cannot drift
// apart. `last_opened` is an alias set in that table, and renaming it there breaks the ORDER BY.
// An archive opened in January and updated in March sorts under January; `updated_at` counts only
// when there is no session. The left joins keep archives that lack a details row.
const std::string kFindArchivesSql =
    "SELECT " + table_columns<kArchiveSummaryFields>() +
    "\n"
    "FROM archive a\n"
    "LEFT JOIN person_details p ON p.archive_id = a.id\n"
    "LEFT JOIN entity_details e ON e.archive_id = a.id\n"
    "WHERE a.deleted_at IS NULL\n"
    "AND (?1 IS NULL OR a.kind = ?1)\n"
    "AND (?2 IS NULL\n"
    "OR qv_search_has(a.display_name, ?2) OR qv_search_has(a.reference, ?2)\n"
    "OR qv_search_has(p.first_name, ?2) OR qv_search_has(p.last_name, ?2)\n"
    "OR qv_search_has(p.id_number, ?2) OR qv_search_has(p.email, ?2) OR qv_search_has(p.phone, ?2)\n"
    "OR qv_search_has(e.legal_name, ?2) OR qv_search_has(e.tax_id, ?2)\n"
    "OR qv_search_has(e.registration_number, ?2) OR qv_search_has(e.representative_name, ?2)\n"
    "OR qv_search_has(e.email, ?2) OR qv_search_has(e.phone, ?2)\n"
    "OR EXISTS (SELECT 1 FROM legal_case c WHERE c.archive_id = a.id AND c.deleted_at IS NULL\n"
    "AND (qv_search_has(c.title, ?2) OR qv_search_has(c.reference, ?2))))\n"
    "ORDER BY coalesce(last_opened, a.updated_at) DESC";

namespace {

// qv_search_has(field, folded query): whether the field, folded as the query was, holds the query.
void search_has(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // The text is fetched before the byte count below, so that the count is that of the UTF-8 form.
  const auto* field = sqlite3_value_text(argv[0]);
  const auto* query = sqlite3_value_text(argv[1]);
  // A NULL field, such as one from a missing details row, counts as no match.
  if (!field || !query) return sqlite3_result_int(ctx, 0);
  std::string_view f(reinterpret_cast<const char*>(field), static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  std::string_view q(reinterpret_cast<const char*>(query), static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  // Only the field is folded here; the query must arrive folded. With "jose" as the query, "José"
  // matches, but an unfolded "José" as the query would find nothing.
  sqlite3_result_int(ctx, normalize_text(f).find(q) != std::string::npos);
}

}  // namespace

// The function belongs to one connection. Registering it again with the same name, argument count
// and encoding replaces it, so `find_archives` can do so on each call.
Status register_archive_search(const Database& db) {
  if (sqlite3_create_function_v2(db.handle(), "qv_search_has", 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, search_has, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return db_error(db.handle());
  return ok_status();
}

Result<std::vector<ArchiveSummary>> find_archives(const StoreContext& ctx, const std::optional<std::string>& query,
                                                  std::optional<ArchiveKind> kind) {
  std::optional<std::string> folded = optional_text(query);
  if (folded) folded = normalize_text(*folded);
  // An absent kind or search text is bound as NULL, which makes its condition in the statement
  // true for every row.
  std::optional<std::string> kind_text;
  if (kind) kind_text = std::string(archive_kind_text(*kind));
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_TRY(register_archive_search(*db));
  QV_ASSIGN(Statement st, db->prepare(kFindArchivesSql));
  st.bind(1, kind_text).bind(2, folded);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kArchiveSummaryFields); });
}

}  // namespace quorvel
