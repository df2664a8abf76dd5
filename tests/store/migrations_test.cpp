/*
 * Drives migrate_database over database files in a temporary folder and compares what it leaves
 * behind: the schema dump, the rows, the report and the copies in the backups folder. Tests of an
 * upgrade first call build_fixture on a fresh database to get the state of an older version, then
 * run the migration. Since a failed ASSERT in a helper ends only that helper, callers look at
 * HasFatalFailure before they go on. The last suites use the migrated version-9 fixture to try the
 * append-only rules and the constraints with plain SQL.
 */
#include "store/migrations.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.h"
#include "store/schema_support.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::kAppVersion;
using test::kKey;
using test::query_count;
using test::query_rows;

// The error code keeps a missing folder from throwing; it gives an empty set, the same answer as
// an empty folder.
std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// The content is no database, which is enough because pruning goes by file names. The stream is a
// temporary, so the file is closed when the statement ends.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// A database built the way an older program left it: for each step, migrate to its version with
// the runner's schema step, then add its rows. Steps accumulate: the v9 fixture holds v1 and v6 rows.
struct FixtureStep {
  uint32_t version;
  const char* rows_script;
};
// Keep the versions ascending, because build_fixture stops at the first one above its target.
constexpr FixtureStep kFixtureSteps[] = {
    {1, "tests/store/fixtures/v01_rows.sql"},
    {6, "tests/store/fixtures/v06_rows.sql"},
    {9, "tests/store/fixtures/v09_rows.sql"},
    {11, "tests/store/fixtures/v11_rows.sql"},
};

// Only versions listed in kFixtureSteps can be built. For 9 the loop goes 0 to 1, 1 to 6 and 6 to
// 9, adding rows after each move; for 10 it would also stop at 9, and the final check would fail.
void build_fixture(const Database& db, uint32_t version) {
  uint32_t current = 0;
  for (const FixtureStep& step : kFixtureSteps) {
    if (step.version > version) break;
    // This calls the schema step directly instead of migrate_database, so building a fixture
    // leaves no copy in the backups folder. Later tests count on that when they expect exactly one
    // file there.
    auto migrated = apply_migrations(db, current, test::table_up_to(step.version));
    ASSERT_TRUE(migrated.ok()) << describe(migrated.error());
    current = step.version;
    // The rows go in before the next step, so later migrations have to carry them over as they
    // would a user's data.
    auto rows = db.exec(test::read_source_file(step.rows_script));
    ASSERT_TRUE(rows.ok()) << step.rows_script << ": " << describe(rows.error());
  }
  ASSERT_EQ(*read_schema_version(db), version);
}

// The columns of a table as a select list of quoted names.
std::string column_list(const Database& db, const std::string& table) {
  // Quoting lets a column bear the name of an SQL keyword. The aggregate gives one row, with the
  // columns in the order of the table.
  return query_rows(db, "SELECT group_concat('\"' || name || '\"', ', ') FROM pragma_table_info('" + table + "')")
      .at(0);
}

// Sorting here rather than in SQL makes two results comparable whatever order the database
// returns, and std::includes in expect_rows_kept requires sorted input.
std::vector<std::string> sorted_rows(const Database& db, const std::string& table, const std::string& columns) {
  auto rows = query_rows(db, "SELECT " + columns + " FROM \"" + table + "\"");
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every row of every table (rows sorted), keyed by table.
std::map<std::string, std::vector<std::string>> snapshot_rows(const Database& db) {
  std::map<std::string, std::vector<std::string>> out;
  // SQLite keeps its autoincrement counters in sqlite_sequence; they are bookkeeping, not data to
  // compare.
  for (const auto& t : query_rows(db,
                                  "SELECT name FROM sqlite_master WHERE type = 'table' "
                                  "AND name <> 'sqlite_sequence' ORDER BY name")) {
    out[t] = sorted_rows(db, t, column_list(db, t));
  }
  return out;
}

// Every row that `before` holds is in `after` with the same values in the columns it had.
void expect_rows_kept(const Database& before, const Database& after) {
  for (const auto& [table, rows] : snapshot_rows(before)) {
    // The new table is read with the old column list, so columns added by a migration do not make
    // a row look changed.
    const auto now = sorted_rows(after, table, column_list(before, table));
    // Extra rows in the new table pass, as a migration may add some. Duplicates count: a row held
    // twice before must be there at least twice after.
    EXPECT_TRUE(std::includes(now.begin(), now.end(), rows.begin(), rows.end())) << table;
  }
}

// Googletest builds a new fixture object for each test, so each gets its own folder. The backups
// folder is not created here, which lets tests check whether the runner made it.
class MigrationTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_ / "quorvel.db"; }
  fs::path backups() const { return dir_ / "backups"; }
  Database open() const { return test::open_or_fail(db_path()); }
  // The version-9 fixture brought to version 12 by the runner.
  void migrate_fixture_of_v9(const Database& db) const {
    build_fixture(db, 9);
    // Without this return a half-built fixture would be migrated and the real cause would be
    // buried under later failures.
    if (::testing::Test::HasFatalFailure()) return;
    auto report = migrate_database(db, kKey, backups(), kAppVersion);
    ASSERT_TRUE(report.ok()) << describe(report.error());
  }

  test::TempDir dir_;
};

// A new database goes from 0 to 12 in one run. It has nothing to save, so neither a copy nor the
// backups folder may appear.
TEST_F(MigrationTest, EmptyDatabaseMatchesTheCheckedInSchemaDump) {
  Database db = open();
  auto report = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_TRUE(report.ok()) << describe(report.error());
  EXPECT_EQ(report->from, 0u);
  EXPECT_EQ(report->to, 12u);
  EXPECT_FALSE(report->backup.has_value());
  EXPECT_FALSE(fs::exists(backups())) << "no copy of an empty database";
  EXPECT_EQ(*read_schema_version(db), 12u);
  EXPECT_EQ(query_count(db, "PRAGMA foreign_keys"), 1);

  const std::string actual = test::dump_schema(db);
  const std::string golden_rel = "tests/store/golden/schema_v12.txt";
  // Any value of the variable turns this on. The file is written before the comparison reads it,
  // so an update run passes; binary mode keeps the line ends as they are in the dump.
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    std::ofstream(fs::path(QV_SOURCE_DIR) / golden_rel, std::ios::binary) << actual;
  }
  EXPECT_EQ(actual, test::read_source_file(golden_rel))
      << "the schema drifted; if on purpose, rerun with QV_UPDATE_GOLDEN=1 and review the diff";
}

TEST_F(MigrationTest, MigrationTableCarriesVersionsOneToTwelveInOrder) {
  auto table = migration_table();
  ASSERT_EQ(table.size(), 12u);
  for (size_t i = 0; i < table.size(); ++i) {
    // Versions must run without gaps from 1, because the failing-migration test finds an entry at
    // index version minus 1.
    EXPECT_EQ(table[i].version, i + 1);
    EXPECT_FALSE(table[i].script.empty());
  }
  EXPECT_EQ(kLatestSchemaVersion, 12u);
}

TEST_F(MigrationTest, SeedRowsOfANewDatabase) {
  Database db = open();
  ASSERT_TRUE(migrate_database(db, kKey, backups(), kAppVersion).ok());
  // Ordering by rowid shows the rows as they were inserted. Each row comes back as one string with
  // its columns joined by a bar and a null written as NULL.
  EXPECT_EQ(query_rows(db,
                       "SELECT id, name_es, name_en, pricing, rate_cents, sort_order, active FROM revision_type "
                       "ORDER BY rowid"),
            (std::vector<std::string>{
                "consultation|Consulta|Consultation|hourly|0|1|1",
                "drafting|Redacción de documentos|Document drafting|hourly|0|2|1",
                "review|Revisión de documentos|Document review|hourly|0|3|1",
                "research|Investigación legal|Legal research|hourly|0|4|1",
                "meeting|Reunión o llamada|Meeting or call|hourly|0|5|1",
                "hearing|Audiencia / tribunal|Hearing / court|hourly|0|6|1",
                "admin|Gestión administrativa|Administrative task|flat|0|7|1",
                "no_charge|Sin cargo|No charge|flat|0|8|1",
            }));
  EXPECT_EQ(query_rows(db, "SELECT key, value FROM app_setting ORDER BY rowid"),
            (std::vector<std::string>{"currency|USD", "billing_increment_minutes|6"}));
  EXPECT_EQ(query_rows(db, "SELECT id, applying, triggers FROM sync_meta"), (std::vector<std::string>{"1|0|NULL"}));
  // The pattern has to match the whole text: a UTC time to the second, with no fraction. UNION
  // drops repeated stamps, so each distinct one is checked once.
  const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  for (const auto& t :
       query_rows(db, "SELECT created_at FROM revision_type UNION SELECT updated_at FROM app_setting")) {
    EXPECT_TRUE(std::regex_match(t, stamp)) << t;
  }
}

struct FixtureCase {
  uint32_t version;
  std::vector<std::string> session_lines;  // id, session, position, type, es, en, pricing, rate, minutes, amount
  std::vector<std::string> sync_dirty;     // id, tbl, pk
};

class FixtureMigrationTest : public MigrationTest, public ::testing::WithParamInterface<FixtureCase> {};

// The parameter is the version to start from and what must be found at version 12. The same steps
// run for each: build, snapshot, migrate, compare the data, open the copy, migrate again.
TEST_P(FixtureMigrationTest, MigratesToTwelveWithItsDataAndBackfills) {
  const FixtureCase& c = GetParam();
  Database db = open();
  build_fixture(db, c.version);
  if (HasFatalFailure()) return;
  const auto before_rows = snapshot_rows(db);
  // Only the tail of the name is known in advance, since the time stamp in front depends on when
  // the test runs.
  const std::string pre_copy_name = std::string("-pre-migration-v") + std::to_string(c.version) + "-to-v12-app1.1.2.db";

  // A second connection keeps the old table forms for the comparison below.
  fs::copy_file(db_path(), dir_ / "before.db");
  Database before = test::open_or_fail(dir_ / "before.db");

  auto report = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_TRUE(report.ok()) << describe(report.error());
  EXPECT_EQ(report->from, c.version);
  EXPECT_EQ(report->to, 12u);
  EXPECT_EQ(*read_schema_version(db), 12u);
  EXPECT_EQ(query_count(db, "PRAGMA foreign_keys"), 1);
  // This is the same dump the empty database is held to, so an upgraded database and a new one
  // must end with the same schema.
  EXPECT_EQ(test::dump_schema(db), test::read_source_file("tests/store/golden/schema_v12.txt"));

  expect_rows_kept(before, db);
  EXPECT_EQ(query_rows(db,
                       "SELECT id, session_id, position, coalesce(revision_type_id, 'NULL'), "
                       "revision_type_name_es, revision_type_name_en, pricing, rate_cents, billed_minutes, "
                       "amount_cents FROM session_line ORDER BY id"),
            c.session_lines);
  EXPECT_EQ(query_rows(db, "SELECT id, tbl, pk FROM sync_dirty ORDER BY id"), c.sync_dirty);
  EXPECT_EQ(query_count(db, "SELECT count(*) FROM sync_meta WHERE id = 1 AND applying = 0"), 1);

  // The pre-migration copy: named by the stamp and versions, opens with the key, still the old version.
  ASSERT_TRUE(report->backup.has_value());
  const std::string name = report->backup->filename().string();
  // The inner replace puts a backslash before each dot and dash, so app1.1.2.db becomes
  // app1\.1\.2\.db and a dot cannot match some other character.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}-\d{6})" +
                                                std::regex_replace(pre_copy_name, std::regex(R"([.\-])"), R"(\$&)"))))
      << name;
  EXPECT_EQ(report->backup->parent_path(), backups());
  Database copy = test::open_or_fail(*report->backup);
  EXPECT_EQ(*run_quick_check(copy), "ok");
  EXPECT_EQ(*read_schema_version(copy), c.version);
  // The copy must hold the rows from before the first step; a copy taken midway would already
  // differ.
  EXPECT_EQ(snapshot_rows(copy), before_rows);

  // A second run finds version 12: nothing happens.
  auto again = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->from, 12u);
  EXPECT_FALSE(again->backup.has_value());
  // The count is still one, so the second run added no copy under another name either.
  EXPECT_EQ(file_names(backups()).size(), 1u);
}

// An hourly line is rate times minutes over 60: 15000 cents for 60 minutes gives 15000. The
// session without a revision type still gets a line, with a null type, empty names and zero
// amounts. A line id is its session id followed by a colon and the position.
const std::vector<std::string> kLinesOfV6 = {
    "s-hourly:1|s-hourly|1|review|Revisión de documentos|Document review|hourly|15000|60|15000",
    "s-null:1|s-null|1|NULL|||hourly|0|0|0",
};

// The flat line costs 5000 cents for 30 minutes, so its minutes do not scale the amount; it stands
// first because the query orders by id. Version 1 ends with no lines. Only the version-11 case
// expects dirty rows: the empty lists of the others require that the migration's own writes leave
// none behind.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FixtureMigrationTest,
    ::testing::Values(
        FixtureCase{1, {}, {}}, FixtureCase{6, kLinesOfV6, {}},
        FixtureCase{9,
                    {"s-flat:1|s-flat|1|admin|Gestión administrativa|Administrative task|flat|5000|30|5000",
                     kLinesOfV6[0], kLinesOfV6[1]},
                    {}},
        FixtureCase{11,
                    {"s-flat:1|s-flat|1|admin|Gestión administrativa|Administrative task|flat|5000|30|5000",
                     kLinesOfV6[0], kLinesOfV6[1]},
                    {"1|archive|a-person", "2|person_details|a-person", "3|archive|a-entity", "4|note|n-1",
                     "5|person_details|a-entity", "6|entity_details|a-person", "7|entity_details|a-entity"}}),
    [](const auto& info) { return "FromVersion" + std::to_string(info.param.version); });

// One step of the table is swapped for a script that must fail; target is the version the error
// has to name, and detail a part of its text.
struct FailingCase {
  const char* name;
  uint32_t replaced_version;  // the entry whose script is replaced
  const char* script;
  uint32_t target;
  const char* detail;
};

class FailingMigrationTest : public MigrationTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingMigrationTest, LeavesVersionAndDataAndForeignKeysAsTheyWere) {
  const FailingCase& c = GetParam();
  Database db = open();
  build_fixture(db, 9);
  if (HasFatalFailure()) return;
  const std::string schema_before = test::dump_schema(db);
  const auto rows_before = snapshot_rows(db);

  // The change is made on a copy of the table, which is handed to the runner as an argument, so
  // other tests keep the real one.
  std::vector<Migration> table(migration_table().begin(), migration_table().end());
  table.at(c.replaced_version - 1).script = c.script;
  auto report = migrate_database(db, kKey, backups(), kAppVersion, table);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().code(), ErrorCode::migration_failed);
  EXPECT_EQ(report.error().number1(), c.target);
  EXPECT_NE(report.error().text().find(c.detail), std::string::npos) << report.error().text();
  EXPECT_NE(report.error().message().find("migration to schema v" + std::to_string(c.target) +
                                          " failed, no changes were made: "),
            std::string::npos);

  // With the fault in step 11, step 10 has already run, yet the version must still be 9. The steps
  // of one run therefore stand or fall together.
  EXPECT_EQ(*read_schema_version(db), 9u);
  EXPECT_EQ(test::dump_schema(db), schema_before) << "no table of version 10 or later remains";
  EXPECT_EQ(snapshot_rows(db), rows_before);
  // SQLite ignores a change of this setting inside a transaction, so it can only be put back on
  // after the rollback has ended the transaction.
  EXPECT_EQ(query_count(db, "PRAGMA foreign_keys"), 1);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(file_names(backups()).size(), 1u) << "the pre-migration copy stays";
}

// The first script creates a table before it fails, to prove that the work of the failing step is
// undone as well. The second inserts a row whose archive does not exist; the insert itself passes,
// and the foreign key check is what reports it.
INSTANTIATE_TEST_SUITE_P(
    Injected, FailingMigrationTest,
    ::testing::Values(FailingCase{"ScriptFails", 11,
                                  "CREATE TABLE half_done (x TEXT); INSERT INTO no_such_table VALUES (1);", 11,
                                  "no such table: no_such_table"},
                      FailingCase{"DanglingReference", 12,
                                  "INSERT INTO note (id, archive_id, body, created_at, updated_at) "
                                  "VALUES ('n-x', 'no-archive', 'b', 't', 't');",
                                  12, "foreign key check failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The error carries both numbers, 13 as found and 12 as supported. The refusal comes before
// anything is written: no table is created and no copy is made.
TEST_F(MigrationTest, NewerDatabaseIsRefusedUntouched) {
  Database db = open();
  ASSERT_TRUE(set_schema_version(db, 13).ok());
  auto report = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().code(), ErrorCode::database_newer_than_app);
  EXPECT_EQ(report.error().number1(), 13u);
  EXPECT_EQ(report.error().number2(), 12u);
  EXPECT_EQ(*read_schema_version(db), 13u);
  EXPECT_EQ(query_count(db, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_FALSE(fs::exists(backups()));
}

// Four old copies and the new one make five, so the two oldest go. The other files stay although
// their stamps are just as old, because a copy is recognised by its name.
TEST_F(MigrationTest, MigrationKeepsTheThreeNewestPreMigrationCopiesOnly) {
  fs::create_directories(backups());
  const std::vector<std::string> untouched = {"20200101-000000-manual.db", "20200101-000000-manual-1.db",
                                              "x-pre-migration.txt", "20200101-000000-snapshot.db"};
  for (const auto& n : untouched) touch(backups() / n);
  for (int i = 1; i <= 4; ++i)
    touch(backups() / ("2020010" + std::to_string(i) + "-000000-pre-migration-v8-to-v12-app1.1.0.db"));

  Database db = open();
  build_fixture(db, 9);
  if (HasFatalFailure()) return;
  auto report = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_TRUE(report.ok()) << describe(report.error());

  std::set<std::string> expected(untouched.begin(), untouched.end());
  expected.insert("20200103-000000-pre-migration-v8-to-v12-app1.1.0.db");
  expected.insert("20200104-000000-pre-migration-v8-to-v12-app1.1.0.db");
  // The new copy's name holds the time of the run, so it is taken from the report.
  expected.insert(report->backup->filename().string());
  EXPECT_EQ(file_names(backups()), expected);
}

TEST_F(MigrationTest, PruneKeepsThreeAndIgnoresOtherFiles) {
  fs::create_directories(backups());
  // The files are created out of date order, so the result shows that the name decides and not the
  // time of creation. By name the dates 01 and 02 go and 03 to 05 stay. The last three names lack
  // either the pre-migration part or the .db ending.
  for (const char* n : {"20240105-pre-migration-a.db", "20240101-pre-migration-b.db", "20240103-pre-migration-c.db",
                        "20240102-pre-migration-d.db", "20240104-pre-migration-e.db", "20240101-manual.db",
                        "x-pre-migration.txt", "pre-migration.db.bak"}) {
    touch(backups() / n);
  }
  ASSERT_TRUE(prune_pre_migration_copies(backups()).ok());
  EXPECT_EQ(file_names(backups()), (std::set<std::string>{"20240103-pre-migration-c.db", "20240104-pre-migration-e.db",
                                                          "20240105-pre-migration-a.db", "20240101-manual.db",
                                                          "x-pre-migration.txt", "pre-migration.db.bak"}));
}

// A missing folder counts as nothing to prune, so the call also works before the first copy
// exists.
TEST_F(MigrationTest, PruneWithoutFolderSucceedsAndCreatesNothing) {
  ASSERT_TRUE(prune_pre_migration_copies(backups()).ok());
  EXPECT_FALSE(fs::exists(backups()));
}

// A failure to prune after a committed migration does not lose the report.
TEST_F(MigrationTest, PruneFailureStillAnswersTheReport) {
  // A folder with a matching name and the oldest stamp is first in line for removal, and it cannot
  // be removed because it is not empty. The three files after it bring the number of copies above
  // the limit.
  fs::create_directories(backups() / "20000101-000000-pre-migration-stuck.db" / "inside");
  for (int i = 1; i <= 3; ++i)
    touch(backups() / ("2020010" + std::to_string(i) + "-000000-pre-migration-v8-to-v12-app1.1.0.db"));
  // Pruning is called on its own first to prove that this arrangement makes it fail; otherwise the
  // migration below could succeed without having met the error.
  Status direct = prune_pre_migration_copies(backups());
  ASSERT_FALSE(direct.ok()) << "a non-empty folder cannot be removed";
  EXPECT_EQ(direct.error().code(), ErrorCode::io);

  Database db = open();
  build_fixture(db, 9);
  if (HasFatalFailure()) return;
  auto report = migrate_database(db, kKey, backups(), kAppVersion);
  ASSERT_TRUE(report.ok()) << describe(report.error());
  EXPECT_EQ(report->from, 9u);
  ASSERT_TRUE(report->backup.has_value());
  EXPECT_TRUE(fs::exists(*report->backup));
  EXPECT_EQ(*read_schema_version(db), 12u);
}

// The condition must pick exactly one row of the version-9 fixture, and the column must belong to
// the named table.
struct AppendOnlyCase {
  const char* table;
  const char* column;  // a column the UPDATE tries to change
  const char* where;
};

class AppendOnlyTest : public MigrationTest, public ::testing::WithParamInterface<AppendOnlyCase> {};

TEST_P(AppendOnlyTest, RefusesUpdateAndDelete) {
  const AppendOnlyCase& c = GetParam();
  Database db = open();
  migrate_fixture_of_v9(db);
  if (HasFatalFailure()) return;
  const std::string table = c.table;
  const std::string select = "SELECT * FROM " + table + " WHERE " + c.where;
  const auto row = query_rows(db, select);
  // The row has to exist, since an UPDATE or DELETE that matches nothing would succeed and prove
  // nothing.
  ASSERT_EQ(row.size(), 1u);
  for (const std::string& sql : {"UPDATE " + table + " SET " + c.column + " = 'x' WHERE " + c.where,
                                 "DELETE FROM " + table + " WHERE " + c.where}) {
    Status r = db.exec(sql);
    ASSERT_FALSE(r.ok()) << sql;
    // The whole text is compared, so a refusal for another reason, such as a foreign key, does not
    // pass for this one.
    EXPECT_EQ(r.error().text(), table + " is append-only");
    EXPECT_EQ(query_rows(db, select), row);
  }
}

INSTANTIATE_TEST_SUITE_P(History, AppendOnlyTest,
                         ::testing::Values(AppendOnlyCase{"event_log", "payload", "seq = 1"},
                                           AppendOnlyCase{"note_revision", "body", "id = 'nr-1'"},
                                           AppendOnlyCase{"document_revision", "title", "id = 'dr-1'"},
                                           AppendOnlyCase{"annotation_revision", "body", "id = 'ar-1'"},
                                           AppendOnlyCase{"research_quote_revision", "note", "id = 'qr-1'"},
                                           AppendOnlyCase{"session_revision", "reason", "id = 'sr-1'"}),
                         [](const auto& info) { return std::string(info.param.table); });

struct ConstraintCase {
  const char* name;
  const char* sql;
  bool accepted;
};

class ConstraintTest : public MigrationTest, public ::testing::WithParamInterface<ConstraintCase> {};

// Each case runs one statement on its own migrated database, so an accepted insert cannot affect
// the next case.
TEST_P(ConstraintTest, ChecksOfTheSchema) {
  const ConstraintCase& c = GetParam();
  Database db = open();
  migrate_fixture_of_v9(db);
  if (HasFatalFailure()) return;
  Status r = db.exec(c.sql);
  EXPECT_EQ(r.ok(), c.accepted) << c.sql << (r.ok() ? "" : ": " + r.error().text());
}

// Each insert is meant to meet one rule only: the case with status archived uses number 2, because
// a-person already has a case 1. Number 1 is refused for a-person and accepted for a-entity, so
// case numbers are unique per archive. Position 1 of s-hourly is taken by the line from the
// fixture. The last case relies on foreign keys being enforced again after the migration.
INSTANTIATE_TEST_SUITE_P(
    Schema, ConstraintTest,
    ::testing::Values(
        ConstraintCase{"ArchiveKindCompany",
                       "INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
                       "VALUES ('a-x', 'company', 'X', 't', 't')",
                       false},
        ConstraintCase{"CaseStatusArchived",
                       "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, "
                       "updated_at) VALUES ('c-x', 'a-person', 2, 'T', 'archived', 'd', 't', 't')",
                       false},
        ConstraintCase{"TemplateLocaleFr",
                       "INSERT INTO template (id, category, locale, name, body_json, created_at, updated_at) "
                       "VALUES ('t-x', 'c', 'fr', 'n', '{}', 't', 't')",
                       false},
        ConstraintCase{"AttachmentKindText",
                       "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, "
                       "blob, wrapped_key, created_at, updated_at) VALUES ('at-x', 'a-person', 's-hourly', "
                       "'text', 'f', 'm', 1, 'h', 'b', 'w', 't', 't')",
                       false},
        ConstraintCase{"SameCaseNumberInOneArchive",
                       "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
                       "VALUES ('c-x', 'a-person', 1, 'T', 'd', 't', 't')",
                       false},
        ConstraintCase{"SameCaseNumberInAnotherArchive",
                       "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
                       "VALUES ('c-x', 'a-entity', 1, 'T', 'd', 't', 't')",
                       true},
        ConstraintCase{"CloseReasonTimeout",
                       "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, close_reason) "
                       "VALUES ('s-x', 'a-person', 't', 't', 'timeout')",
                       false},
        ConstraintCase{"SameSessionLinePosition",
                       "INSERT INTO session_line (id, session_id, position, revision_type_name_es, "
                       "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) "
                       "VALUES ('l-x', 's-hourly', 1, '', '', 'hourly', 0, 0, 0)",
                       false},
        ConstraintCase{"SecondSyncMetaRow", "INSERT INTO sync_meta (id) VALUES (2)", false},
        ConstraintCase{"ResearchItemWithoutSession",
                       "INSERT INTO research_item (id, archive_id, kind, source, source_id, title, content_json, "
                       "created_at, updated_at) VALUES ('ri-x', 'a-person', 'opinion', 's', '1', 'T', '{}', 't', 't')",
                       true},
        ConstraintCase{"DanglingArchiveReference",
                       "INSERT INTO note (id, archive_id, body, created_at, updated_at) "
                       "VALUES ('n-x', 'no-archive', 'b', 't', 't')",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
