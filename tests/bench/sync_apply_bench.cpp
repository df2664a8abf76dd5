// Applying a change set of 10,000 new notes (full records, each merged against an absent local
// row) against inserting the same rows with one prepared bare INSERT, both in one transaction with
// change tracking silenced. Prints both times and their ratio.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "core/sync/change_import.h"
#include "core/sync/change_set.h"
#include "store/database.h"
#include "support/temp_dir.h"

using namespace quorvel;

namespace {

// Times two ways of writing the same notes into the same table and keeps the fastest of five
// rounds for each. The archive the notes point to and the encoded records are prepared once,
// outside the timing. Each round empties the note table before either write, and the two writes
// alternate on one connection. A failure anywhere sets a shared flag that ends the rounds and
// makes the process exit with 1.
constexpr int kRows = 10000;
constexpr int kRounds = 5;

// Both writers take ids and bodies from these two helpers, which keeps their rows identical.
std::string note_id(int i) { return "note-" + std::to_string(i); }
std::string note_body(int i) { return "Notes of the meeting number " + std::to_string(i); }

// Encodes the rows once for all rounds, so building and compressing them is not part of the apply
// time. Columns that bare_inserts leaves NULL are written as explicit nulls here.
Result<std::vector<uint8_t>> change_set_body() {
  sync::RecordWriter writer;
  for (int i = 0; i < kRows; ++i) {
    sync::Record r;
    r.t = "note";
    r.v = "2026-02-01T00:00:00Z";
    r.row = Json{{"id", note_id(i)},
                 {"archive_id", "a1"},
                 {"case_id", nullptr},
                 {"body", note_body(i)},
                 {"created_at", "2026-02-01T00:00:00Z"},
                 {"updated_at", "2026-02-01T00:00:00Z"},
                 {"deleted_at", nullptr}};
    QV_TRY(writer.write(r));
  }
  return writer.finish();
}

Status bare_inserts(const Database& db) {
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  // The flag is raised and lowered inside the transaction, so the commit never leaves it set to 1.
  QV_TRY(db.exec("UPDATE sync_meta SET applying = 1"));
  QV_ASSIGN(Statement st, db.prepare("INSERT INTO note (id, archive_id, case_id, body, created_at, updated_at, "
                                     "deleted_at) VALUES (?1, 'a1', NULL, ?2, ?3, ?3, NULL)"));
  for (int i = 0; i < kRows; ++i) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes before bind_all.
    QV_TRY(st.reset());
    st.bind_all(note_id(i), note_body(i), "2026-02-01T00:00:00Z");
    QV_TRY(st.run());
  }
  QV_TRY(db.exec("UPDATE sync_meta SET applying = 0"));
  return tx.commit();
}

}  // namespace

int main() {
  test::TempDir dir;
  std::array<uint8_t, 32> key{};
  auto db = bench::open_tracked_store(dir.path(), key);
  if (!db.ok()) return bench::fail("store", db.error());
  if (auto a = db->exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
                        "('a1', 'person', 'Ana', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
      !a.ok())
    return bench::fail("archive", a.error());
  auto body = change_set_body();
  if (!body.ok()) return bench::fail("records", body.error());

  const sync::ApplyOptions options{"2026-03-01T00:00:00Z", dir / "vault", false};
  uint64_t inserted = 0;
  bool failed = false;
  // Untracked, so that no tombstone keeps the records out.
  auto clear = [&] {
    // The short circuit keeps an earlier failure and skips the delete once one has happened.
    failed = failed ||
             !db->exec("UPDATE sync_meta SET applying = 1; DELETE FROM note; UPDATE sync_meta SET applying = 0").ok();
  };
  // Every round starts without the notes, so that each record is inserted.
  double apply_ms = 1e300;
  double bare_ms = 1e300;
  for (int round = 0; round < kRounds && !failed; ++round) {
    clear();
    // One run per call, because a second run inside best_ms would meet the notes the first had
    // inserted. The clearing stays outside the measured time.
    apply_ms = std::min(apply_ms, bench::best_ms(1, [&] {
                          auto r = sync::apply_change_set(*db, *body, options);
                          if (!r.ok()) {
                            bench::fail("apply", r.error());
                            failed = true;
                            return;
                          }
                          inserted = r->inserted;
                        }));
    // The apply has just written these same ids, so they must go before the bare inserts.
    clear();
    bare_ms = std::min(bare_ms, bench::best_ms(1, [&] {
                         if (auto st = bare_inserts(*db); !st.ok()) {
                           bench::fail("bare inserts", st.error());
                           failed = true;
                         }
                       }));
  }
  if (failed) return 1;

  std::printf("apply of %d records (new notes): %.1f ms (%llu inserted, %zu bytes of compressed records)\n", kRows,
              apply_ms, static_cast<unsigned long long>(inserted), body->size());
  std::printf("bare INSERT of the same rows: %.1f ms\n", bare_ms);
  std::printf("ratio apply / INSERT: %.1f\n", apply_ms / bare_ms);
  // The count comes from the last round alone, not a sum over rounds.
  return inserted == kRows ? 0 : 1;
}
