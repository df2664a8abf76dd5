// The billing report over 10,000 closed sessions (with their lines and some corrections): the
// report as the `report` command makes it (query, lines, groupings, corrections, JSON answer)
// against the bare SELECT it runs, stepped with every column read. Prints both times and their ratio.
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "bench/bench.h"
#include "core/reports/report_query.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

constexpr int kSessions = 10000;
constexpr int kArchives = 200;
constexpr int kRounds = 7;

Status fill(const Database& db) {
  QV_TRY(db.exec("BEGIN"));
  const char* types[] = {"consultation", "hearing", "drafting"};
  for (int t = 0; t < 3; ++t)
    QV_TRY(db.execute("INSERT OR IGNORE INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active,\n"
                      "created_at, updated_at) VALUES (?1, ?1, ?1, 'hourly', 6000, ?2, 1, '2025-01-01T00:00:00Z',\n"
                      "'2025-01-01T00:00:00Z')",
                      std::string(types[t]), t + 100));
  for (int a = 0; a < kArchives; ++a)
    QV_TRY(db.execute("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', ?2,\n"
                      "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')",
                      fmt::format("a{:03}", a), fmt::format("Cliente {}", a)));
  for (int i = 0; i < kSessions; ++i) {
    std::string id = fmt::format("s{:05}", i);
    std::string at = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    int lines = 1 + i % 3;
    QV_TRY(db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, currency,\n"
        "duration_s, billed_minutes, amount_cents, pricing, rate_cents, summary)\n"
        "VALUES (?1, ?2, ?3, ?3, ?3, 'user', ?4, ?5, ?6, ?7, 'hourly', 6000, 'Trabajo')",
        id, fmt::format("a{:03}", i % kArchives), at, i % 10 == 0 ? "EUR" : "USD", 600 + i % 5000, 6 * lines,
        600 * lines));
    for (int l = 0; l < lines; ++l)
      QV_TRY(db.execute("INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,\n"
                        "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)\n"
                        "VALUES (?1, ?2, ?3, ?4, ?4, ?4, 'hourly', 6000, 6, 600)",
                        fmt::format("{}:{}", id, l + 1), id, l + 1, std::string(types[(i + l) % 3])));
    if (i % 20 == 0)
      QV_TRY(db.execute("INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason)\n"
                        "VALUES (?1, ?2, ?3, '{\"amount_cents\":600}', '{\"amount_cents\":500}', 'ajuste')",
                        "r" + id, id, at));
  }
  return db.exec("COMMIT");
}

// The statement alone: prepared, bound and stepped with every column read.
Result<size_t> bare_select(const Database& db, const ReportFilter& f) {
  QV_ASSIGN(Statement st, db.prepare(kReportSelectSql));
  st.bind_all(f.from, f.to, nullptr, nullptr, std::string("[]"));
  return bench::step_every_column(st);
}

}  // namespace

int main() {
  test::TempDir dir;
  std::vector<uint8_t> key(32, 0x42);
  auto db = open_database((dir.path() / "quorvel.db").string(), key);
  if (!db.ok()) return bench::fail("open", db.error());
  auto migrated = migrate_database(*db, key, dir.path() / "backups", "bench");
  if (!migrated.ok()) return bench::fail("migrate", migrated.error());
  if (auto st = fill(*db); !st.ok()) return bench::fail("fill", st.error());

  StoreContext ctx{&*db, nullptr, std::nullopt};
  const ReportFilter f{"2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z", {}, {}, {}};
  size_t reported = 0, changes = 0, stepped = 0, bytes = 0;
  double report_ms = bench::best_ms(kRounds, [&] {
    auto r = query_report(ctx, f);
    if (!r.ok()) return;
    reported = r->rows.size();
    changes = r->changes.size();
    bytes = compact_json(report_data_json(*r)).size();
  });
  double query_ms = bench::best_ms(kRounds, [&] { (void)query_report(ctx, f); });
  double sql_ms = bench::best_ms(kRounds, [&] {
    auto r = bare_select(*db, f);
    stepped = r.ok() ? *r : 0;
  });
  std::printf("sessions: %d, reported %zu (bare SELECT %zu), corrections %zu, answer %zu bytes\n", kSessions, reported,
              stepped, changes, bytes);
  std::printf("report (with its JSON answer): %.2f ms, bare SELECT: %.2f ms, ratio %.3f\n", report_ms, sql_ms,
              report_ms / sql_ms);
  std::printf("query_report alone: %.2f ms, ratio %.3f\n", query_ms, query_ms / sql_ms);
  return reported == stepped && reported == static_cast<size_t>(kSessions) ? 0 : 1;
}
