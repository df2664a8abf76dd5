// Sync passes against the stand-in service: two computers of one practice and a stranger (a
// computer of the same account whose data was set up separately), each a real encrypted store
// with its own data folder, shell and cloud state.
#include "cloud/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "cloud/cloud_commands.h"
#include "cloud/cloud_state.h"
#include "cloud_test_support.h"
#include "core/sync/change_export.h"
#include "core/sync/tracked_rows.h"
#include "shell/test_shell.h"
#include "store/backup_archive.h"
#include "store/device_file.h"
#include "store/migrations.h"
#include "store/recovery_key_hold.h"
#include "store/restore.h"
#include "store/schema_support.h"
#include "store/store_setup.h"
#include "store/sync_triggers.h"
#include "store/unlock.h"
#include "store/vault.h"
#include "support/command_call.h"
#include "support/test_app_inner.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "correct horse battery";

class Computer {
 public:
  Computer(Runtime& rt, CloudServiceClient client, fs::path dir, std::string name, std::string token)
      : dir_(std::move(dir)), name_(std::move(name)), token_(std::move(token)) {
    state_ = AppState::make(test_app_inner(dir_, clock_, std::make_shared<MemoryKeychain>(), "data-key-" + name_));
    cloud_->client = std::move(client);
    shell_.manage(state_);
    shell_.manage(cloud_);
    app_ = std::make_unique<Application>(Application{shell_, rt});
  }

  void set_up() {
    auto g = state_->lock();
    auto key = create_vault(*g, ProfileInput{"Ana Pérez", "ana@example.com", "Pérez Abogados", "BAR-1"}, kPassword,
                            Locale::es);
    ASSERT_TRUE(key.ok()) << describe(key.error());
  }
  // device.json with this computer's credentials and sync on, keeping a cursor already there.
  void write_device(bool full_pushed = false) {
    auto written = update_device(dir_, [&](std::optional<Device>& d) -> Status {
      const int64_t cursor = d ? d->cloud.sync_cursor : 0;
      d = Device{"dev-" + name_, token_, name_, {}};
      d->cloud.sync = true;
      d->cloud.sync_cursor = cursor;
      d->cloud.sync_full_pushed = full_pushed;
      return ok_status();
    });
    ASSERT_TRUE(written.ok());
  }
  Device device() { return read_device_file(dir_).value_or(Device{}); }

  void exec(const std::string& sql) {
    Status st = state_->lock()->unlocked->db.exec(sql);
    ASSERT_TRUE(st.ok()) << name_ << ": " << sql << ": " << describe(st.error());
  }
  std::vector<std::string> rows(const std::string& sql) { return query_rows(state_->lock()->unlocked->db, sql); }

  // A sealed attachment file in the vault and its row; answers the blob name.
  std::string attach(const std::string& id, const std::string& bytes) {
    const fs::path source = dir_ / (id + ".src");
    std::ofstream(source, std::ios::binary) << bytes;
    auto g = state_->lock();
    auto sealed = encrypt_into_vault(dir_ / "vault", source);
    EXPECT_TRUE(sealed.ok());
    if (!sealed.ok()) return {};
    auto wrapped = wrap_file_key(sealed->file_key.span(), g->unlocked->key.span());
    EXPECT_TRUE(wrapped.ok());
    Status st = g->unlocked->db.execute(
        "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
        "created_at, updated_at) VALUES (?1, 'a1', 's1', 'other', 'contract.bin', 'application/octet-stream', ?2, ?3, "
        "?4, ?5, '2026-03-04T06:00:00Z', '2026-03-04T06:00:00Z')",
        id, static_cast<int64_t>(bytes.size()), sealed->blake3, sealed->blob, *wrapped);
    EXPECT_TRUE(st.ok()) << describe(st.error());
    fs::remove(source);
    return sealed->blob;
  }
  // The attachment's plaintext as the store opens it.
  std::string attachment_bytes(const std::string& id) {
    auto g = state_->lock();
    auto blob = open_attachment_blob(&g->unlocked->db, g->unlocked->key.span(), dir_ / "vault", id);
    if (!blob.ok()) return "(" + describe(blob.error()) + ")";
    auto reader = open_blob_file(blob->path, std::move(blob->file_key));
    if (!reader.ok()) return "(" + describe(reader.error()) + ")";
    auto bytes = read_blob_range(*reader, 0, blob->size);
    return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
  }

  std::map<std::string, std::vector<std::string>> tracked_rows() {
    return test::tracked_rows(state_->lock()->unlocked->db);
  }

  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : shell_.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  Application& app() { return *app_; }
  AppState& state() { return *state_; }
  Cloud& cloud() { return *cloud_; }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string name_;
  std::string token_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_rfc3339("2026-03-04T05:06:07Z"));
  AppStateHandle state_;
  std::shared_ptr<Cloud> cloud_ = std::make_shared<Cloud>();
  TestShell shell_;
  std::unique_ptr<Application> app_;
};

class SyncPassTest : public CloudTest {
 protected:
  SyncPassTest() {
    foreign_token_ = service_.add_device(account_, "Stranger PC");
    office_ = make_computer("office", token_);
    office_->set_up();
    office_->write_device();
    office_->exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
        "('a1', 'person', 'Ana', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    office_->exec(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES "
        "('s1', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z', '2025-01-01T10:30:00Z')");
    office_->exec(
        "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
        "('n1', 'a1', 'first', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
  }

  std::unique_ptr<Computer> make_computer(const std::string& name, const std::string& token) {
    return std::make_unique<Computer>(runtime_, make_client(service_.base(), "m-" + name), dir_ / name, name, token);
  }

  // The laptop joins from the office's backup, as joining does.
  std::unique_ptr<Computer> join_laptop() {
    const fs::path backup = dir_ / "office.quorvel";
    EXPECT_TRUE(backup_to_path(office_->state(), backup).ok());
    auto laptop = make_computer("laptop", other_token_);
    EXPECT_TRUE(restore_from_backup(laptop->state(), backup, kPassword).ok());
    {
      auto g = laptop->state().lock();
      EXPECT_TRUE(unlock_with_password(*g, kPassword).ok());
    }
    laptop->write_device(true);
    return laptop;
  }

  SyncOutcome pass(Computer& c, bool pull = true) { return run_sync_pass(c.app(), pull, true); }
  static std::string json_of(const SyncOutcome& o) { return compact_json(sync_outcome_json(o)); }
  static void expect_done(const SyncOutcome& o) { EXPECT_EQ(o.kind, SyncOutcome::Kind::done) << json_of(o); }

  std::string foreign_token_;
  std::unique_ptr<Computer> office_;
};

TEST_F(SyncPassTest, TwoComputersConvergeFetchTheirFilesAndSkipTheStrangersSet) {
  // The office's first pass sends everything it holds.
  SyncOutcome first = pass(*office_);
  expect_done(first);
  EXPECT_TRUE(first.report.sent);
  EXPECT_TRUE(office_->device().cloud.sync_full_pushed);
  EXPECT_EQ(office_->device().cloud.sync_cursor, 1);
  EXPECT_TRUE(office_->device().cloud.last_sync.has_value());
  EXPECT_FALSE(fs::exists(office_->dir() / "cloud"));
  auto laptop = join_laptop();

  // A stranger of the same account, set up separately: its sets are sealed under another key.
  auto stranger = make_computer("stranger", foreign_token_);
  stranger->set_up();
  stranger->write_device();
  // The office's set does not open there: the first pass stops before it, the next one, finding
  // it the same, skips it and sends its own.
  EXPECT_EQ(json_of(pass(*stranger)), R"({"outcome":"failed","code":"sync_other_data"})");
  EXPECT_EQ(stranger->device().cloud.sync_error, "sync_other_data");
  expect_done(pass(*stranger));
  EXPECT_EQ(stranger->device().cloud.sync_skipped, 1u);
  // The stranger's set stops the office's and the laptop's next pass the same way once.
  for (Computer* c : {office_.get(), laptop.get()})
    EXPECT_EQ(json_of(pass(*c)), R"({"outcome":"failed","code":"sync_other_data"})");

  // Both edit; the office attaches a file the laptop lacks.
  const std::string bytes = "contract text\n" + std::string(200000, 'x');
  const std::string blob = office_->attach("at1", bytes);
  office_->exec("UPDATE note SET body = 'office edit', updated_at = '2026-03-04T06:00:00Z' WHERE id = 'n1'");
  laptop->exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
      "('n2', 'a1', 'laptop note', '2026-03-05T00:00:00Z', '2026-03-05T00:00:00Z')");
  service_.set_page_size(1);

  uint64_t skipped = 0;
  std::vector<MergedFrom> merged_on_laptop;
  int quiet = 0;
  for (int i = 0; i < 10 && quiet < 2; ++i) {
    Computer& c = i % 2 == 0 ? *office_ : *laptop;
    SyncOutcome o = pass(c);
    expect_done(o);
    skipped += o.report.skipped;
    if (&c == laptop.get())
      for (const auto& m : o.report.merged) merged_on_laptop.push_back(m);
    quiet = o.report.sent ? 0 : quiet + 1;
  }
  ASSERT_EQ(quiet, 2) << "the computers kept sending";
  EXPECT_EQ(skipped, 2u);  // the stranger's one set, once on each computer

  const auto rows_office = office_->tracked_rows();
  const auto rows_laptop = laptop->tracked_rows();
  for (const auto& [table, r] : rows_office) EXPECT_EQ(r, rows_laptop.at(table)) << table;
  EXPECT_EQ(laptop->rows("SELECT body FROM note ORDER BY id"),
            (std::vector<std::string>{"office edit", "laptop note"}));
  EXPECT_EQ(laptop->attachment_bytes("at1"), bytes);
  EXPECT_TRUE(laptop->rows("SELECT blob FROM sync_blob_wanted").empty());
  ASSERT_FALSE(merged_on_laptop.empty());
  EXPECT_EQ(merged_on_laptop[0].device, "Office PC");
  ASSERT_FALSE(laptop->events("sync-merged").empty());
  EXPECT_NE(laptop->events("sync-merged")[0].find(R"("device":"Office PC")"), std::string::npos);

  // The skip shows in the status, and once skipped the stranger's set stops no pass.
  EXPECT_EQ(snapshot_cloud_status(laptop->app()).skipped_sets, 1u);
  EXPECT_EQ(laptop->device().cloud.sync_error, std::nullopt);
  (void)blob;
}

TEST_F(SyncPassTest, ADamagedFileWaitsWhileTheRestOfEveryPassCompletesAndIsFetchedOnceServedSound) {
  expect_done(pass(*office_));
  auto laptop = join_laptop();
  const std::string bytes(150000, 'q');
  const std::string blob = office_->attach("at1", bytes);
  expect_done(pass(*office_));

  // Per pass of the laptop: whether the service serves the file damaged, then what the laptop holds.
  struct Round {
    bool damaged;
    const char* note;  // the laptop's own new note, sent by the pass
    uint64_t waiting;  // files that wait after the pass
  };
  const Round rounds[] = {{true, "n2", 1}, {true, "n3", 1}, {false, "n4", 0}};
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.note);
    if (r.damaged) service_.script(Endpoint::storage_get, Fault::damage(70000).for_kind("blob"));
    laptop->exec(
        fmt::format("INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
                    "('{0}', 'a1', 'laptop {0}', '2026-03-05T00:00:00Z', '2026-03-05T00:00:00Z')",
                    r.note));
    SyncOutcome o = pass(*laptop);
    expect_done(o);
    EXPECT_TRUE(o.report.sent) << "the laptop's note went up";
    EXPECT_EQ(laptop->rows("SELECT count(*) FROM attachment"), (std::vector<std::string>{"1"}));  // the row merged
    EXPECT_EQ(laptop->rows("SELECT blob FROM sync_blob_wanted"),
              r.waiting ? std::vector<std::string>{blob} : std::vector<std::string>{});
    EXPECT_EQ(fs::exists(blob_path(laptop->dir() / "vault", blob)), r.waiting == 0);
    EXPECT_EQ(snapshot_cloud_status(laptop->app()).waiting_files, r.waiting);
    EXPECT_EQ(laptop->device().cloud.sync_error, std::nullopt);
  }
  EXPECT_EQ(laptop->attachment_bytes("at1"), bytes);
  expect_done(pass(*office_));
  EXPECT_EQ(office_->rows("SELECT id FROM note ORDER BY id"), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
}

TEST_F(SyncPassTest, TheUnconfirmedRecoveryKeyNeverLeavesItsComputer) {
  // The laptop joins from a backup made once the office's key was confirmed; then each computer
  // holds a key of its own, the office before its first (full) change set.
  {
    auto g = office_->state().lock();
    ASSERT_TRUE(release_recovery_key(g->unlocked->db).ok());
  }
  auto laptop = join_laptop();
  {
    auto g = office_->state().lock();
    ASSERT_TRUE(hold_recovery_key(g->unlocked->db, "OFFICE-KEY", "2026-03-04T05:06:07Z").ok());
  }
  laptop->exec(
      fmt::format("INSERT INTO app_setting (key, value, updated_at) VALUES ('{}', 'LAPTOP-KEY', "
                  "'2026-03-04T05:06:07Z')",
                  kHeldRecoveryKey));
  const std::string held = fmt::format("SELECT value FROM app_setting WHERE key = '{}'", kHeldRecoveryKey);
  struct Step {
    const char* name;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"both pass",
       [&] {
         expect_done(pass(*office_));
         expect_done(pass(*laptop));
         expect_done(pass(*office_));
       }},
      {"the office confirms its key",
       [&] {
         auto g = office_->state().lock();
         ASSERT_TRUE(release_recovery_key(g->unlocked->db).ok());
       }},
      {"both pass again",
       [&] {
         expect_done(pass(*laptop));
         expect_done(pass(*office_));
       }},
  };
  const std::vector<std::string> office_holds[] = {{"OFFICE-KEY"}, {}, {}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i].name);
    steps[i].act();
    EXPECT_EQ(office_->rows(held), office_holds[i]);
    EXPECT_EQ(laptop->rows(held), (std::vector<std::string>{"LAPTOP-KEY"}));
  }
}

// A field default deleted outright on the office and edited on the laptop a minute before or after.
struct DeleteAndEdit {
  const char* name;
  const char* edit;   // the edit's time against the deletion, as an SQLite modifier
  bool laptop_first;  // whose pass comes first
  bool kept;          // both end with the edited row; otherwise both without it
};

class DeleteAndEditTest : public SyncPassTest, public ::testing::WithParamInterface<DeleteAndEdit> {};

TEST_P(DeleteAndEditTest, BothComputersEndEqualByTheStamps) {
  const DeleteAndEdit& c = GetParam();
  office_->exec(
      "INSERT INTO field_default (key, label, value, updated_at) VALUES "
      "('city', 'City', 'Lima', '2026-03-04T05:06:07Z')");
  expect_done(pass(*office_));
  auto laptop = join_laptop();
  office_->exec("DELETE FROM field_default WHERE key = 'city'");
  laptop->exec(
      fmt::format("UPDATE field_default SET value = 'Quito', updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', "
                  "'now', '{}') WHERE key = 'city'",
                  c.edit));
  for (int i = 0; i < 3; ++i) {
    expect_done(pass(c.laptop_first ? *laptop : *office_));
    expect_done(pass(c.laptop_first ? *office_ : *laptop));
  }
  const auto rows_office = office_->tracked_rows();
  const auto rows_laptop = laptop->tracked_rows();
  for (const auto& [table, r] : rows_office) EXPECT_EQ(r, rows_laptop.at(table)) << table;
  const std::string value = "SELECT value FROM field_default WHERE key = 'city'";
  EXPECT_EQ(office_->rows(value), c.kept ? std::vector<std::string>{"Quito"} : std::vector<std::string>{});
  EXPECT_EQ(laptop->rows(value), c.kept ? std::vector<std::string>{"Quito"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Orders, DeleteAndEditTest,
                         ::testing::Values(DeleteAndEdit{"LaterEditOfficeFirst", "+1 minute", false, true},
                                           DeleteAndEdit{"LaterEditLaptopFirst", "+1 minute", true, true},
                                           DeleteAndEdit{"EarlierEditOfficeFirst", "-1 minute", false, false},
                                           DeleteAndEdit{"EarlierEditLaptopFirst", "-1 minute", true, false}),
                         [](const ::testing::TestParamInfo<DeleteAndEdit>& i) { return std::string(i.param.name); });

// A change set the laptop cannot take in, with a sound set of the office behind it.
struct UnreadableSet {
  const char* name;
  enum class Source { damaged, newer_schema, other_key } source;
  const char* code;  // each pass's failure; none when the set is skipped
  int64_t cursor;    // the laptop's cursor after each of its passes
  const char* note;  // the note as the laptop holds it then
  uint64_t skipped;  // sets counted as skipped
};

class UnreadableSetTest : public SyncPassTest, public ::testing::WithParamInterface<UnreadableSet> {};

TEST_P(UnreadableSetTest, DamagedAndNewerSetsStopEveryPassBeforeThemAndAnotherKeysSetIsSkipped) {
  const UnreadableSet& c = GetParam();
  expect_done(pass(*office_));  // seq 1
  auto laptop = join_laptop();
  const std::string sound = service_.files(account_, "change").at(0).bytes;

  // seq 2: the set in question.
  if (c.source == UnreadableSet::Source::other_key) {
    auto stranger = make_computer("stranger", foreign_token_);
    stranger->set_up();
    stranger->write_device();
    expect_done(pass(*stranger));
  } else {
    std::string bad = sound;
    if (c.source == UnreadableSet::Source::damaged) {
      bad.back() ^= 1;  // the last chunk's tag
    } else {
      const std::string from = fmt::format(R"("schema_version":{})", kLatestSchemaVersion);
      const std::string to = fmt::format(R"("schema_version":{})", kLatestSchemaVersion + 1);
      ASSERT_EQ(from.size(), to.size());
      const size_t at = bad.find(from);
      ASSERT_NE(at, std::string::npos);
      bad.replace(at, from.size(), to);
    }
    service_.store(token_, "change", "", std::move(bad));
  }
  // seq 3: a sound set behind it, sent without taking anything in.
  office_->exec("UPDATE note SET body = 'behind it', updated_at = '2026-03-04T06:00:00Z' WHERE id = 'n1'");
  expect_done(pass(*office_, false));
  ASSERT_EQ(service_.files(account_, "change").size(), 3u);

  uint64_t skipped = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first pass" : "next pass");
    SyncOutcome o = pass(*laptop);
    if (c.code) {
      EXPECT_EQ(json_of(o), fmt::format(R"({{"outcome":"failed","code":"{}"}})", c.code));
      EXPECT_EQ(laptop->device().cloud.sync_error, c.code);
    } else {
      expect_done(o);
      skipped += o.report.skipped;
      EXPECT_EQ(laptop->device().cloud.sync_error, std::nullopt);
    }
    EXPECT_EQ(laptop->device().cloud.sync_cursor, c.cursor);
  }
  EXPECT_EQ(skipped, c.code ? 0 : c.skipped);
  EXPECT_EQ(laptop->device().cloud.sync_skipped, c.skipped);
  EXPECT_EQ(snapshot_cloud_status(laptop->app()).skipped_sets, c.skipped);
  EXPECT_EQ(laptop->rows("SELECT body FROM note WHERE id = 'n1'"), (std::vector<std::string>{c.note}));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, UnreadableSetTest,
    ::testing::Values(UnreadableSet{"damaged", UnreadableSet::Source::damaged, "crypto", 1, "first", 0},
                      UnreadableSet{"newer_schema", UnreadableSet::Source::newer_schema, "database_newer_than_app", 1,
                                    "first", 0}),
    [](const ::testing::TestParamInfo<UnreadableSet>& info) { return std::string(info.param.name); });

// A set that does not open under the data key is fetched again at once; it counts as another data
// key's only when a later pass's fresh downloads fail the same way, and until then every pass
// stops before it with the error in the status.
struct UnopenedSet {
  struct Outcome {
    const char* code;  // none: done
    int64_t cursor;
  };
  const char* name;
  bool other_key;               // the set is a stranger's; otherwise a copy of the office's first
  std::vector<int> damaged_at;  // the set's downloads in order: which of two bytes of its key is flipped
  std::vector<Outcome> passes;
  uint64_t skipped;
};

class UnopenedSetTest : public SyncPassTest, public ::testing::WithParamInterface<UnopenedSet> {};

TEST_P(UnopenedSetTest, IsFetchedAgainAndSkippedOnlyWhenItFailsTheSameWayOnALaterPass) {
  const UnopenedSet& c = GetParam();
  expect_done(pass(*office_));  // seq 1
  auto laptop = join_laptop();
  expect_done(pass(*laptop));
  ASSERT_EQ(laptop->device().cloud.sync_cursor, 1);
  const std::string sound = service_.files(account_, "change").at(0).bytes;
  // seq 2: the set in question.
  if (c.other_key) {
    auto stranger = make_computer("stranger", foreign_token_);
    stranger->set_up();
    stranger->write_device();
    expect_done(pass(*stranger, false));
  } else {
    service_.store(token_, "change", "", sound);
  }
  // The stand-in flips a byte with 0x5a: a digit or a letter a-w of the wrapped key's Base64 stays
  // Base64 (and the header JSON), so the key just does not open.
  const size_t key = sound.find(R"("key":")");
  ASSERT_NE(key, std::string::npos);
  std::vector<size_t> flippable;
  for (size_t i = key + 7; i < sound.size() && sound[i] != '"' && flippable.size() < 2; ++i)
    if ((sound[i] >= '0' && sound[i] <= '9') || (sound[i] >= 'a' && sound[i] <= 'w')) flippable.push_back(i);
  ASSERT_EQ(flippable.size(), 2u);
  for (int at : c.damaged_at)
    service_.script(Endpoint::storage_get, Fault::damage(flippable[size_t(at)]).for_kind("change"));
  // seq 3: a sound set behind it.
  office_->exec("UPDATE note SET body = 'behind it', updated_at = '2026-03-04T06:00:00Z' WHERE id = 'n1'");
  expect_done(pass(*office_, false));

  for (size_t i = 0; i < c.passes.size(); ++i) {
    SCOPED_TRACE(fmt::format("pass {}", i + 1));
    SyncOutcome o = pass(*laptop);
    if (c.passes[i].code) {
      EXPECT_EQ(json_of(o), fmt::format(R"({{"outcome":"failed","code":"{}"}})", c.passes[i].code));
      EXPECT_EQ(laptop->device().cloud.sync_error, c.passes[i].code);
    } else {
      expect_done(o);
      EXPECT_EQ(o.report.skipped, c.skipped);
      EXPECT_EQ(laptop->device().cloud.sync_error, std::nullopt);
    }
    EXPECT_EQ(laptop->device().cloud.sync_cursor, c.passes[i].cursor);
  }
  EXPECT_EQ(laptop->device().cloud.sync_skipped, c.skipped);
  EXPECT_EQ(laptop->rows("SELECT body FROM note WHERE id = 'n1'"), (std::vector<std::string>{"behind it"}));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, UnopenedSetTest,
    ::testing::Values(UnopenedSet{"key_damaged_in_one_download", false, {0}, {{nullptr, 3}}, 0},
                      UnopenedSet{"key_damaged_in_both_downloads_of_a_pass",
                                  false,
                                  {0, 0},
                                  {{"sync_other_data", 1}, {nullptr, 3}},
                                  0},
                      UnopenedSet{"key_damaged_differently_on_each_pass",
                                  false,
                                  {0, 0, 1, 1},
                                  {{"sync_other_data", 1}, {"sync_other_data", 1}, {nullptr, 3}},
                                  0},
                      UnopenedSet{"another_data_keys_set", true, {}, {{"sync_other_data", 1}, {nullptr, 3}}, 1}),
    [](const ::testing::TestParamInfo<UnopenedSet>& info) { return std::string(info.param.name); });

TEST_F(SyncPassTest, RateLimitsAreRepeatedThreeTimesWithTheirWaits) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> answers;  // Retry-After of each 429 before a sound answer
    const char* outcome;
    std::vector<long> waits;
  };
  const Case cases[] = {
      {"two limits, then an answer", {"7", std::nullopt}, "done", {7, 10}},
      {"waits clamped to 1..60 s", {"0", "120", "30"}, "done", {1, 60, 30}},
      {"a fourth limit ends the pass", {"2", "2", "2", "2"}, "failed", {2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> l(waits_mu_);
      waits_.clear();
    }
    for (const auto& retry : c.answers) service_.script(Endpoint::changes, Fault::rate_limited(retry));
    SyncOutcome o = pass(*office_);
    if (std::string(c.outcome) == "done") {
      expect_done(o);
    } else {
      EXPECT_EQ(json_of(o), R"({"outcome":"failed","code":"rate_limited"})");
    }
    EXPECT_EQ(waits(), c.waits);
  }
}

TEST_F(SyncPassTest, AServiceThatIgnoresTheCursorEndsThePass) {
  expect_done(pass(*office_));
  office_->exec("UPDATE note SET body = 'second' WHERE id = 'n1'");
  expect_done(pass(*office_));
  ASSERT_EQ(office_->device().cloud.sync_cursor, 2);
  service_.set_ignore_after(true);
  service_.clear_log();
  SyncOutcome o = pass(*office_);
  EXPECT_EQ(json_of(o), R"({"outcome":"failed","code":"server"})");
  EXPECT_EQ(service_.log_of(Endpoint::changes).size(), 1u);
  EXPECT_EQ(office_->device().cloud.sync_error, "server");
  EXPECT_EQ(office_->device().cloud.sync_cursor, 2);
}

TEST_F(SyncPassTest, OnlyASessionOpenOnThisComputerHoldsThePushBack) {
  expect_done(pass(*office_));
  // A session row merged from another computer and left open there: not recorded here.
  office_->exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('s-away', 'a1', '2026-03-04T05:00:00Z', '2026-03-04T05:00:00Z')");
  office_->exec("DELETE FROM sync_dirty WHERE tbl = 'session'");
  office_->exec("UPDATE note SET body = 'edited' WHERE id = 'n1'");
  SyncOutcome o = pass(*office_);
  expect_done(o);
  EXPECT_TRUE(o.report.sent);

  // A session opened here: the push waits, the pass succeeds, and the status says why.
  office_->exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('s-here', 'a1', '2026-03-04T06:00:00Z', '2026-03-04T06:00:00Z')");
  office_->state().lock()->open_session = "s-here";
  SyncOutcome held = pass(*office_);
  expect_done(held);
  EXPECT_FALSE(held.report.sent);
  CloudStatus st = snapshot_cloud_status(office_->app());
  EXPECT_TRUE(st.unsent);
  EXPECT_TRUE(st.waiting_for_session);
}

TEST_F(SyncPassTest, OffBusyAndTheLastPassBeforeClosing) {
  // Sync off: nothing claimed, nothing sent, device.json untouched.
  auto written = update_device(office_->dir(), [](std::optional<Device>& d) -> Status {
    d->cloud.sync = false;
    return ok_status();
  });
  ASSERT_TRUE(written.ok());
  const auto before = office_->device();
  EXPECT_EQ(json_of(pass(*office_)), R"({"outcome":"off"})");
  EXPECT_EQ(office_->device(), before);
  EXPECT_TRUE(office_->events("cloud-backup").empty());
  office_->write_device();

  // Another task runs: failed cloud_busy, nothing recorded.
  ASSERT_TRUE(begin_cloud_task(office_->cloud(), CloudPhase::uploading).ok());
  EXPECT_EQ(json_of(pass(*office_)), R"({"outcome":"failed","code":"cloud_busy"})");
  EXPECT_EQ(office_->device().cloud.sync_error, std::nullopt);
  end_cloud_task(office_->cloud());

  // The last pass sends but takes nothing in.
  expect_done(pass(*office_));
  auto laptop = join_laptop();
  office_->exec("UPDATE note SET body = 'from the office' WHERE id = 'n1'");
  expect_done(pass(*office_));
  laptop->exec("UPDATE note SET body = 'laptop' WHERE id = 'n1'");
  service_.clear_log();
  SyncOutcome last = pass(*laptop, false);
  expect_done(last);
  EXPECT_TRUE(last.report.sent);
  EXPECT_TRUE(service_.log_of(Endpoint::storage_get).empty());
  EXPECT_EQ(laptop->rows("SELECT body FROM note WHERE id = 'n1'"), (std::vector<std::string>{"laptop"}));

  // Forced status events at the claim and at the end; busy shows "syncing" in the first.
  auto ev = laptop->events("cloud-backup");
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front().substr(0, 46), R"({"busy":{"phase":"syncing","done":0,"total":0})");
  EXPECT_EQ(ev.back().substr(0, 12), R"({"busy":null)");
}

TEST_F(SyncPassTest, ACancelledPassLeavesItsRecordAndTheRecordedChanges) {
  expect_done(pass(*office_));
  auto laptop = join_laptop();
  office_->exec("UPDATE note SET body = 'second' WHERE id = 'n1'");
  expect_done(pass(*office_));
  laptop->exec("UPDATE note SET body = 'laptop' WHERE id = 'n1'");
  const auto before = laptop->device();
  // The download of the office's set stalls; the user cancels meanwhile.
  service_.script(Endpoint::storage_get, Fault::stall(16, std::chrono::milliseconds(600)).for_kind("change"));
  std::thread canceller([&] {
    for (int i = 0; i < 200 && cloud_is_idle(laptop->cloud()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    request_cloud_cancel(laptop->cloud());
  });
  SyncOutcome o = pass(*laptop);
  canceller.join();
  EXPECT_EQ(json_of(o), R"({"outcome":"failed","code":"cancelled"})");
  EXPECT_EQ(laptop->device(), before);  // neither last_sync nor sync_error
  EXPECT_FALSE(laptop->rows("SELECT id FROM sync_dirty").empty());
  EXPECT_TRUE(cloud_is_idle(laptop->cloud()));
  expect_done(pass(*laptop));  // the next pass goes on where it stopped
  EXPECT_TRUE(laptop->rows("SELECT id FROM sync_dirty").empty());
}

TEST_F(SyncPassTest, TheSyncCommandsDriveRealPasses) {
  CommandRegistry registry;
  register_cloud_commands(registry);
  auto call = [&](const std::string& name, const std::string& args = "{}") {
    auto a = call_command(office_->app(), registry, name, args);
    EXPECT_TRUE(a.ok) << name << " -> " << a.json;
    return a.json;
  };
  auto wait_idle = [&] {
    for (int i = 0; i < 400 && !cloud_is_idle(office_->cloud()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(cloud_is_idle(office_->cloud()));
  };

  EXPECT_EQ(call("cloud_sync_now"), R"({"outcome":"done","merged":[],"sent":true,"skipped":0})");
  EXPECT_EQ(call("cloud_sync_now"), R"({"outcome":"done","merged":[],"sent":false,"skipped":0})");

  // Something to send: the last pass starts and is seen running well within the wait.
  office_->exec("UPDATE note SET body = 'before closing' WHERE id = 'n1'");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("cloud_sync_before_close"), "true");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
  EXPECT_EQ(call("cloud_sync_before_close"), "true");  // the running pass: nothing more started
  wait_idle();
  EXPECT_EQ(service_.files(account_, "change").size(), 2u);
  EXPECT_TRUE(office_->rows("SELECT id FROM sync_dirty").empty());
  EXPECT_EQ(call("cloud_sync_before_close"), "false");  // all sent

  // Switching on starts a first pass of its own.
  office_->exec("UPDATE note SET body = 'after the switch' WHERE id = 'n1'");
  auto status = parse_json_strict(call("cloud_sync_set", R"({"on":true})"));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->at("sync").get<bool>());
  wait_idle();
  EXPECT_EQ(service_.files(account_, "change").size(), 3u);
}

}  // namespace
}  // namespace quorvel::test
