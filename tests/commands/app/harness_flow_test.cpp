// The application commands through quorvel-harness on a temporary folder, with test Argon2
// costs (QUORVEL_TEST_KDF=1): the stages, a restart, backups, the restore token and the event log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/json.h"
#include "store/backup_verify.h"
#include "store/database.h"
#include "store/event_log.h"
#include "store/key_file.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quorvel::test {
namespace {

// The shared harness process, started with the test Argon2 costs, with JSON helpers.
class HarnessProcess {
 public:
  // The environment variable has to be set before the child process starts, so the path is passed
  // through with_test_kdf inside the initializer of h_.
  explicit HarnessProcess(const std::filesystem::path& data_dir) : h_(with_test_kdf(data_dir)) {}
  void send(const std::string& line) { h_.send(line); }
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    // args is spliced in unescaped and must already be JSON text.
    return h_.call(R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
  }
  Json ok(const std::string& cmd, const std::string& args = "{}") {
    std::string line = call(cmd, args);
    auto j = parse_json_strict(line);
    EXPECT_TRUE(j.ok() && j->contains("ok")) << cmd << " " << args << " -> " << line;
    // A failed call is recorded by the expectation above and yields null, so the test goes on to
    // its later checks.
    return j.ok() && j->contains("ok") ? j->at("ok") : Json();
  }
  // Answers "code message", or an empty string when the line has no err member, so an unexpected
  // success shows up as a mismatch at the caller.
  std::string err_code(const std::string& cmd, const std::string& args = "{}") {
    auto j = parse_json_strict(call(cmd, args));
    return j.ok() && j->contains("err") ? j->at("err").value("code", "") + " " + j->at("err").value("message", "") : "";
  }
  std::string stage() { return ok("app_status").value("stage", ""); }

 private:
  static const std::filesystem::path& with_test_kdf(const std::filesystem::path& data_dir) {
    ::setenv("QUORVEL_TEST_KDF", "1", 1);  // inherited by the harness process
    return data_dir;
  }
  Harness h_;
};

const char* const kSetup =
    R"({"profile":{"full_name":"Ana","email":"ana@example.com","firm_name":"Firma","bar_number":"1"},)"
    R"("password":"first password","locale":"es"})";

TEST(HarnessFlow, StagesFromSetUpThroughRecoveryAndAPasswordChange) {
  TempDir dir;
  HarnessProcess h(dir / "data");
  EXPECT_EQ(h.stage(), "needs_setup");
  const std::string key = h.ok("setup", kSetup).value("recovery_key", "");
  // Eight groups of four characters and seven hyphens: 32 + 7 = 39.
  EXPECT_EQ(key.size(), 39u);
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")));
  EXPECT_EQ(h.stage(), "unlocked");
  h.ok("lock");
  EXPECT_EQ(h.stage(), "locked");
  EXPECT_EQ(h.ok("unlock", R"({"password":"first password"})")["migration"]["from"], 12);
  EXPECT_EQ(h.stage(), "unlocked");
  h.ok("lock");
  // A failed unlock must leave the stage at locked, which the next line checks.
  EXPECT_EQ(h.err_code("unlock", R"({"password":"wrong password"})"), "invalid_password invalid password");
  EXPECT_EQ(h.stage(), "locked");
  // Runs from the locked stage with the key that setup answered; it replaces the password and
  // unlocks in one step, so no unlock call follows.
  h.ok("recover", R"({"recoveryKey":")" + key + R"(","newPassword":"second password"})");
  EXPECT_EQ(h.stage(), "unlocked");
  EXPECT_EQ(h.ok("change_password", R"({"current":"second password","newPassword":"third password"})"), Json(nullptr));
  h.ok("lock");
  // The password set by recover must stop working once change_password has replaced it.
  EXPECT_EQ(h.err_code("unlock", R"({"password":"second password"})"), "invalid_password invalid password");
  h.ok("unlock", R"({"password":"third password"})");
  EXPECT_EQ(h.stage(), "unlocked");
}

TEST(HarnessFlow, TheLocaleSurvivesARestart) {
  TempDir dir;
  {
    // The inner block ends this harness object before another is started on the same folder.
    HarnessProcess h(dir / "data");
    h.ok("setup", kSetup);
    EXPECT_EQ(h.ok("set_locale", R"({"locale":"en"})"), Json(nullptr));
  }
  HarnessProcess again(dir / "data");
  auto status = again.ok("app_status");
  // The locale is answered while the store is still locked, so reading it needs no password.
  EXPECT_EQ(status["locale"], "en");
  EXPECT_EQ(status["stage"], "locked");
}

TEST(HarnessFlow, BackupsExistAndVerifyAndAStaleTokenIsRefused) {
  TempDir dir;
  HarnessProcess h(dir / "data");
  h.ok("setup", kSetup);
  auto manual = h.ok("backup_now").get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(manual));
  // The manual copy opens with the data key unwrapped from the live key file. The key returned by
  // the lambda is a temporary that lives until the end of this full expression, which keeps its
  // span valid during open_database.
  auto copy = open_database(manual,
                            [&] {
                              auto kf = read_key_file(dir / "data" / "keys.json");
                              return unwrap_with_password(*kf, "first password").value();
                            }()
                                .span());
  ASSERT_TRUE(copy.ok());
  // Running a query shows that the copy can really be read with that key and contains the profile
  // table.
  auto read = copy->prepare("SELECT count(*) FROM profile");
  EXPECT_TRUE(read.ok() && read->step().ok());

  const auto chosen = dir / "mine.quorvel";
  // The dialog answer is sent ahead of the command that will ask for it, and no reply is read for
  // it.
  h.send(R"({"dialog":)" + compact_json(OrderedJson(chosen.string())) + "}");
  EXPECT_EQ(h.ok("create_backup")["path"], chosen.string());
  EXPECT_TRUE(verify_backup_archive(chosen).ok());

  // Each dialog takes one answer, so the same path is sent again before both choose_backup calls.
  h.send(R"({"dialog":)" + compact_json(OrderedJson(chosen.string())) + "}");
  const uint64_t stale = h.ok("choose_backup").value("token", uint64_t{0});
  h.send(R"({"dialog":)" + compact_json(OrderedJson(chosen.string())) + "}");
  const uint64_t fresh = h.ok("choose_backup").value("token", uint64_t{0});
  // Choosing the very same file twice still gives a new token, and only the later one may restore.
  ASSERT_NE(stale, fresh);
  EXPECT_EQ(h.err_code("restore_backup", R"({"token":)" + std::to_string(stale) + R"(,"password":"first password"})"),
            "validation invalid input: backup selection expired");
  EXPECT_EQ(
      h.ok("restore_backup", R"({"token":)" + std::to_string(fresh) + R"(,"password":"first password"})").is_string(),
      true);
  // The store was unlocked before the restore; afterwards the password has to be entered again.
  EXPECT_EQ(h.stage(), "locked");
}

TEST(HarnessFlow, VerifyLogFindsAChangedEntryAtItsSeq) {
  TempDir dir;
  HarnessProcess h(dir / "data");
  h.ok("setup", kSetup);
  auto key = unwrap_with_password(*read_key_file(dir / "data" / "keys.json"), "first password");
  ASSERT_TRUE(key.ok());
  // A second connection to the live database, opened from the test process while the harness has
  // it unlocked. What is written here must be visible to the commands sent to the harness.
  auto db = open_database((dir / "data" / "quorvel.db").string(), key->span());
  ASSERT_TRUE(db.ok()) << describe(db.error());
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(append_event(*db, "2026-03-04T05:06:0" + std::to_string(i) + "Z",
                             Event{"archive_updated", "archive-1", std::nullopt, "archive-1", Json{{"n", i}}})
                    .ok());
  EXPECT_EQ(h.ok("verify_log"), Json::parse(R"({"ok":true,"entries":4,"first_invalid_seq":null})"));
  EXPECT_EQ(h.ok("archive_activity", R"({"archiveId":"archive-1"})").size(), 4u);

  // One changed byte of the third entry's payload, made past the append-only trigger.
  ASSERT_TRUE(db->execute("DROP TRIGGER event_log_no_update").ok());
  // The payload goes from {"n":3} to {"n":4}: still valid JSON of the same length, so only a check
  // of the content against the log can notice it. Entries 1 and 2 remain sound, hence the count of
  // 2.
  ASSERT_TRUE(db->execute(R"(UPDATE event_log SET payload = '{"n":4}' WHERE seq = 3)").ok());
  EXPECT_EQ(h.ok("verify_log"), Json::parse(R"({"ok":false,"entries":2,"first_invalid_seq":3})"));
}

}  // namespace
}  // namespace quorvel::test
