// Two computers with one data key, the second made from the first's backup as joining does: both
// edit, and their change sets travel both ways through a stand-in for the service's list until
// neither has anything to send; then every tracked table holds the same rows on both.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/change_export.h"
#include "core/sync/change_import.h"
#include "platform/keychain_memory.h"
#include "store/backup_archive.h"
#include "store/device_file.h"
#include "store/event_log.h"
#include "store/restore.h"
#include "store/schema_support.h"
#include "store/store_setup.h"
#include "store/sync_triggers.h"
#include "store/unlock.h"
#include "core/sync/tracked_rows.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Plays out a whole exchange between two installations that share nothing but a list of sent sets
// and a folder of their files. Each computer has its own folder, clock, keychain and application
// state, and its sync pass imports first, then exports, publishes, commits and moves its cursor.
// The test fills the office, pushes once, and makes the laptop from a backup taken after that
// push. Both then edit, with conflicts chosen on purpose, and passes alternate until two in a row
// send nothing. Only then are the tables, the conflict results, the event chains and the foreign
// keys checked.
constexpr const char* kPassword = "correct horse battery";

// The service's list of change sets, in sequence order.
struct SentSet {
  // Numbered from 1 by position in the list. A computer's cursor is compared with this number to
  // decide which sets it still has to take in.
  int64_t seq = 0;
  // The sender's name, by which a computer recognises its own sets when it meets them in the list.
  std::string from;
  fs::path file;
};

class Computer {
 public:
  // Members are initialised in declaration order and state_ is built from name_, dir_ and clock_,
  // so it has to stay declared after them.
  Computer(std::string name, fs::path dir, const char* now)
      : name_(std::move(name)),
        dir_(std::move(dir)),
        clock_(std::make_shared<ManualClock>(*parse_rfc3339(now))),
        state_(AppState::make(test_app_inner(dir_, clock_, std::make_shared<MemoryKeychain>(), "data-key-" + name_))) {}

  AppState& state() { return *state_; }
  // Needs an open store: create_vault or unlock_with_password must have run before this, or
  // anything built on it, is called.
  const Database& db() { return state_->lock()->unlocked->db; }
  const fs::path& dir() const { return dir_; }
  const std::string& name() const { return name_; }
  ManualClock& clock() { return *clock_; }

  void exec(const std::string& sql) {
    Status st = db().exec(sql);
    ASSERT_TRUE(st.ok()) << name_ << ": " << sql << ": " << describe(st.error());
  }
  // The sender's name goes into the payload, so events from the two computers differ in content as
  // well as in time.
  void event(const char* at, const char* kind, const char* ref) {
    Status st = append_event(db(), at, Event{kind, "a1", std::nullopt, ref, Json{{"by", name_}}});
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  std::vector<std::string> rows(const std::string& sql) { return query_rows(db(), sql); }

  // One sync pass: takes in every listed set past the cursor, then sends its own changes.
  // Answers whether it sent a set.
  bool sync(std::vector<SentSet>& service, const fs::path& service_dir, uint64_t& merged) {
    for (const SentSet& set : service) {
      // The cursor is read afresh for every set because this loop never writes it; the import has
      // to record its own progress for the next pass to skip the set.
      if (set.seq <= read_device_file(dir_)->cloud.sync_cursor) continue;
      auto r = sync::import_change_set(*state_, {set.file, set.seq, set.from == name_});
      EXPECT_TRUE(r.ok()) << name_ << " taking in " << set.seq << ": " << describe(r.error());
      if (!r.ok()) return false;
      // Nothing may be left out of a merge here, since a skipped change would leave the two
      // computers with different rows.
      EXPECT_EQ(r->left_out, 0u);
      // Own sets are not counted, so a total above zero shows that changes really crossed from one
      // computer to the other.
      if (set.from != name_) merged += r->changes();
    }
    // Until a first push has gone out, the export is asked for everything rather than for recorded
    // changes only.
    const bool full = !read_device_file(dir_)->cloud.sync_full_pushed;
    auto out = sync::export_change_set(*state_, {dir_ / "cloud", name_, full});
    EXPECT_TRUE(out.ok()) << describe(out.error());
    // Any outcome but a sealed set counts as having sent nothing, which is what the closing loop
    // waits for.
    if (!out.ok() || !std::holds_alternative<sync::Sealed>(*out)) return false;
    const auto& sealed = std::get<sync::Sealed>(*out);
    SentSet sent{static_cast<int64_t>(service.size()) + 1, name_,
                 service_dir / fmt::format("{}.changes", service.size() + 1)};
    fs::copy_file(sealed.file, sent.file);
    fs::remove(sealed.file);
    service.push_back(sent);
    // Comes after the set is in the list: committing first would mark changes as sent although a
    // failed copy had kept them from the other computer.
    EXPECT_TRUE(sync::commit_sent_changes(*state_->lock(), sealed.dirty_upto).ok());
    auto d = update_device(dir_, [&](std::optional<Device>& dev) -> Status {
      dev->cloud.sync_full_pushed = true;
      // The cursor steps over the computer's own set only when nothing lies between. From cursor
      // 3, sending set 4 moves it to 4; sending set 5 leaves it at 3, because set 4 has not been
      // taken in and a cursor of 5 would skip it for good.
      if (sent.seq == dev->cloud.sync_cursor + 1) dev->cloud.sync_cursor = sent.seq;
      return ok_status();
    });
    EXPECT_TRUE(d.ok());
    return true;
  }

  // The qualifier is needed because this member hides the free function of the same name.
  std::map<std::string, std::vector<std::string>> tracked_rows() { return test::tracked_rows(db()); }

 private:
  std::string name_;
  fs::path dir_;
  std::shared_ptr<ManualClock> clock_;
  AppStateHandle state_;
};

TEST(SyncTwoComputers, EditsOnBothSidesEndInTheSameRows) {
  TempDir tmp;
  const fs::path service_dir = tmp.path() / "service";
  fs::create_directories(service_dir);
  std::vector<SentSet> service;
  Computer a("office", tmp.path() / "office", "2026-03-04T05:06:07Z");
  {
    // The inner block ends the guard's life before later calls lock the state again.
    auto g = a.state().lock();
    auto key = create_vault(*g, ProfileInput{"Ana Pérez", "ana@example.com", "Pérez Abogados", "BAR-1"}, kPassword,
                            Locale::es);
    ASSERT_TRUE(key.ok()) << describe(key.error());
  }
  // A sync pass reads and updates the device entry without checking that it exists, so it is
  // written before the first pass.
  ASSERT_TRUE(write_device_file(a.dir(), Device{"dev-a", "tok-a", "office", {}}).ok());
  a.exec(
      "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
      "('a1', 'person', 'Ana', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  a.exec("INSERT INTO person_details (archive_id, first_name) VALUES ('a1', 'Ana')");
  a.exec(
      "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
      "('c1', 'a1', 1, 'Case', '2025-01-01', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  a.exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES "
      "('s1', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z', '2025-01-01T10:30:00Z')");
  a.exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "('n1', 'a1', 'first', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  a.exec(
      "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES "
      "('d1', 'a1', 'Doc', '{}', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  a.exec(
      "INSERT INTO field_default (key, label, value, updated_at) VALUES ('city', 'City', 'Lima', "
      "'2025-01-01T00:00:00Z')");
  a.event("2025-01-01T00:00:00Z", "archive_created", "a1");
  uint64_t merged = 0;
  // The office's first push, then the backup that the laptop joins from.
  ASSERT_TRUE(a.sync(service, service_dir, merged));
  const fs::path backup = tmp.path() / "office.quorvel";
  // Taken after the push, so the laptop starts with the rows that the first set already carries.
  ASSERT_TRUE(backup_to_path(a.state(), backup).ok());

  Computer b("laptop", tmp.path() / "laptop", "2026-03-05T08:00:00Z");
  ASSERT_TRUE(restore_from_backup(b.state(), backup, kPassword).ok());
  {
    auto g = b.state().lock();
    ASSERT_TRUE(unlock_with_password(*g, kPassword).ok());
  }
  ASSERT_TRUE(update_device(b.dir(), [](std::optional<Device>& d) -> Status {
                // The laptop gets an identity of its own but keeps any cursor found in its device
                // file. Falling back to 0 would make it take in again sets whose rows came with
                // the backup.
                const int64_t cursor = d ? d->cloud.sync_cursor : 0;
                d = Device{"dev-b", "tok-b", "laptop", {}};
                d->cloud.sync_cursor = cursor;
                // The laptop's rows all came from the office, so it should send only its own edits
                // and no full set.
                d->cloud.sync_full_pushed = true;
                return ok_status();
              }).ok());
  // Equal rows at this point mean that any difference found at the end stems from the edits below.
  EXPECT_EQ(a.tracked_rows(), b.tracked_rows());

  // Both edit: one note on both sides (the laptop later), other columns of one document, a new
  // case numbered 2 on each, new rows, a deletion outright, history rows and events.
  a.exec("UPDATE note SET body = 'office edit', updated_at = '2026-03-04T06:00:00Z' WHERE id = 'n1'");
  a.exec("UPDATE document SET title = 'Office title', updated_at = '2026-03-04T06:00:00Z' WHERE id = 'd1'");
  a.exec(
      "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
      "('c-office', 'a1', 2, 'Office case', '2026-03-04', '2026-03-04T06:00:00Z', '2026-03-04T06:00:00Z')");
  // The note refers to the case by id, so it must stay attached even when the merge gives that
  // case another number.
  a.exec(
      "INSERT INTO note (id, archive_id, case_id, body, created_at, updated_at) VALUES "
      "('n2', 'a1', 'c-office', 'office note', '2026-03-04T06:00:00Z', '2026-03-04T06:00:00Z')");
  a.exec(
      "INSERT INTO note_revision (id, note_id, session_id, body, created_at) VALUES "
      "('r1', 'n1', 's1', 'first', '2026-03-04T06:00:00Z')");
  // The laptop never touches this row, so it can only disappear there if the deletion itself
  // travels.
  a.exec("DELETE FROM field_default WHERE key = 'city'");
  // The session's own columns do not change; adding a line has to be enough for the session and
  // its lines to be sent.
  a.exec(
      "INSERT INTO session_line (id, session_id, position, revision_type_name_es, revision_type_name_en, pricing, "
      "rate_cents, billed_minutes, amount_cents) VALUES ('l1', 's1', 1, 'Consulta', 'Consultation', 'hourly', 100, "
      "6, 10)");
  a.event("2026-03-04T06:00:00Z", "note_revised", "n1");

  b.exec("UPDATE note SET body = 'laptop edit', updated_at = '2026-03-05T09:00:00Z' WHERE id = 'n1'");
  b.exec("UPDATE document SET body_json = '{\"type\":\"doc\"}', updated_at = '2026-03-05T09:00:00Z' WHERE id = 'd1'");
  // Same archive and same number as the office's new case, under another id: both cases must
  // survive, so one needs a new number.
  b.exec(
      "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
      "('c-laptop', 'a1', 2, 'Laptop case', '2026-03-05', '2026-03-05T09:00:00Z', '2026-03-05T09:00:00Z')");
  b.exec(
      "INSERT INTO document_revision (id, document_id, session_id, title, body_json, created_at) VALUES "
      "('dr1', 'd1', 's1', 'Doc', '{}', '2026-03-05T09:00:00Z')");
  b.exec("UPDATE archive SET display_name = 'Ana María', updated_at = '2026-03-05T09:00:00Z' WHERE id = 'a1'");
  b.exec("UPDATE person_details SET first_name = 'Ana María' WHERE archive_id = 'a1'");
  b.exec(
      "INSERT INTO field_default (key, label, value, updated_at) VALUES ('zip', 'Zip', '150', "
      "'2026-03-05T09:00:00Z')");
  b.event("2026-03-05T09:00:00Z", "archive_updated", "a1");
  b.event("2026-03-05T09:00:01Z", "case_created", "c-laptop");

  // Passes in turn until neither computer has anything to send.
  int quiet = 0;
  // Even passes are the office's, odd ones the laptop's. One quiet pass is not enough, because the
  // other computer may still have something to send. The cap of 12 ends the test if every merge
  // keeps producing a new change.
  for (int pass = 0; pass < 12 && quiet < 2; ++pass) {
    Computer& c = pass % 2 == 0 ? a : b;
    c.clock().advance(std::chrono::minutes(5));
    quiet = c.sync(service, service_dir, merged) ? 0 : quiet + 1;
  }
  ASSERT_EQ(quiet, 2) << "the computers kept sending";
  EXPECT_GT(merged, 0u);

  const auto rows_a = a.tracked_rows();
  const auto rows_b = b.tracked_rows();
  // One entry per table rule plus one for session_line, so a new tracked table changes this count.
  EXPECT_EQ(rows_a.size(), 25u);
  for (const auto& [table, rows] : rows_a) EXPECT_EQ(rows, rows_b.at(table)) << table;
  // Both edited this one column, and the laptop's stamp of 5 March is later than the office's of 4
  // March.
  EXPECT_EQ(a.rows("SELECT body FROM note WHERE id = 'n1'"), (std::vector<std::string>{"laptop edit"}));
  // The edits touched different columns, so the merged row keeps both, whichever stamp is later.
  EXPECT_EQ(a.rows("SELECT title, body_json FROM document"),
            (std::vector<std::string>{"Office title|{\"type\":\"doc\"}"}));
  // The office's case gives way and moves from 2 to 3, while the laptop's keeps 2.
  EXPECT_EQ(a.rows("SELECT id, number FROM legal_case ORDER BY number"),
            (std::vector<std::string>{"c1|1", "c-laptop|2", "c-office|3"}));
  EXPECT_EQ(a.rows("SELECT key FROM field_default"), (std::vector<std::string>{"zip"}));
  for (Computer* c : {&a, &b}) {
    SCOPED_TRACE(c->name());
    // The row comparison above leaves out the events' numbers and hashes, so each computer's chain
    // is verified by itself, and its length is matched with the number of events.
    auto chain = verify_event_chain(&c->db());
    ASSERT_TRUE(chain.ok());
    EXPECT_TRUE(chain->ok);
    EXPECT_EQ(chain->entries, static_cast<int64_t>(rows_a.at("event_log").size()));
    // SQLite returns one row per broken reference, so an empty result means that every reference
    // still finds its parent.
    EXPECT_TRUE(c->rows("PRAGMA foreign_key_check").empty());
  }
}

}  // namespace
}  // namespace quorvel::test
