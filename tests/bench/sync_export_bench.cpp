// Exporting 10,000 changed rows (field diffs of notes) into a sealed change set, against reading
// the same rows with a bare SELECT stepped on the connection. Prints both times and their ratio.
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "bench/bench.h"
#include "core/sync/change_export.h"
#include "store/database.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

// Measures an export of edited notes against a plain read of the same table. The store is filled
// so that its pending changes come from one update of all notes, then moved into an application
// state through which both measurements reach it. The exit code is 0 only when the export reported
// all 10,000 records and the read saw some text.
constexpr int kRows = 10000;
constexpr int kRounds = 5;

// Prints the failure and hands back a bool, which lets fill chain its steps and stop at the first
// that fails.
bool check(const Status& st, const char* what) {
  if (!st.ok()) std::fprintf(stderr, "%s: %s\n", what, describe(st.error()).c_str());
  return st.ok();
}

// 10,000 notes, pushed once, then each one edited: every row a diff record.
bool fill(const Database& db) {
  if (!check(db.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
                     "('a1', 'person', 'Ana', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"),
             "archive") ||
      !check(db.exec("BEGIN"), "begin"))
    return false;
  // The inserts share the transaction begun above, which spares a commit for each note.
  for (int i = 0; i < kRows; ++i) {
    if (!check(db.execute("INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
                          "(?1, 'a1', ?2, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                          "note-" + std::to_string(i), "Notes of the meeting number " + std::to_string(i)),
               "note"))
      return false;
  }
  // The order matters: the tracking tables are emptied after the inserts and before the update, so
  // what the inserts left there is gone and the edits remain to be exported. Emptying them last
  // would discard the edits too.
  return check(db.exec("COMMIT; DELETE FROM sync_dirty; DELETE FROM sync_base;"), "commit") &&
         check(db.exec("UPDATE note SET body = body || ' (revised)', updated_at = '2026-02-01T00:00:00Z'"), "update");
}

}  // namespace

int main() {
  test::TempDir dir;
  std::array<uint8_t, 32> key{};
  auto db = bench::open_tracked_store(dir.path(), key);
  if (!db.ok()) return bench::fail("store", db.error());
  if (!fill(*db)) return 1;

  AppInner inner;
  inner.data_dir = dir.path();
  inner.app_version = "1.1.2";
  inner.clock = std::make_shared<SystemClock>();
  // The database is moved out of db here, so later code has to go through state.
  inner.unlocked = UnlockedStore{SecretBytes(std::span<const uint8_t>(key)), std::move(*db)};
  AppStateHandle state = AppState::make(std::move(inner));
  const sync::ExportInput input{dir / "cloud", "Bench PC", false};

  uint64_t records = 0;
  bool failed = false;
  // Without a commit every round exports the same 10,000 changes.
  const double export_ms = bench::best_ms(kRounds, [&] {
    auto out = sync::export_change_set(*state, input);
    if (!out.ok()) {
      bench::fail("export", out.error());
      failed = true;
      return;
    }
    // The export can answer with something other than Sealed. If no round seals anything, records
    // stays 0 and the final check fails.
    if (auto* sealed = std::get_if<sync::Sealed>(&*out)) records = sealed->records;
  });
  if (failed) return 1;

  size_t bytes = 0;
  const double select_ms = bench::best_ms(kRounds, [&] {
    // Declared before the statement, the guard is destroyed after it, so the lock is held until
    // the statement is gone. Taking the lock counts towards the measured time.
    auto guard = state->lock();
    auto st = guard->unlocked->db.prepare("SELECT * FROM note");
    if (!st.ok()) return;
    while (st->step().value()) {
      // Fetching every column makes the read cover whole rows rather than just stepping past them.
      // The byte total adds up over all five rounds, so it only shows that text was read and is
      // not the table's size.
      for (int c = 0; c < st->column_count(); ++c) {
        const SqlValue v = st->value(c);
        if (const auto* text = std::get_if<std::string>(&v)) bytes += text->size();
      }
    }
  });

  std::printf("export of %d changed rows: %.1f ms (%llu records, %ju bytes sealed)\n", kRows, export_ms,
              static_cast<unsigned long long>(records),
              static_cast<uintmax_t>(std::filesystem::file_size(dir / "cloud" / "changes.out")));
  std::printf("bare SELECT of the same rows: %.1f ms\n", select_ms);
  std::printf("ratio export / SELECT: %.1f\n", export_ms / select_ms);
  return records == kRows && bytes > 0 ? 0 : 1;
}
