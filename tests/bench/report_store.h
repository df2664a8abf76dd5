// A store of closed sessions for the report benchmarks: `sessions` sessions over 200 archives,
// one to three billed lines each, a correction on every twentieth.
#pragma once

#include <string>

#include <fmt/format.h>

#include <filesystem>

#include "core/reports/report_query.h"
#include "platform/error.h"
#include "store/database.h"
#include "store/migrations.h"

namespace quorvel::bench {

// Inserts work types first, then 200 archives, then sessions with their lines and corrections, so
// a row's parents are there before it. It all runs in one transaction, and the first failing
// statement returns its error before COMMIT is reached. open_report_store opens and migrates the
// database before calling this, and kReportYear spans the dates written here.
inline Status fill_report_store(const Database& db, int sessions) {
  QV_TRY(db.exec("BEGIN"));
  const char* types[] = {"consultation", "hearing", "drafting"};
  for (int t = 0; t < 3; ++t)
    QV_TRY(db.execute(
        "INSERT OR IGNORE INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active,\n"
        "created_at, updated_at) VALUES (?1, ?1, ?1, 'hourly', 6000, ?2, 1, '2025-01-01T00:00:00Z',\n"
        "'2025-01-01T00:00:00Z')",
        std::string(types[t]), t + 100));
  for (int a = 0; a < 200; ++a)
    QV_TRY(
        db.execute("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', ?2,\n"
                   "'2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')",
                   fmt::format("a{:03}", a), fmt::format("Cliente {}", a)));
  for (int i = 0; i < sessions; ++i) {
    std::string id = fmt::format("s{:05}", i);
    // Days stop at 28 so every month gives a valid date: i = 59 becomes 2025-12-04T11:59:00Z.
    std::string at = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    int lines = 1 + i % 3;
    // The session's totals must equal the sum of its lines, at 6 minutes and 600 cents a line
    // (6000 cents an hour for a tenth of an hour). For i = 2 that is 3 lines, 18 minutes and 1800
    // cents.
    QV_TRY(db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, currency,\n"
        "duration_s, billed_minutes, amount_cents, pricing, rate_cents, summary)\n"
        "VALUES (?1, ?2, ?3, ?3, ?3, 'user', ?4, ?5, ?6, ?7, 'hourly', 6000, 'Trabajo')",
        id, fmt::format("a{:03}", i % 200), at, i % 10 == 0 ? "EUR" : "USD", 600 + i % 5000, 6 * lines, 600 * lines));
    // Starting at i and stepping by l keeps the types within a session distinct: i = 2 gets
    // drafting, consultation, hearing.
    for (int l = 0; l < lines; ++l)
      QV_TRY(
          db.execute("INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,\n"
                     "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)\n"
                     "VALUES (?1, ?2, ?3, ?4, ?4, ?4, 'hourly', 6000, 6, 600)",
                     fmt::format("{}:{}", id, l + 1), id, l + 1, std::string(types[(i + l) % 3])));
    // Only the revision record is added; the session's own amount stays as inserted.
    if (i % 20 == 0)
      QV_TRY(
          db.execute("INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason)\n"
                     "VALUES (?1, ?2, ?3, '{\"amount_cents\":600}', '{\"amount_cents\":500}', 'ajuste')",
                     "r" + id, id, at));
  }
  return db.exec("COMMIT");
}

// Every session of the store: all of 2025.
inline const ReportFilter kReportYear{"2025-01-01T00:00:00Z", "2026-01-01T00:00:00Z", {}, {}, {}};

// A migrated store in `dir` filled with `sessions` sessions.
inline Result<Database> open_report_store(const std::filesystem::path& dir, int sessions) {
  std::vector<uint8_t> key(32, 0x42);
  QV_ASSIGN(Database db, open_database((dir / "quorvel.db").string(), key));
  QV_TRY(migrate_database(db, key, dir / "backups", "bench"));
  QV_TRY(fill_report_store(db, sessions));
  return db;
}

}  // namespace quorvel::bench
