// Exporting the recorded local changes and committing what went up, on the real store with its
// change-tracking triggers; every change set is read back by the independent Python reader.
#include "core/sync/change_export.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/change_set.h"
#include "core/sync/row_values.h"
#include "platform/files.h"
#include "platform/blake3.h"
#include "store/device_file.h"
#include "store/migrations.h"
#include "sync_fixture.h"

namespace quorvel::test {
namespace {

using sync::ExportOutcome;
using sync::Sealed;

// Blob names are 32 lower-case hex digits, and the first two name the vault subfolder, so kBlobB
// is looked for in vault/fe. kBlobA belongs to the attachment that counts as already pushed and
// kBlobB to attachments added inside a test, so a list of names shows which rows went into a set.
constexpr const char* kBlobA = "0123456789abcdef0123456789abcdef";
constexpr const char* kBlobB = "fedcba9876543210fedcba9876543210";
// At 324 characters this is long enough for the exporter to send it as a hash when it is the old
// value of a changed column; the short note bodies travel as plain text. It holds no single quote,
// so it can be spliced into an SQL literal unescaped.
const std::string kLongBody = "{\"type\":\"doc\",\"text\":\"" + std::string(300, 'x') + "\"}";

class SyncExport : public ::testing::Test {
 protected:
  // The store as the last push left it: rows of most tracked tables, nothing recorded.
  void SetUp() override {
    // The rows the new store already holds get a fixed stamp, because the expected diffs name the
    // old updated_at exactly.
    s_.exec("UPDATE app_setting SET updated_at = '2025-01-01T00:00:00Z'");
    s_.exec("UPDATE revision_type SET created_at = '2025-01-01T00:00:00Z', updated_at = '2025-01-01T00:00:00Z'");
    // Parents go in before the rows that refer to them. The photo is binary so that a diff has to
    // carry a value JSON cannot hold directly: x'00FF' is expected as {"$hex":"00FF"}. Its
    // updated_at is a day after created_at, which shows which of the two ends up in the record.
    s_.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at, photo) VALUES "
        "('a1', 'person', 'Ana', '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', x'00FF')");
    s_.exec("INSERT INTO person_details (archive_id, first_name) VALUES ('a1', 'Ana')");
    s_.exec(
        "INSERT INTO archive_field_value (archive_id, key, value, updated_at) VALUES "
        "('a1', 'city', 'Lima', '2025-01-01T00:00:00Z')");
    s_.exec(
        "INSERT INTO field_default (key, label, value, updated_at) VALUES ('city', 'City', 'Lima', "
        "'2025-01-01T00:00:00Z')");
    s_.exec(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
        "('c1', 'a1', 1, 'Case', '2025-01-01', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    // The session must have a closed_at, since an open session recorded here stops every export.
    // That closing time, 10:30, is also the stamp its record carries, not the heartbeat of 10:00.
    s_.exec(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES "
        "('s1', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z', '2025-01-01T10:30:00Z')");
    s_.exec(line_insert("l1", 1));
    s_.exec(
        "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
        "('n1', 'a1', 'old text', '2025-03-01T08:00:00Z', '2025-03-01T08:00:00Z')");
    s_.exec(
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES "
        "('d1', 'a1', 'Doc', '" +
        kLongBody + "', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    s_.exec(attachment_insert("x1", kBlobA));
    // This has to come last. The triggers recorded each insert above, and without the clearing
    // these rows would count as made here and go out whole; afterwards the first edit of a row
    // saves its old values as the base to diff against.
    s_.clear_bookkeeping();
  }

  static std::string line_insert(const char* id, int position) {
    return fmt::format(
        "INSERT INTO session_line (id, session_id, position, revision_type_name_es, "
        "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) VALUES "
        "('{}', 's1', {}, 'Consulta', 'Consultation', 'hourly', 100, 6, 10)",
        id, position);
  }
  // Without deleted_at the bare word NULL goes into the statement, otherwise the time in quotes.
  // Arguments are not escaped, so they must not contain a single quote. The updated_at of
  // 2025-01-05 is what the record later shows as its stamp.
  static std::string attachment_insert(const char* id, const std::string& blob, const char* deleted_at = nullptr) {
    return fmt::format(
        "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at, deleted_at) VALUES ('{}', 'a1', 's1', 'pdf', 'a.pdf', "
        "'application/pdf', 3, 'h', '{}', 'k', '2025-01-01T00:00:00Z', '2025-01-05T00:00:00Z', {})",
        id, blob, deleted_at ? fmt::format("'{}'", deleted_at) : "NULL");
  }

  Result<ExportOutcome> run_export(bool full = false) {
    return sync::export_change_set(s_.state(), {s_.cloud_dir(), "Office PC", full});
  }
  // A failed export is reported and an empty Sealed returned, so the caller runs on and may fail
  // again on the empty values. ASSERT macros cannot be used here because they return without a
  // value. An outcome other than Sealed, such as NothingToSend, counts as a failure too.
  Sealed export_sealed(bool full = false) {
    auto out = run_export(full);
    EXPECT_TRUE(out.ok()) << describe(out.error());
    if (!out.ok() || !std::holds_alternative<Sealed>(*out)) {
      ADD_FAILURE() << "not sealed";
      return {};
    }
    return std::get<Sealed>(*out);
  }
  // The records of a change set as the independent reader sees them.
  std::vector<Json> records_of(const Sealed& sealed) {
    // The reader returns each record as its line of text, which is parsed strictly here, so these
    // checks do not rest on the exporter's own idea of what it wrote. The count is compared with
    // the one the exporter reported.
    Json seen = python_read_change_set(sealed.file);
    std::vector<Json> out;
    for (const Json& line : seen["records"]) out.push_back(*parse_json_strict(line.get<std::string>()));
    EXPECT_EQ(out.size(), sealed.records);
    return out;
  }
  // The bound is the dirty_upto of the set that went up. Passing a newer maximum from sync_dirty
  // would confirm changes that were never sent. The lock is held until the commit has returned.
  Status commit(int64_t upto) {
    auto guard = s_.state().lock();
    return sync::commit_sent_changes(*guard, upto);
  }
  // One flat list of the three tracking tables, each line tagged with its table, so a single
  // comparison shows that nothing moved and an empty list that nothing is recorded. Entry ids are
  // left out and only order the lines; tests that care about ids query them directly. The sent
  // column is included, so a half-finished export shows up as well.
  std::vector<std::string> bookkeeping() {
    auto dirty = s_.rows("SELECT 'dirty', tbl, pk FROM sync_dirty ORDER BY id");
    auto base = s_.rows("SELECT 'base', tbl, pk, base, sent FROM sync_base ORDER BY tbl, pk");
    auto gone = s_.rows("SELECT 'tombstone', tbl, pk, deleted_at FROM sync_tombstone ORDER BY tbl, pk");
    dirty.insert(dirty.end(), base.begin(), base.end());
    dirty.insert(dirty.end(), gone.begin(), gone.end());
    return dirty;
  }
  // Whole records must carry each column of their table. Asking the schema for the number keeps
  // the tests right when a migration adds a column.
  int64_t column_count(const char* table) {
    return query_count(s_.db(), fmt::format("SELECT count(*) FROM pragma_table_info('{}')", table));
  }

  SyncStore s_;
};

bool same_json(const Json& a, const Json& b) { return sync::json_equal(a, b); }

// The edits are made in an order unlike the one expected in the file: field_default is deleted
// near the end yet comes second. Records are grouped by table with parents ahead of the rows that
// need them, so a reader can apply them from top to bottom.
TEST_F(SyncExport, ScriptedEditsGiveExactlyTheExpectedRecords) {
  s_.exec("UPDATE app_setting SET value = 'EUR', updated_at = '2025-03-01T10:00:00Z' WHERE key = 'currency'");
  s_.exec("UPDATE note SET body = 'new text', updated_at = '2025-03-02T09:30:00Z' WHERE id = 'n1'");
  s_.exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "('n2', 'a1', 'draft', '2025-03-03T00:00:00Z', '2025-03-03T00:00:00Z')");
  // The edit of a row made since the last push must not give it a base. The other computers do not
  // have the row, and a diff against a version they never saw would create nothing there.
  s_.exec("UPDATE note SET body = 'made here' WHERE id = 'n2'");
  s_.exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "('n3', 'a1', 'short-lived', '2025-03-03T00:00:00Z', '2025-03-03T00:00:00Z')");
  s_.exec("DELETE FROM note WHERE id = 'n3'");
  s_.exec("UPDATE archive SET photo = x'0102', updated_at = '2025-03-04T00:00:00Z' WHERE id = 'a1'");
  s_.exec(
      "UPDATE archive_field_value SET value = 'Quito', updated_at = '2025-03-04T00:00:00Z' "
      "WHERE archive_id = 'a1' AND key = 'city'");
  // Only the line table is touched. The trigger has to mark the owning session, because lines have
  // no records of their own and travel inside the session's.
  s_.exec(line_insert("l2", 2));
  s_.exec("UPDATE document SET body_json = '{\"type\":\"doc\"}', updated_at = '2025-03-05T00:00:00Z' WHERE id = 'd1'");
  s_.exec(attachment_insert("x2", kBlobB));
  s_.exec(
      "INSERT INTO note_revision (id, note_id, session_id, body, created_at) VALUES "
      "('r1', 'n1', 's1', 'old text', '2025-03-02T09:30:00Z')");
  // The explicit seq of 57 differs from the row's position in the table, so a lookup by anything
  // but the key would miss it. The hash is a plain word because the export only has to copy it
  // into origin.
  s_.exec(
      "INSERT INTO event_log (seq, at, kind, payload, prev_hash, hash) VALUES "
      "(57, '2025-03-06T00:00:00Z', 'note_revised', '{}', 'p', 'local-hash')");
  s_.exec("DELETE FROM field_default WHERE key = 'city'");
  // Neither statement touches updated_at. After the second one the row equals its base in each
  // column; a changed stamp alone would be a difference and would be sent.
  s_.exec("UPDATE legal_case SET title = 'Other' WHERE id = 'c1'");
  s_.exec("UPDATE legal_case SET title = 'Case' WHERE id = 'c1'");  // changed back: no record
  // The DELETE statements give no time, so the store chooses it. It is read back here to be
  // compared with the "at" of the two deletion records.
  const std::string field_gone_at = s_.rows("SELECT deleted_at FROM sync_tombstone WHERE pk = 'city'").at(0);
  const std::string note_gone_at = s_.rows("SELECT deleted_at FROM sync_tombstone WHERE pk = 'n3'").at(0);
  // The entry of the legal_case that was changed back lies within this bound too, although it
  // yields no record, so a commit clears it together with the rest.
  const int64_t last_dirty = query_count(s_.db(), "SELECT max(id) FROM sync_dirty");

  Sealed sealed = export_sealed();
  EXPECT_EQ(sealed.dirty_upto, last_dirty);
  EXPECT_FALSE(sealed.full);
  EXPECT_EQ(sealed.file, s_.cloud_dir() / "changes.out");
  // Only the new attachment's blob is listed; x1 was not touched, so its file is taken to be
  // uploaded already.
  EXPECT_EQ(sealed.blobs, (std::vector<std::string>{kBlobB}));
  ASSERT_EQ(sealed.blob_files.size(), 1u);
  EXPECT_EQ(sealed.blob_files[0].second, s_.dir() / "vault" / "fe" / kBlobB);

  const std::vector<Json> records = records_of(sealed);
  std::vector<std::string> tables;
  for (const Json& r : records) tables.push_back(r["t"]);
  EXPECT_EQ(tables,
            (std::vector<std::string>{"app_setting", "field_default", "archive", "archive_field_value", "session",
                                      "note", "note", "note", "note_revision", "document", "attachment", "event_log"}));
  // The checks below index records 0 to 11 directly, so a wrong count has to end the test here.
  ASSERT_EQ(records.size(), 12u);
  // A diff's row holds the key and the changed columns, its from the old values of those columns
  // without the key, and v the row's new stamp. Where the key has two parts, as in
  // archive_field_value, both are in row. A deletion has just the table, the key and its time.
  const Json expected_diffs[] = {
      {{"t", "app_setting"},
       {"row", {{"key", "currency"}, {"updated_at", "2025-03-01T10:00:00Z"}, {"value", "EUR"}}},
       {"from", {{"updated_at", "2025-01-01T00:00:00Z"}, {"value", "USD"}}},
       {"v", "2025-03-01T10:00:00Z"}},
      {{"t", "field_default"}, {"gone", "city"}, {"at", field_gone_at}},
      {{"t", "archive"},
       {"row", {{"id", "a1"}, {"photo", {{"$hex", "0102"}}}, {"updated_at", "2025-03-04T00:00:00Z"}}},
       {"from", {{"photo", {{"$hex", "00FF"}}}, {"updated_at", "2025-01-02T00:00:00Z"}}},
       {"v", "2025-03-04T00:00:00Z"}},
      {{"t", "archive_field_value"},
       {"row", {{"archive_id", "a1"}, {"key", "city"}, {"updated_at", "2025-03-04T00:00:00Z"}, {"value", "Quito"}}},
       {"from", {{"updated_at", "2025-01-01T00:00:00Z"}, {"value", "Lima"}}},
       {"v", "2025-03-04T00:00:00Z"}},
  };
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(same_json(records[i], expected_diffs[i])) << records[i].dump();
  // The same record is also compared as text, which fixes the canonical form: keys sorted at each
  // level and no spaces. Hashes of old values are taken over this form, so a change in it would
  // make computers disagree about equal values.
  EXPECT_EQ(
      canonical_json(records[0]),
      R"({"from":{"updated_at":"2025-01-01T00:00:00Z","value":"USD"},"row":{"key":"currency","updated_at":"2025-03-01T10:00:00Z","value":"EUR"},"t":"app_setting","v":"2025-03-01T10:00:00Z"})");

  // The session is dirty through its lines only: a full record with every line.
  const Json& session = records[4];
  EXPECT_EQ(session["row"].size(), column_count("session"));
  EXPECT_EQ(session["v"], "2025-01-01T10:30:00Z");
  EXPECT_FALSE(session.contains("from"));
  // Line l1 was already pushed and is sent again beside the new l2, since the receiver replaces
  // the lines as a group and would otherwise lose it. They come in order of position.
  ASSERT_EQ(session["children"]["session_line"].size(), 2u);
  EXPECT_EQ(session["children"]["session_line"][1]["id"], "l2");
  EXPECT_EQ(session["children"]["session_line"][0].size(), column_count("session_line"));

  EXPECT_TRUE(
      same_json(records[5], (Json{{"t", "note"},
                                  {"row", {{"body", "new text"}, {"id", "n1"}, {"updated_at", "2025-03-02T09:30:00Z"}}},
                                  {"from", {{"body", "old text"}, {"updated_at", "2025-03-01T08:00:00Z"}}},
                                  {"v", "2025-03-02T09:30:00Z"}})))
      << records[5].dump();
  // Made here and changed before the push: whole.
  EXPECT_FALSE(records[6].contains("from"));
  EXPECT_EQ(records[6]["row"]["body"], "made here");
  EXPECT_EQ(records[6]["row"].size(), column_count("note"));
  // Made and deleted before the push: the tombstone only.
  EXPECT_TRUE(same_json(records[7], (Json{{"t", "note"}, {"gone", "n3"}, {"at", note_gone_at}})));
  // History rows have no stamp.
  EXPECT_EQ(records[8], (Json{{"t", "note_revision"},
                              {"row",
                               {{"body", "old text"},
                                {"created_at", "2025-03-02T09:30:00Z"},
                                {"id", "r1"},
                                {"note_id", "n1"},
                                {"session_id", "s1"}}}}));
  // A long old body goes as its hash.
  EXPECT_TRUE(same_json(records[9]["from"]["body_json"], (Json{{"$h", blake3_hex(canonical_json(Json(kLongBody)))}})));
  // Only the old side is shortened to a hash. A receiver merely compares it with the hash of its
  // own value, but it needs the new body in full to store it.
  EXPECT_EQ(records[9]["row"]["body_json"], "{\"type\":\"doc\"}");
  EXPECT_EQ(records[10]["row"]["blob"], kBlobB);
  EXPECT_EQ(records[10]["v"], "2025-01-05T00:00:00Z");
  // The event-log entry 57 is found by its key text bound as an integer; its origin is its own hash.
  EXPECT_EQ(records[11]["row"]["seq"], 57);
  EXPECT_EQ(records[11]["origin"], "local-hash");
  EXPECT_FALSE(records[11].contains("v"));

  // The header.
  Json seen = python_read_change_set(sealed.file);
  EXPECT_EQ(seen["header"]["device"], "Office PC");
  EXPECT_EQ(seen["header"]["created_at"], "2026-03-04T05:06:07Z");
  EXPECT_EQ(seen["header"]["records"], 12);
  // No sync cursor has been stored in this test, so the set is based on 0; the full export below
  // stores 17 and finds it here.
  EXPECT_EQ(seen["header"]["base_seq"], 0);
  EXPECT_EQ(seen["header"]["schema_version"], kLatestSchemaVersion);
  EXPECT_EQ(seen["header"]["app_version"], "1.1.2");
  struct stat st {};
  ASSERT_EQ(::stat(sealed.file.c_str(), &st), 0);
  // The mask drops the file type bits. The set is readable and writable by its owner only, and the
  // folder has the execute bit besides, which is needed to enter it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(s_.cloud_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Rows with a base now hold the version that went up.
  EXPECT_EQ(
      s_.rows("SELECT sent FROM sync_base WHERE tbl = 'note' AND pk = 'n1'"),
      (std::vector<std::string>{
          R"({"archive_id":"a1","body":"new text","case_id":null,"created_at":"2025-03-01T08:00:00Z","deleted_at":null,"id":"n1","updated_at":"2025-03-02T09:30:00Z"})"}));
}

// The bound separates two moments for the same row. Note n1 goes up as "first" and is then edited
// to "second": the commit must keep it recorded but move its base from "old text" to "first". The
// setting was not touched again and must vanish from the records.
TEST_F(SyncExport, CommitClearsWhatWentUpAndKeepsLaterChanges) {
  s_.exec("UPDATE note SET body = 'first', updated_at = '2025-03-02T00:00:00Z' WHERE id = 'n1'");
  s_.exec("UPDATE app_setting SET value = 'EUR' WHERE key = 'currency'");
  Sealed sealed = export_sealed();
  // Changes while the change set is on its way.
  s_.exec("UPDATE note SET body = 'second', updated_at = '2025-03-03T00:00:00Z' WHERE id = 'n1'");
  s_.exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "('n4', 'a1', 'later', '2025-03-03T00:00:00Z', '2025-03-03T00:00:00Z')");
  // Read before the commit to show that an entry above the bound keeps its id and is not written
  // anew.
  const std::string n4_dirty = s_.rows("SELECT id FROM sync_dirty WHERE pk = 'n4'").at(0);

  ASSERT_TRUE(commit(sealed.dirty_upto).ok());
  EXPECT_EQ(s_.rows("SELECT tbl, pk FROM sync_dirty ORDER BY id"), (std::vector<std::string>{"note|n1", "note|n4"}));
  EXPECT_EQ(s_.rows("SELECT id FROM sync_dirty WHERE pk = 'n4'").at(0), n4_dirty);
  // For n1 the version that was sent has become the base and sent is empty again. The base of n4
  // is NULL, which marks a row made here that has not gone up yet, so the next set carries it
  // whole.
  EXPECT_EQ(s_.rows("SELECT pk, json_extract(base, '$.body'), sent FROM sync_base ORDER BY pk"),
            (std::vector<std::string>{"n1|first|NULL", "n4|NULL|NULL"}));

  // The next change set diffs against what the other computers now have.
  Sealed next = export_sealed();
  auto records = records_of(next);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["row"]["body"], "second");
  EXPECT_EQ(records[0]["from"]["body"], "first");
  EXPECT_FALSE(records[1].contains("from"));
  ASSERT_TRUE(commit(next.dirty_upto).ok());
  EXPECT_TRUE(bookkeeping().empty());
}

TEST_F(SyncExport, WithoutACommitEverythingStaysRecorded) {
  s_.exec("UPDATE note SET body = 'first' WHERE id = 'n1'");
  s_.exec("DELETE FROM field_default WHERE key = 'city'");
  // The ids are compared here, as the commit bound is one of them. The full bookkeeping() list
  // would not do, because a successful export fills the sent column even when no commit follows.
  const auto before = s_.rows("SELECT id, tbl, pk FROM sync_dirty ORDER BY id");
  Sealed first = export_sealed();
  EXPECT_EQ(s_.rows("SELECT id, tbl, pk FROM sync_dirty ORDER BY id"), before);
  EXPECT_EQ(query_count(s_.db(), "SELECT count(*) FROM sync_tombstone"), 1);
  // The first set has to be read before the second export, which writes to the same path.
  const auto first_records = records_of(first);
  // The upload failed: the next export rebuilds the same change set.
  Sealed again = export_sealed();
  EXPECT_EQ(records_of(again), first_records);
  EXPECT_EQ(again.dirty_upto, first.dirty_upto);
}

TEST_F(SyncExport, AFailedExportLeavesTheBookkeepingAsItWas) {
  s_.exec("UPDATE note SET body = 'first' WHERE id = 'n1'");
  // Unlike after a successful export, the sent column must be unchanged too: what was noted before
  // the failure has to be rolled back.
  const auto before = bookkeeping();
  // The cloud work folder cannot be made: a file stands in its place.
  ASSERT_TRUE(write_file_atomic(s_.cloud_dir(), "not a folder").ok());
  auto out = run_export();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().code(), ErrorCode::io);
  EXPECT_EQ(bookkeeping(), before);

  // A live attachment whose file name could become a path.
  std::filesystem::remove(s_.cloud_dir());
  // The insert is itself recorded, so a new snapshot is taken after it. The name holds "../" and
  // would lead out of the vault if it were joined to a path; the export has to refuse it before a
  // change set is written.
  s_.exec(attachment_insert("x3", "../../etc/passwd-0123456789abcd"));
  const auto with_bad_blob = bookkeeping();
  out = run_export();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AppError::validation("invalid file name"));
  EXPECT_EQ(bookkeeping(), with_bad_blob);
  EXPECT_FALSE(std::filesystem::exists(s_.cloud_dir() / "changes.out"));

  // A row without its key (SQLite lets a TEXT primary key be NULL; the triggers refuse to record
  // one, so it came in with tracking silenced) stops a full export.
  s_.exec("DELETE FROM attachment WHERE id = 'x3'");
  s_.exec(
      "UPDATE sync_meta SET applying = 1; INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "(NULL, 'a1', 'keyless', '2025-03-03T00:00:00Z', '2025-03-03T00:00:00Z'); UPDATE sync_meta SET applying = 0");
  const auto with_keyless = bookkeeping();
  // Only a full export can meet this row. It reads the tables themselves, while a normal one
  // follows the recorded entries and the keyless row has none.
  out = run_export(/*full=*/true);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), AppError::validation("a note row without its key"));
  EXPECT_EQ(bookkeeping(), with_keyless);
}

TEST_F(SyncExport, NothingToSendCommitsAndWritesNoFile) {
  auto empty = run_export();
  ASSERT_TRUE(empty.ok()) << describe(empty.error());
  EXPECT_TRUE(std::holds_alternative<sync::NothingToSend>(*empty));

  // Changed and changed back: an entry but no record; the entry and its base are gone afterwards.
  s_.exec("UPDATE note SET body = 'other' WHERE id = 'n1'");
  s_.exec("UPDATE note SET body = 'old text' WHERE id = 'n1'");
  // Makes sure there was an entry to clear; otherwise the empty list after the export would prove
  // nothing. No commit is called in this test, so the export itself must drop entries that lead to
  // no record.
  ASSERT_FALSE(bookkeeping().empty());
  auto out = run_export();
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_TRUE(std::holds_alternative<sync::NothingToSend>(*out));
  EXPECT_TRUE(bookkeeping().empty());
  EXPECT_FALSE(std::filesystem::exists(s_.cloud_dir() / "changes.out"));
}

TEST_F(SyncExport, AnOpenSessionOrALockedStoreStopsTheExport) {
  s_.exec("UPDATE note SET body = 'first' WHERE id = 'n1'");
  // Without closed_at the session is open, and being inserted here it is recorded as a local
  // change, which is what makes it hold the export back.
  s_.exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('s2', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z')");
  const auto before = bookkeeping();
  auto out = run_export();
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_TRUE(std::holds_alternative<sync::SessionOpen>(*out));
  EXPECT_EQ(bookkeeping(), before);
  // Not even the work folder exists, so the session is checked before any file work begins.
  EXPECT_FALSE(std::filesystem::exists(s_.cloud_dir()));
  {
    auto guard = s_.state().lock();
    EXPECT_TRUE(*sync::any_session_open(*guard));
    // Dropping the unlocked store puts the state into its locked form. Both helpers must then
    // return the locked error rather than reach for a database that is gone.
    guard->unlocked.reset();
    EXPECT_EQ(sync::any_session_open(*guard).error(), AppError::locked());
    EXPECT_EQ(sync::commit_sent_changes(*guard, 1).error(), AppError::locked());
  }
  auto locked = run_export();
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::locked());
}

TEST_F(SyncExport, ASessionLeftOpenOnAnotherComputerDoesNotHoldThePushBack) {
  s_.exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('s-away', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z')");
  // As merged from another computer: not recorded here.
  s_.exec("DELETE FROM sync_dirty WHERE tbl = 'session' AND pk = 's-away'");
  s_.exec("UPDATE note SET body = 'edited here' WHERE id = 'n1'");
  {
    // The two questions differ: the first looks at any open row, the second only at sessions this
    // computer answers for, being recorded here or opened by this run. The export follows the
    // second, or a session forgotten elsewhere would block it for good.
    auto guard = s_.state().lock();
    EXPECT_TRUE(*sync::any_session_open(*guard));
    EXPECT_FALSE(*sync::local_session_open(*guard));
    guard->open_session = "s-away";  // the same row opened by this run holds it back again
    EXPECT_TRUE(*sync::local_session_open(*guard));
    guard->open_session.reset();
  }
  auto out = run_export();
  ASSERT_TRUE(out.ok()) << describe(out.error());
  EXPECT_TRUE(std::holds_alternative<sync::Sealed>(*out));
}

TEST_F(SyncExport, ASessionWithABaseTravelsAsADiffWithItsLines) {
  s_.exec("UPDATE session SET summary = NULL WHERE id = 's1'");  // recorded, nothing differs
  Sealed sealed = export_sealed();
  auto records = records_of(sealed);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["row"], (Json{{"id", "s1"}}));
  // A note that equals its base gives no record, but a recorded session is sent all the same
  // because its lines go with it. The empty from matters: it marks a diff with no changed columns,
  // while a missing one would mean a whole row.
  EXPECT_EQ(records[0]["from"], Json::object());
  EXPECT_EQ(records[0]["children"]["session_line"].size(), 1u);
}

TEST_F(SyncExport, AFullExportSendsEveryRowThenEveryTombstone) {
  s_.exec("UPDATE note SET body = 'first' WHERE id = 'n1'");
  s_.exec("DELETE FROM field_default WHERE key = 'city'");
  s_.exec(attachment_insert("x4", kBlobB, "2025-02-01T00:00:00Z"));      // deleted: its file is not offered
  s_.exec(attachment_insert("x5", "FEDCBA9876543210FEDCBA9876543210"));  // not a store name
  Device device{"device-1", "token", "Office PC", {}};
  // The stored cursor must come back as base_seq in the header, which tells how far this computer
  // had read when it made the set.
  device.cloud.sync_cursor = 17;
  ASSERT_TRUE(write_device_file(s_.dir(), device).ok());

  Sealed sealed = export_sealed(/*full=*/true);
  EXPECT_TRUE(sealed.full);
  Json seen = python_read_change_set(sealed.file);
  EXPECT_EQ(seen["header"]["full"], true);
  EXPECT_EQ(seen["header"]["base_seq"], 17);

  int64_t rows = 0;
  std::vector<std::string> order;
  // The expected order is built from the table rules, and the counts from the store, so new tables
  // or rows present from the start need no change here. The deleted city has no row left and is
  // counted by its tombstone alone.
  for (const TableRule& rule : table_rules()) {
    const int64_t n = query_count(s_.db(), fmt::format("SELECT count(*) FROM {}", rule.table));
    rows += n;
    for (int64_t i = 0; i < n; ++i) order.emplace_back(rule.table);
  }
  order.emplace_back("field_default");  // the tombstone, after the last table
  auto records = records_of(sealed);
  ASSERT_EQ(records.size(), static_cast<size_t>(rows + 1));
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["t"], order[i]) << i;
  EXPECT_EQ(records.back()["gone"], "city");
  // The loop stops one short of the end to leave out the tombstone. Note n1 has a base, yet a full
  // set sends it without from.
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    EXPECT_FALSE(records[i].contains("from"));
    EXPECT_TRUE(records[i].contains("row"));
  }
  // The deleted x4 adds no name. The upper-case name of x5 is listed among the blobs but gets no
  // path, so just one file is offered for upload.
  EXPECT_EQ(sealed.blobs, (std::vector<std::string>{kBlobA, "FEDCBA9876543210FEDCBA9876543210"}));
  ASSERT_EQ(sealed.blob_files.size(), 1u);
  EXPECT_EQ(sealed.blob_files[0].first, kBlobA);
  // Of all the rows sent, only those with a recorded change keep their sent version; the others
  // have no base row to hold one.
  EXPECT_EQ(s_.rows("SELECT pk FROM sync_base WHERE sent IS NOT NULL ORDER BY pk"),
            (std::vector<std::string>{"n1", "x4", "x5"}));

  ASSERT_TRUE(commit(sealed.dirty_upto).ok());
  // Later full sets have to send the tombstone again, and it also keeps an older record of the row
  // from bringing it back, so a commit must not remove it.
  EXPECT_TRUE(bookkeeping().size() == 1) << "only the tombstone stays";
}

}  // namespace
}  // namespace quorvel::test
