// The billing report over closed sessions (10,000; the first argument sets it), with their lines and some corrections:
// the report as the `report` command makes it (`query_report_text`: query, lines, groupings, corrections, JSON answer
// written as the rows are read) against the bare SELECT it runs, stepped with every column read. Prints both times
// and their ratio, and the records' path (`query_report`, used by the report files) beside them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/bench.h"
#include "bench/report_store.h"
#include "core/reports/report_query.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

constexpr int kRounds = 7;

// The statement alone: prepared, bound and stepped with every column read.
Result<size_t> bare_select(const Database& db, const ReportFilter& f) {
  QV_ASSIGN(Statement st, db.prepare(report_select_sql()));
  st.bind_all(f.from, f.to, nullptr, nullptr, std::string("[]"));
  return bench::step_every_column(st);
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 10000;
  test::TempDir dir;
  auto db = bench::open_report_store(dir.path(), sessions);
  if (!db.ok()) return bench::fail("store", db.error());
  StoreContext ctx{&*db, nullptr, std::nullopt};
  const ReportFilter f = bench::kReportYear;
  size_t reported = 0, changes = 0, stepped = 0, bytes = 0;
  double report_ms = bench::best_ms(kRounds, [&] {
    auto text = query_report_text(ctx, f);
    bytes = text.ok() ? text->size() : 0;
  });
  std::string records_text;
  double records_ms = bench::best_ms(kRounds, [&] {
    auto r = query_report(ctx, f);
    if (!r.ok()) return;
    reported = r->rows.size();
    changes = r->changes.size();
    records_text = report_data_text(*r);
  });
  double query_ms = bench::best_ms(kRounds, [&] { (void)query_report(ctx, f); });
  auto text = query_report_text(ctx, f);
  const bool same = text.ok() && *text == records_text;
  double sql_ms = bench::best_ms(kRounds, [&] {
    auto r = bare_select(*db, f);
    stepped = r.ok() ? *r : 0;
  });
  std::printf("sessions: %d, reported %zu (bare SELECT %zu), corrections %zu, answer %zu bytes\n", sessions, reported,
              stepped, changes, bytes);
  std::printf("report (query_report_text, the command's answer): %.2f ms, bare SELECT: %.2f ms, ratio %.3f\n",
              report_ms, sql_ms, report_ms / sql_ms);
  std::printf("query_report alone: %.2f ms, ratio %.3f; with report_data_text: %.2f ms, ratio %.3f%s\n", query_ms,
              query_ms / sql_ms, records_ms, records_ms / sql_ms, same ? "" : " (ANSWERS DIFFER)");
  return same && reported == stepped && reported == static_cast<size_t>(sessions) ? 0 : 1;
}
