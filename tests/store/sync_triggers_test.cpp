// Change tracking: the generated triggers, their fingerprint, re-installation and what each change
// records in the bookkeeping tables.
#include <gtest/gtest.h>

#include <vector>

#include "platform/blake3.h"
#include "platform/time.h"
#include "store/sync_triggers.h"
#include "store_fixture.h"

namespace quorvel::test {
namespace {

// Installs the sync triggers on a migrated database, changes rows with plain SQL and reads what
// the triggers wrote. A tracked change queues its row in sync_dirty, keeps the earlier content in
// sync_base and notes deletions in sync_tombstone, unless sync_meta.applying is set. Installation
// is judged by the number of triggers, the fingerprint stored in sync_meta and SQLite's
// schema_version, which moves whenever a trigger is created or dropped. Tests often empty the
// bookkeeping tables halfway, so that the next check sees the effect of one statement.
int64_t cookie(const Database& db) { return query_count(db, "PRAGMA schema_version"); }

// Gives an empty string if sync_meta has no row, so a comparison fails cleanly instead of reading
// past the end.
std::string fingerprint(const Database& db) {
  auto rows = query_rows(db, "SELECT triggers FROM sync_meta");
  return rows.empty() ? "" : rows[0];
}

// In LIKE a bare underscore matches any one character, so it is escaped to count just names that
// start with "sync_".
int64_t sync_trigger_count(const Database& db) {
  return query_count(db,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE '\\'");
}

class SyncTriggers : public MigratedStore {
 protected:
  void SetUp() override {
    MigratedStore::SetUp();
    Status st = install_sync_triggers(db_);
    ASSERT_TRUE(st.ok()) << describe(st.error());
    // The order matters: the triggers are already installed, so this deletion itself fills the
    // bookkeeping tables, which the next line then empties.
    exec("DELETE FROM app_setting");  // the schema's seeded settings, before any test change
    exec("DELETE FROM sync_dirty; DELETE FROM sync_base; DELETE FROM sync_tombstone");
  }
  // Returns void because ASSERT_TRUE needs that. A failure ends this helper and is reported with
  // its SQL, but does not by itself stop the calling test.
  void exec(const std::string& sql) {
    Status st = db_.exec(sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << describe(st.error());
  }
  // Ordered by id, which follows the latest change of each row, since a repeated change replaces
  // the entry with a newer one.
  std::vector<std::string> dirty() { return query_rows(db_, "SELECT id, tbl, pk FROM sync_dirty ORDER BY id"); }
  std::vector<std::string> base() { return query_rows(db_, "SELECT tbl, pk, base FROM sync_base ORDER BY tbl, pk"); }
  std::vector<std::string> tombstones() {
    return query_rows(db_, "SELECT tbl, pk FROM sync_tombstone ORDER BY tbl, pk");
  }
};

TEST_F(SyncTriggers, InstallsSixtyThreeTriggersWithTheScriptFingerprint) {
  // Fewer than three triggers for each of the 24 rules, which would be 72, so some tables do not
  // get the full set of insert, update and delete.
  EXPECT_EQ(sync_trigger_count(db_), 63);
  auto script = sync_trigger_script(db_, table_rules());
  ASSERT_TRUE(script.ok());
  // The fingerprint is the first 16 hex digits of the BLAKE3 hash of the whole script, so any
  // change in the script's text shows up in it.
  EXPECT_EQ(fingerprint(db_), blake3_hex(*script).substr(0, 16));
  EXPECT_EQ(fingerprint(db_).size(), 16u);
  EXPECT_EQ(table_rules().size(), 24u);
}

TEST_F(SyncTriggers, ScriptLinesHaveTheFixedForm) {
  auto script = sync_trigger_script(db_, table_rules());
  ASSERT_TRUE(script.ok());
  // The insert trigger deletes before it inserts, so a row has one entry with a fresh id. It
  // clears an old tombstone, and adds a NULL base just when no base exists, meaning there was no
  // earlier content.
  const std::string profile_ins =
      "CREATE TRIGGER sync_profile_ins AFTER INSERT ON profile WHEN (SELECT applying FROM sync_meta) = 0 BEGIN "
      "DELETE FROM sync_dirty WHERE tbl = 'profile' AND pk = CAST(NEW.id AS TEXT); INSERT INTO sync_dirty (tbl, "
      "pk) VALUES ('profile', CAST(NEW.id AS TEXT)); DELETE FROM sync_tombstone WHERE tbl = 'profile' AND pk = "
      "CAST(NEW.id AS TEXT); INSERT INTO sync_base (tbl, pk, base) SELECT 'profile', CAST(NEW.id AS TEXT), NULL "
      "WHERE NOT EXISTS (SELECT 1 FROM sync_base WHERE tbl = 'profile' AND pk = CAST(NEW.id AS TEXT)); END;\n";
  // Compared as a prefix, which also fixes profile as the first rule; the test that erases the
  // first rule depends on that.
  EXPECT_EQ(script->substr(0, profile_ins.size()), profile_ins);
  // An append-only table has no base statement: two blanks before END.
  EXPECT_NE(script->find("AND pk = CAST(NEW.id AS TEXT);  END;\n"), std::string::npos);
  EXPECT_NE(script->find("json_object('key', OLD.\"key\", 'value', OLD.\"value\", 'updated_at', OLD.\"updated_at\")"),
            std::string::npos);
  const TableRule* field_values = find_table_rule("archive_field_value");
  ASSERT_NE(field_values, nullptr);
  // A key of several columns becomes one text, joined by the control character 31. For archive_id
  // 'a1' and key 'k' that is "a1", the separator, then "k".
  EXPECT_EQ(sync_pk_expression(field_values->keys, "NEW"),
            "CAST(NEW.archive_id AS TEXT) || char(31) || CAST(NEW.key AS TEXT)");
  EXPECT_EQ(find_table_rule("install_history"), nullptr);
}

TEST_F(SyncTriggers, ReinstallingTheSameSetChangesNothing) {
  const int64_t before = cookie(db_);
  ASSERT_TRUE(install_sync_triggers(db_).ok());
  // Dropping and recreating even an identical trigger would raise schema_version, so equality
  // proves that the second call left the schema alone.
  EXPECT_EQ(cookie(db_), before);
}

TEST_F(SyncTriggers, AChangedRuleRecreatesTheTriggers) {
  const std::string old_print = fingerprint(db_);
  std::vector<TableRule> rules(table_rules().begin(), table_rules().end());
  rules.erase(rules.begin());  // without profile
  ASSERT_TRUE(install_sync_triggers(db_, rules).ok());
  // profile has three triggers, so 63 - 3 = 60 remain.
  EXPECT_EQ(sync_trigger_count(db_), 60);
  EXPECT_NE(fingerprint(db_), old_print);
  exec(
      "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
      "VALUES ('p1', 'a', 'a@b.c', 'f', 'b', 't', 't')");
  // The old profile triggers must really be gone; had they stayed, this insert would be queued.
  EXPECT_TRUE(dirty().empty());

  ASSERT_TRUE(install_sync_triggers(db_).ok());
  EXPECT_EQ(sync_trigger_count(db_), 63);
  // The same rules on the same schema give the same fingerprint again, whatever was installed in
  // between.
  EXPECT_EQ(fingerprint(db_), old_print);
}

TEST_F(SyncTriggers, ANewColumnChangesTheFingerprintAndIsRecordedInBase) {
  const std::string old_print = fingerprint(db_);
  exec("ALTER TABLE app_setting ADD COLUMN extra TEXT");
  // The triggers list columns by name, so a new column is missing from sync_base until they are
  // generated again.
  ASSERT_TRUE(install_sync_triggers(db_).ok());
  EXPECT_NE(fingerprint(db_), old_print);
  exec("INSERT INTO app_setting (key, value, updated_at, extra) VALUES ('k', 'v', 't1', 'x')");
  // The insert left a NULL base, and an existing base is not replaced. Without this deletion the
  // update would record nothing to compare.
  exec("DELETE FROM sync_base");
  exec("UPDATE app_setting SET value = 'w' WHERE key = 'k'");
  EXPECT_EQ(base(),
            (std::vector<std::string>{R"(app_setting|k|{"key":"k","value":"v","updated_at":"t1","extra":"x"})"}));
}

TEST_F(SyncTriggers, AnExtraSyncTriggerIsDroppedWithTheSet) {
  exec("CREATE TRIGGER sync_leftover AFTER INSERT ON app_setting BEGIN SELECT 1; END");
  // The stray trigger does not alter the generated script, so a matching fingerprint alone is not
  // enough to skip the work: the triggers present must be checked too.
  ASSERT_TRUE(install_sync_triggers(db_).ok());
  EXPECT_EQ(sync_trigger_count(db_), 63);
  EXPECT_EQ(query_count(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'sync_leftover'"), 0);
}

TEST_F(SyncTriggers, InsertUpdateAndDeleteAreRecorded) {
  // A tombstone from an earlier deletion, there so that the insert below has something to clear.
  exec("INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES ('app_setting', 'k', 'old')");
  exec("INSERT INTO app_setting (key, value, updated_at) VALUES ('k', 'v1', 't1')");
  ASSERT_EQ(dirty().size(), 1u);
  const int64_t insert_id = query_count(db_, "SELECT id FROM sync_dirty");
  EXPECT_EQ(base(), (std::vector<std::string>{"app_setting|k|NULL"}));
  EXPECT_TRUE(tombstones().empty());

  // Forgets the NULL base of the insert, so the row now counts as having earlier content worth
  // keeping.
  exec("DELETE FROM sync_base");
  exec("UPDATE app_setting SET value = 'v2', updated_at = 't2' WHERE key = 'k'");
  exec("UPDATE app_setting SET value = 'v3', updated_at = 't3' WHERE key = 'k'");
  ASSERT_EQ(dirty().size(), 1u);
  // Here sync_dirty held a single row that was deleted and inserted again. A plain rowid would be
  // reused, so a larger id shows that ids keep growing.
  EXPECT_GT(query_count(db_, "SELECT id FROM sync_dirty"), insert_id);  // moved to a newer id
  // After v1 -> v2 -> v3 the base is still v1: the first update stores the old row and the second
  // leaves it alone.
  EXPECT_EQ(base(), (std::vector<std::string>{R"(app_setting|k|{"key":"k","value":"v1","updated_at":"t1"})"}));

  exec("DELETE FROM app_setting WHERE key = 'k'");
  ASSERT_EQ(dirty().size(), 1u);
  EXPECT_EQ(tombstones(), (std::vector<std::string>{"app_setting|k"}));
  auto stamp = query_rows(db_, "SELECT deleted_at FROM sync_tombstone");
  ASSERT_EQ(stamp.size(), 1u);
  EXPECT_TRUE(parse_rfc3339(stamp[0]).has_value()) << stamp[0];

  exec("INSERT INTO app_setting (key, value, updated_at) VALUES ('k', 'again', 't4')");
  EXPECT_TRUE(tombstones().empty());
}

TEST_F(SyncTriggers, BookkeepingRollsBackWithTheChange) {
  // The triggers write inside the transaction of the change, so the rollback takes their rows with
  // it.
  exec("BEGIN; INSERT INTO app_setting (key, value, updated_at) VALUES ('k', 'v', 't'); ROLLBACK");
  EXPECT_TRUE(dirty().empty());
  EXPECT_TRUE(base().empty());
}

TEST_F(SyncTriggers, NothingIsRecordedWhileApplying) {
  // This row is created while tracking is still on, so that the later DELETE has a row to remove
  // and could leave a tombstone.
  exec("INSERT INTO app_setting (key, value, updated_at) VALUES ('gone', 'v', 't')");
  exec("DELETE FROM sync_dirty; DELETE FROM sync_base");
  exec("UPDATE sync_meta SET applying = 1");
  exec("INSERT INTO app_setting (key, value, updated_at) VALUES ('k', 'v', 't')");
  exec("UPDATE app_setting SET value = 'w' WHERE key = 'k'");
  exec("DELETE FROM app_setting WHERE key = 'gone'");
  exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a1', 'person', 'A', 't', 't')");
  exec("INSERT INTO event_log (at, kind, payload, prev_hash, hash) VALUES ('t', 'k', '{}', 'p', 'h')");
  EXPECT_TRUE(dirty().empty());
  EXPECT_TRUE(base().empty());
  EXPECT_TRUE(tombstones().empty());
}

TEST_F(SyncTriggers, ArchivePhotoIsRecordedAsHexOrNull) {
  exec(
      "INSERT INTO archive (id, kind, display_name, created_at, updated_at, photo) "
      "VALUES ('a1', 'person', 'A', 't', 't', x'0aff'), ('a2', 'person', 'B', 't', 't', NULL)");
  // Drops the NULL bases of the two inserts, so that the update records the old rows.
  exec("DELETE FROM sync_base");
  exec("UPDATE archive SET display_name = display_name || '!'");
  auto rows =
      query_rows(db_, "SELECT pk, json_extract(base, '$.photo') FROM sync_base WHERE tbl = 'archive' ORDER BY pk");
  // JSON has no binary type, so the bytes 0a ff are stored as an object with upper-case hex. A
  // missing photo is a JSON null, which json_extract returns as SQL NULL.
  EXPECT_EQ(rows, (std::vector<std::string>{R"(a1|{"$hex":"0AFF"})", "a2|NULL"}));
}

TEST_F(SyncTriggers, ASessionLineChangeMarksOnlyItsSessionDirty) {
  exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a1', 'person', 'A', 't', 't')");
  exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s1', 'a1', 't', 't')");
  // Clears the entries of the archive and session inserts, so the session can become dirty just
  // through its lines.
  exec("DELETE FROM sync_dirty; DELETE FROM sync_base");
  for (const char* sql : {"INSERT INTO session_line (id, session_id, position, revision_type_name_es, "
                          "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) "
                          "VALUES ('l1', 's1', 0, 'r', 'r', 'flat', 1, 1, 1)",
                          "UPDATE session_line SET amount_cents = 2", "DELETE FROM session_line"}) {
    SCOPED_TRACE(sql);
    exec(sql);
    auto rows = query_rows(db_, "SELECT tbl, pk FROM sync_dirty");
    // All three statements touch line l1, yet the entry names its session s1. The line gets no
    // entry of its own, and no base is stored either.
    EXPECT_EQ(rows, (std::vector<std::string>{"session|s1"}));
    EXPECT_TRUE(base().empty());
    // Emptied each round, so every statement must mark the session itself and cannot pass on the
    // mark of the one before.
    exec("DELETE FROM sync_dirty");
  }
}

}  // namespace
}  // namespace quorvel::test
