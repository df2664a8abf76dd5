// verify_log and archive_activity on logs written by append_event and then tampered with.
#include "commands/app/app_command_fixture.h"
#include "store/event_log.h"

namespace quorvel::test {
namespace {

// Writes event log entries straight into the unlocked database, damages them with SQL and checks
// what verify_log and archive_activity answer. The helpers need set_up first and an unlocked
// store. Damage goes through tamper, which removes the triggers guarding the table, and
// five_entries rebuilds a sound log between cases.
class EventLogCommandsTest : public AppCommandsTest {
 protected:
  // Reaches into the unlocked state, so it must not be called after the lock command.
  const Database& db() { return state_->lock()->unlocked->db; }
  void append(const std::string& at, const std::string& archive, int n) {
    auto st = append_event(db(), at, Event{"archive_updated", archive, std::nullopt, archive, Json{{"n", n}}});
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  // A log of five sound entries of archive a1.
  void five_entries() {
    // The cases name rows by seq and count on numbering that starts at 1 again after this delete.
    tamper("DELETE FROM event_log");
    for (int i = 1; i <= 5; ++i) append("2026-03-04T05:06:0" + std::to_string(i) + "Z", "a1", i);
  }
  void tamper(const std::string& sql) {
    // IF EXISTS matters because tamper runs several times on one database and the triggers are
    // gone after the first.
    ASSERT_TRUE(db().execute("DROP TRIGGER IF EXISTS event_log_no_update").ok());
    ASSERT_TRUE(db().execute("DROP TRIGGER IF EXISTS event_log_no_delete").ok());
    auto st = db().execute(sql);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
};

TEST_F(EventLogCommandsTest, TheWalkStopsAtTheFirstUnsoundEntry) {
  set_up();
  EXPECT_EQ(text("verify_log"), R"({"ok":true,"entries":0,"first_invalid_seq":null})");
  struct Case {
    const char* sql;
    const char* answer;
  };
  // entries counts the sound entries before the fault: a change at seq 3 gives 2, one at seq 5
  // gives 4. SELECT 1 changes nothing and is the sound baseline.
  const Case cases[] = {
      {"SELECT 1", R"({"ok":true,"entries":5,"first_invalid_seq":null})"},
      {R"(UPDATE event_log SET payload = '{"n":9}' WHERE seq = 3)",
       R"({"ok":false,"entries":2,"first_invalid_seq":3})"},
      {"UPDATE event_log SET at = '2026-01-01T00:00:00Z' WHERE seq = 5",
       R"({"ok":false,"entries":4,"first_invalid_seq":5})"},
  };
  for (const auto& c : cases) {
    five_entries();
    tamper(c.sql);
    EXPECT_EQ(text("verify_log"), c.answer) << c.sql;
  }
  // A missing entry: the walk counts the entries before the gap (which seq is reported at a gap,
  // the missing one or the stored one, is the store's to say).
  const std::pair<const char*, int> gaps[] = {{"DELETE FROM event_log WHERE seq = 1", 0},
                                              {"DELETE FROM event_log WHERE seq = 4", 3}};
  // Without seq 1 nothing counts; without seq 4 the entries 1, 2 and 3 do.
  for (const auto& [sql, entries] : gaps) {
    five_entries();
    tamper(sql);
    auto check = ok("verify_log");
    EXPECT_EQ(check["ok"], false) << sql;
    EXPECT_EQ(check["entries"], entries) << sql;
  }
  ok("lock");
  EXPECT_EQ(err("verify_log"), "locked: the database is locked");
}

TEST_F(EventLogCommandsTest, ActivityListsTheNewest200OfOneArchive) {
  set_up();
  // The log starts empty, so entry i gets seq i + 1; i = 249 is stamped 05:04:09 and has seq 250.
  for (int i = 0; i < 250; ++i) append(fmt::format("2026-03-04T05:{:02}:{:02}Z", i / 60, i % 60), "a1", i);
  append("2026-03-04T05:04:09Z", "a1", 250);  // the same time as entry 249, a higher seq
  append("2026-03-04T06:00:00Z", "a2", 0);
  // A payload that cannot be parsed must come back as null, not fail the whole list.
  tamper(R"(UPDATE event_log SET payload = 'not json' WHERE seq = 250)");
  auto list = ok("archive_activity", R"({"archiveId":"a1"})");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["seq"], 251);
  EXPECT_EQ(list[1]["seq"], 250);
  EXPECT_TRUE(list[1]["payload"].is_null());
  EXPECT_EQ(list[2]["payload"], Json({{"n", 248}}));
  // 200 entries down from seq 251 end at 52; the a2 entry, seq 252, takes no place in the list.
  EXPECT_EQ(list[199]["seq"], 52);
  const std::string first = text("archive_activity", R"({"archiveId":"a2"})");
  // Compares raw text because member order is part of the answer; the 2 is the first digit of 252.
  EXPECT_EQ(first.substr(0, 9), R"([{"seq":2)");
  EXPECT_LT(first.find("\"ref_id\""), first.find("\"payload\""));
  EXPECT_EQ(ok("archive_activity", R"({"archiveId":"none"})"), Json::array());
  EXPECT_EQ(
      err("archive_activity"),
      "invalid args `archiveId` for command `archive_activity`: command archive_activity missing required key archiveId");
}

}  // namespace
}  // namespace quorvel::test
