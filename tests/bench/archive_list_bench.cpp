// Listing archives with a search text over 10,000 archives: the list operation against the same
// SELECT stepped directly on the connection. Prints both times and their ratio.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/bench.h"
#include "core/archives/archive_list.h"
#include "core/common/search_text.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

// Fills a new encrypted store with generated archives, then times one search two ways: through
// find_archives, and through its SELECT prepared and stepped directly. Each way keeps its fastest
// round. Both also leave a row count behind, and the exit code is 0 when the two counts agree.
constexpr int kArchives = 10000;
constexpr int kRounds = 7;

// Prints a failure and passes the outcome on, so that fill can stop at the first statement that
// goes wrong.
bool check(const Status& st, const char* what) {
  if (!st.ok()) std::fprintf(stderr, "%s: %s\n", what, describe(st.error()).c_str());
  return st.ok();
}

// Everything goes into one transaction, as otherwise SQLite would commit after each of the many
// inserts. The data depends only on i: archive 0 is an entity named "Ana 0" with a case, a session
// and a note, while archive 1 is a person named "Jose 1" with none of these.
bool fill(const Database& db) {
  const char* names[] = {"Ana", "Jose", "Maria", "Pedro", "Lucia", "Carlos", "Elena", "Diego"};
  if (!check(db.exec("BEGIN"), "begin")) return false;
  for (int i = 0; i < kArchives; ++i) {
    std::string id = "a" + std::to_string(i);
    bool entity = i % 3 == 0;
    std::string name = std::string(names[i % 8]) + " " + std::to_string(i);
    // The seconds run from 10 to 59, so they always have two digits and the timestamp stays valid:
    // i = 49 gives 59 and i = 50 gives 10 again.
    std::string at = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + "Z";
    if (!check(db.execute("INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                          id, entity ? "entity" : "person", name, "EXP-" + std::to_string(i), at),
               "archive"))
      return false;
    // A person's first name is taken three places further on than the display name: archive 5 is
    // shown as "Carlos 5" but has the first name "Ana".
    Status st = entity ? db.execute(
                             "INSERT INTO entity_details (archive_id, legal_name, tax_id, email) VALUES "
                             "(?1, ?2, ?3, ?4)",
                             id, name + " S.A.", "J-" + std::to_string(i), "info" + std::to_string(i) + "@x.com")
                       : db.execute(
                             "INSERT INTO person_details (archive_id, first_name, last_name, phone) VALUES "
                             "(?1, ?2, ?3, ?4)",
                             id, names[(i + 3) % 8], "Apellido" + std::to_string(i), std::to_string(5550000 + i));
    if (!check(st, "details")) return false;
    // With 10,000 archives, the three remainders used from here on give 5,000 cases, 2,500
    // sessions and 2,000 notes.
    if (i % 2 == 0 &&
        !check(db.execute("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
                          "VALUES (?1, ?2, 1, ?3, '2026-01-01', ?4, ?4)",
                          "c" + std::to_string(i), id, "Caso " + std::to_string(i), at),
               "case"))
      return false;
    // The same timestamp is bound for opening, heartbeat and closing, so none of these sessions is
    // left open.
    if (i % 4 == 0 &&
        !check(db.execute("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, amount_cents) "
                          "VALUES (?1, ?2, ?3, ?3, ?3, 1000)",
                          "s" + std::to_string(i), id, at),
               "session"))
      return false;
    if (i % 5 == 0 &&
        !check(
            db.execute("INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES (?1, ?2, 'x', ?3, ?3)",
                       "n" + std::to_string(i), id, at),
            "note"))
      return false;
  }
  return check(db.exec("COMMIT"), "commit");
}

// The statement alone: prepared, bound and stepped with every column read.
Result<size_t> direct(const Database& db, const std::optional<std::string>& query) {
  // Registration comes before prepare because SQLite looks up the functions a statement uses while
  // compiling it.
  QV_TRY(register_archive_search(db));
  QV_ASSIGN(Statement st, db.prepare(kFindArchivesSql));
  // The search text is normalised before it is bound; without a query the second parameter is
  // bound from an empty optional.
  st.bind(1, nullptr).bind(2, query ? std::optional<std::string>(normalize_text(*query)) : std::nullopt);
  return bench::step_every_column(st);
}

}  // namespace

int main() {
  test::TempDir dir;
  std::vector<uint8_t> key(32, 0x42);
  auto db = open_database((dir.path() / "quorvel.db").string(), key);
  if (!db.ok()) return std::fprintf(stderr, "open: %s\n", describe(db.error()).c_str()), 1;
  auto migrated = migrate_database(*db, key, dir.path() / "backups", "bench");
  if (!migrated.ok()) return std::fprintf(stderr, "migrate: %s\n", describe(migrated.error()).c_str()), 1;
  if (!fill(*db)) return 1;

  StoreContext ctx{&*db, nullptr, std::nullopt};
  const std::optional<std::string> query = std::string("ana");
  // These live outside the lambdas because best_ms ignores what its callable returns. Each holds
  // the count of the last round, or 0 if that round failed.
  size_t listed = 0, stepped = 0;
  double op_ms = bench::best_ms(kRounds, [&] {
    auto r = find_archives(ctx, query, std::nullopt);
    listed = r.ok() ? r->size() : 0;
  });
  // Registering, preparing and binding happen in each round, so their cost is part of the direct
  // figure.
  double sql_ms = bench::best_ms(kRounds, [&] {
    auto r = direct(*db, query);
    stepped = r.ok() ? *r : 0;
  });
  std::printf("archives: %d, search \"%s\": %zu rows (direct %zu)\n", kArchives, query->c_str(), listed, stepped);
  std::printf("find_archives: %.2f ms, direct SELECT: %.2f ms, ratio %.3f\n", op_ms, sql_ms, op_ms / sql_ms);
  return listed == stepped ? 0 : 1;
}
