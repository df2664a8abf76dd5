// Status, set-up, unlock, recovery, password change, lock, automatic unlock, locale and lock policy
// through the command road.
#include <regex>

#include "commands/app/app_command_fixture.h"
#include "platform/text.h"
#include "store/data_dir.h"

namespace quorvel::test {
namespace {

// The exact answer of `unlock` and `recover` when the store opens already at schema 12: `from`
// equals `to`, so nothing was migrated and no backup was made. It is compared as text, so the
// order of the keys counts as well.
const char* const kTwelve = R"({"migration":{"from":12,"to":12,"backup":null})"
                            "}";

// `key` is the top-level argument, even when the fault sits deeper: a bad `mode` inside the lock
// policy is still reported under `policy`.
std::string arg_fault(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST_F(AppCommandsTest, StagesMoveWithSetupLockAndUnlock) {
  // A key file alone, even one holding a JSON object, does not count as a store: the stage stays
  // needs_setup and the set-up below succeeds over it. The braces around the stream close the
  // file, so its bytes are on disk before a command reads them.
  std::filesystem::create_directories(data_dir_);
  { std::ofstream(data_dir_ / data_names::kKeyFile) << "{}"; }
  auto status = ok("app_status");
  EXPECT_EQ(status["stage"], "needs_setup");
  // The store's own version can be told only while it is open, so it is null here and again after
  // `lock`. The latest version is known without a store.
  EXPECT_TRUE(status["schema_version"].is_null());
  EXPECT_EQ(status["latest_schema_version"], 12);
  EXPECT_EQ(status["data_dir"], data_dir_.string());
  // This is the policy in force before anyone has chosen one.
  EXPECT_EQ(status["lock"], Json::parse(R"({"mode":"always"})"));

  // The key is eight groups of four characters joined by dashes, 39 characters in all. The digits
  // 0, 1, 8 and 9 never occur in it, which the recovery test below relies on.
  EXPECT_TRUE(std::regex_match(set_up(), std::regex("[A-Z2-7]{4}(-[A-Z2-7]{4}){7}")));
  EXPECT_EQ(ok("app_status")["schema_version"], 12);
  // Only the error code with its colon, 15 characters, is compared; the wording after it is left
  // free.
  EXPECT_EQ(err("setup", std::string(R"({"profile":)") + kAppProfile + R"(,"password":"0123456789","locale":"en"})")
                .substr(0, 15),
            "already_set_up:");

  // Locking twice gives the same null answer, so a caller need not ask for the stage first.
  EXPECT_EQ(ok("lock"), Json(nullptr));
  EXPECT_EQ(ok("lock"), Json(nullptr));
  EXPECT_EQ(stage(), "locked");
  EXPECT_TRUE(ok("app_status")["schema_version"].is_null());
  EXPECT_EQ(err("unlock", password_args("password", "wrong password")), "invalid_password: invalid password");
  EXPECT_EQ(stage(), "locked");
  EXPECT_EQ(text("unlock", password_args("password", kAppPassword)), kTwelve);
  EXPECT_EQ(stage(), "unlocked");
}

// The key handed out by set-up stays on offer across a lock and an unlock, so a user who closed
// the window before writing it down can still see it. Only a confirmation made while unlocked ends
// the offer.
TEST_F(AppCommandsTest, TheRecoveryKeyIsOfferedAgainUntilConfirmed) {
  // Before set-up these commands answer `locked`, the same as for a store that exists but is
  // closed.
  EXPECT_EQ(err("pending_recovery_key"), "locked: the database is locked");
  const std::string key = set_up();
  EXPECT_EQ(ok("pending_recovery_key"), Json(key));
  EXPECT_EQ(ok("lock"), Json(nullptr));
  // A confirmation refused for the lock has no effect: the key is still offered after the next
  // unlock.
  EXPECT_EQ(err("confirm_recovery_key"), "locked: the database is locked");
  EXPECT_EQ(text("unlock", password_args("password", kAppPassword)), kTwelve);
  EXPECT_EQ(ok("pending_recovery_key"), Json(key));
  EXPECT_EQ(ok("confirm_recovery_key"), Json(nullptr));
  EXPECT_EQ(ok("pending_recovery_key"), Json(nullptr));
  // The second lock and unlock show that the confirmation outlives the open store, and that
  // opening it again does not bring the offer back.
  EXPECT_EQ(ok("lock"), Json(nullptr));
  EXPECT_EQ(text("unlock", password_args("password", kAppPassword)), kTwelve);
  EXPECT_EQ(ok("pending_recovery_key"), Json(nullptr));
}

TEST_F(AppCommandsTest, SetupChecksTheProfileBeforeThePassword) {
  const std::string good = kAppProfile;
  // Each row fixes one step of the order. The first has a blank name, a doubtful email and a short
  // password, yet only the name is reported. The second has a password of nine characters, one too
  // few. The third shows that a wrongly typed member is refused while the arguments are read,
  // before the equally short password is judged.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"profile":{"full_name":" ","email":"x","firm_name":"F","bar_number":"1"},"password":"short","locale":"es"})",
       "validation: invalid input: full_name is required"},
      {R"({"profile":)" + good + R"(,"password":"123456789","locale":"es"})",
       "validation: invalid input: password must have at least 10 characters"},
      {R"({"profile":{"full_name":"A","email":"a@b.co","firm_name":"F","bar_number":null},"password":"x","locale":"es"})",
       arg_fault("profile", "setup", "invalid type: null, expected a string")},
      {R"({"profile":)" + good + R"(,"password":"0123456789","locale":"fr"})",
       arg_fault("locale", "setup", "unknown variant `fr`, expected `es` or `en`")},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(err("setup", args), expected) << args;
  // None of the refused calls may leave a half-made store behind.
  EXPECT_EQ(stage(), "needs_setup");
}

// Unlocking or recovering an unlocked store must not forget this run's work session: its row
// would stay open and every later change would fail with no_open_session.
TEST_F(AppCommandsTest, UnlockOrRecoveryWhileUnlockedKeepsTheStoreAndTheSession) {
  const std::string key = set_up();
  struct Case {
    const char* command;
    std::string args;
    std::string wrong;  // the same command with a wrong secret
    const char* refused;
  };
  // The order matters: the `unlock` row uses the original password, which the `recover` row then
  // replaces. Swapped, the unlock would be refused.
  const Case cases[] = {
      {"unlock", password_args("password", kAppPassword), password_args("password", "wrong password"),
       "invalid_password: invalid password"},
      {"recover", R"({"recoveryKey":)" + compact_json(OrderedJson(key)) + R"(,"newPassword":"a new password here"})",
       R"({"recoveryKey":"0000","newPassword":"a new password here"})", "invalid_recovery_key: invalid recovery key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    {
      auto s = state_->lock();
      // A temporary table lives only as long as its SQLite connection, so the later insert works
      // only if the command kept this very connection and did not reopen the file. The second row
      // finds the table still there, hence IF NOT EXISTS. The braces release the state before the
      // command is called, since commands take the same lock.
      ASSERT_TRUE(s->unlocked->db.execute("CREATE TEMP TABLE IF NOT EXISTS same_connection (x)").ok());
      s->open_session = "session-1";
    }
    EXPECT_EQ(text(c.command, c.args), kTwelve);
    // A wrong secret is refused even though the store is open, and the refusal must leave the
    // store and session untouched too.
    EXPECT_EQ(err(c.command, c.wrong), c.refused);
    {
      auto s = state_->lock();
      EXPECT_EQ(s->open_session, "session-1");
      ASSERT_TRUE(s->unlocked);
      EXPECT_TRUE(s->unlocked->db.execute("INSERT INTO same_connection VALUES (1)").ok());
    }
    // Another command sees the kept session as well: `lock` refuses to close the store under it.
    EXPECT_EQ(err("lock"), "session_already_open: another archive is open; close it first");
  }
  // The session was only a marker put in by hand, so it is taken out by hand before the store can
  // be locked.
  state_->lock()->open_session.reset();
  EXPECT_EQ(ok("lock"), Json(nullptr));
  // Recovery on an open store is more than a check of the key: the new password has really
  // replaced the old one.
  EXPECT_EQ(text("unlock", password_args("password", "a new password here")), kTwelve);
}

TEST_F(AppCommandsTest, RecoveryAcceptsTheKeyAsTypedVariously) {
  std::string key = set_up();
  std::string lower = key, bare, spaced;
  // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
  // which a plain char can hold.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // For a key beginning ABCD-EF23, `bare` begins ABCDEF23 and `spaced` begins ABCD EF23.
  for (char c : key) {
    if (c != '-') bare += c;
    spaced += c == '-' ? ' ' : c;
  }
  std::string wrong_char = key;
  // The digit 0 is outside the key's alphabet, so this is wrong for whatever key was generated; a
  // letter could by chance equal the one it replaces.
  wrong_char[0] = '0';
  struct Case {
    std::string key, new_password, expected;  // expected empty: success
  };
  // The same key is used in every row, so a recovery does not use it up. The last row has the
  // right key and a password that is too short, which must be refused without changing anything.
  const Case cases[] = {
      {lower, "first new password", ""},
      {bare, "second new password", ""},
      {"  " + spaced + " ", "third new password", ""},
      {wrong_char, "fourth new password", "invalid_recovery_key: invalid recovery key"},
      {key, "short", "validation: invalid input: password must have at least 10 characters"},
  };
  for (const auto& c : cases) {
    // After a refused row the store is already locked, and `lock` still answers null, so each row
    // can start the same way.
    EXPECT_EQ(ok("lock"), Json(nullptr));
    std::string args = R"({"recoveryKey":)" + compact_json(OrderedJson(c.key)) + R"(,"newPassword":)" +
                       compact_json(OrderedJson(c.new_password)) + "}";
    if (c.expected.empty()) {
      EXPECT_EQ(text("recover", args), kTwelve) << c.key;
      EXPECT_EQ(stage(), "unlocked");
    } else {
      EXPECT_EQ(err("recover", args), c.expected) << c.key;
      EXPECT_EQ(stage(), "locked");
    }
  }
  // The original password is gone, and the one from the last accepted row holds: the two refused
  // recoveries did not replace it.
  EXPECT_EQ(err("unlock", password_args("password", kAppPassword)), "invalid_password: invalid password");
  EXPECT_EQ(text("unlock", password_args("password", "third new password")), kTwelve);
}

TEST_F(AppCommandsTest, PasswordChangeWorksWhileLocked) {
  set_up();
  ok("lock");
  // The new password in the second row has nine characters, one below the least allowed. The third
  // row leaves the argument out, which is reported as an argument fault and not as a weak
  // password.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"current":"wrong password","newPassword":"another password"})", "invalid_password: invalid password"},
      {R"({"current":"correct horse","newPassword":"too short"})",
       "validation: invalid input: password must have at least 10 characters"},
      {R"({"current":"correct horse"})",
       arg_fault("newPassword", "change_password", "command change_password missing required key newPassword")},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(err("change_password", args), expected) << args;
  EXPECT_EQ(ok("change_password", R"({"current":"correct horse","newPassword":"another password"})"), Json(nullptr));
  // Changing the password checks the current one but does not open the store.
  EXPECT_EQ(stage(), "locked");
  EXPECT_EQ(text("unlock", password_args("password", "another password")), kTwelve);
}

// A key file whose error text holds bytes that are not UTF-8 (the file's own bytes, or an excerpt
// cut inside a character) still gets each command its one answer, and the store stays as it was.
TEST_F(AppCommandsTest, KeyFileErrorsWithBrokenUtf8AreAnswered) {
  set_up();
  ok("lock");
  // The real key file is kept byte for byte, hence the binary mode, so that it can be put back at
  // the end.
  std::string good;
  {
    std::ifstream in(data_dir_ / data_names::kKeyFile, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The samples break UTF-8 in different ways: bytes that cannot begin a character, characters cut
  // short after one, two or three bytes, and an encoded surrogate. The 40 letters in one of them
  // put the cut character well away from the start of the text.
  const std::string files[] = {
      "\xff",
      "\xff\xfe\xfd not json",
      "{\"version\": \"\xc3",
      "{\"version\":1,\"kdf\":\"\xe2\x82\"}",
      std::string(40, 'x') + "\xf0\x9f\x98",
      "{\"\xed\xa0\x80\":1}",
  };
  // The arguments are all well formed, so each call gets as far as reading the key file. The
  // recovery key need not be the real one, because the file is refused first.
  const std::pair<std::string, std::string> calls[] = {
      {"unlock", password_args("password", kAppPassword)},
      {"recover", R"({"recoveryKey":"AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA","newPassword":"another password"})"},
      {"change_password", R"({"current":"correct horse","newPassword":"another password"})"},
  };
  for (const auto& bytes : files) {
    { std::ofstream(data_dir_ / data_names::kKeyFile, std::ios::binary | std::ios::trunc) << bytes; }
    for (const auto& [name, args] : calls) {
      auto a = call(name, args);
      EXPECT_FALSE(a.ok) << name;
      Json j = parsed(a.json);
      // This must be an ASSERT: `value` throws when the answer is not a JSON object.
      ASSERT_TRUE(j.is_object()) << name << " -> " << a.json;
      EXPECT_EQ(j.value("code", std::string()), "serialization") << name << " -> " << a.json;
      EXPECT_TRUE(is_valid_utf8(a.json)) << a.json;
      EXPECT_EQ(stage(), "locked");
    }
  }
  { std::ofstream(data_dir_ / data_names::kKeyFile, std::ios::binary | std::ios::trunc) << good; }
  // With its key file restored the store opens at once, so none of the failed calls wrote to it.
  EXPECT_EQ(text("unlock", password_args("password", kAppPassword)), kTwelve);
}

TEST_F(AppCommandsTest, LockPolicyIsReadCheckedAndStored) {
  set_up();
  // The rows leave their outer object open, and this tail adds the password and the closing brace.
  // The wrong-password row brings its own ending.
  const std::string pw = R"(,"password":"correct horse"})";
  struct Case {
    std::string args, answer_or_error;
    bool ok;
  };
  // The minutes must fit an unsigned 32-bit number, so 4294967296, which is 2 to the power 32, is
  // one too many. Members the mode does not use, such as `minutes` with `never`, are dropped from
  // the answer. The last row has to stay last, because its policy is the one read back below.
  const Case cases[] = {
      {R"({"policy":"always")" + pw,
       arg_fault("policy", "set_lock_policy", R"(invalid type: string "always", expected a map)"), false},
      {R"({"policy":null)" + pw, arg_fault("policy", "set_lock_policy", "invalid type: null, expected a map"), false},
      {R"({"policy":{"minutes":5})" + pw, arg_fault("policy", "set_lock_policy", "missing field `mode`"), false},
      {R"({"policy":{"mode":"After"})" + pw,
       arg_fault("policy", "set_lock_policy", "unknown variant `After`, expected `always`, `after` or `never`"), false},
      {R"({"policy":{"mode":"after"})" + pw, arg_fault("policy", "set_lock_policy", "missing field `minutes`"), false},
      {R"({"policy":{"mode":"after","minutes":1.5})" + pw,
       arg_fault("policy", "set_lock_policy", "invalid type: floating point `1.5`, expected an integer"), false},
      {R"({"policy":{"mode":"after","minutes":4294967296})" + pw,
       arg_fault("policy", "set_lock_policy",
                 "invalid value: integer `4294967296`, expected an integer from 0 to 4294967295"),
       false},
      {R"({"policy":{"mode":"never"},"password":"wrong password"})", "invalid_password: invalid password", false},
      {R"({"policy":{"mode":"never","minutes":5})" + pw, R"({"mode":"never"})", true},
      {R"({"policy":{"mode":"after","minutes":15,"other":1})" + pw, R"({"mode":"after","minutes":15})", true},
  };
  for (const auto& c : cases) {
    if (c.ok) EXPECT_EQ(text("set_lock_policy", c.args), c.answer_or_error) << c.args;
    else EXPECT_EQ(err("set_lock_policy", c.args), c.answer_or_error) << c.args;
  }
  // An unsupported time is refused before the password is looked at.
  EXPECT_EQ(
      err("set_lock_policy", R"({"policy":{"mode":"after","minutes":30},"password":"wrong password"})").substr(0, 11),
      "validation:");
  // The refused 30 minutes left the accepted 15 in place.
  EXPECT_EQ(ok("app_status")["lock"], Json::parse(R"({"mode":"after","minutes":15})"));
  // An entry stands in the keychain while the policy allows automatic unlocking. Going back to
  // `always` must remove it.
  EXPECT_EQ(keychain_entry()->size(), 64u);
  EXPECT_EQ(text("set_lock_policy", R"({"policy":{"mode":"always"})" + pw), R"({"mode":"always"})");
  EXPECT_EQ(keychain_entry(), std::nullopt);
  ok("lock");
  // The password is right here, but the policy can be changed only while the store is open.
  EXPECT_EQ(err("set_lock_policy", R"({"policy":{"mode":"never"})" + pw), "locked: the database is locked");
}

// A restart is the store dropped without `lock` (which would delete the keychain entry).
TEST_F(AppCommandsTest, AutomaticUnlockFollowsThePolicyAndTheLastActivity) {
  set_up();
  struct Case {
    std::string policy;
    int idle_seconds;
    bool unlocks;
  };
  // The limit is inclusive: five minutes are 300 seconds, so 300 still unlocks and 301 does not.
  // The clock is not set back between rows, so the second row passes only if the last activity was
  // renewed after the first row's 100000 seconds.
  const Case cases[] = {
      {R"({"mode":"never"})", 100000, true},
      {R"({"mode":"after","minutes":5})", 300, true},
      {R"({"mode":"after","minutes":5})", 301, false},
      {R"({"mode":"always"})", 0, false},
  };
  for (const auto& c : cases) {
    ok("set_lock_policy", R"({"policy":)" + c.policy + R"(,"password":"correct horse"})");
    state_->lock()->unlocked.reset();
    clock_->advance(std::chrono::seconds(c.idle_seconds));
    EXPECT_EQ(ok("try_auto_unlock"), Json(c.unlocks)) << c.policy << " " << c.idle_seconds;
    EXPECT_EQ(stage(), c.unlocks ? "unlocked" : "locked");
    // When automatic unlocking is refused, no entry may be left in the keychain either.
    EXPECT_EQ(keychain_entry().has_value(), c.unlocks);
    // The next row sets a policy, which needs an open store. After the last row this also leaves
    // the store open for the final check, which answers true although the policy is `always`.
    if (!c.unlocks) ok("unlock", password_args("password", kAppPassword));
  }
  EXPECT_EQ(ok("try_auto_unlock"), Json(true));  // already unlocked
}

TEST_F(AppCommandsTest, LocaleIsReadExactlyAndKeepsTheRestOfTheSettings) {
  EXPECT_EQ(ok("set_locale", R"({"locale":"en"})"), Json(nullptr));  // before set-up too
  EXPECT_EQ(ok("app_status")["locale"], "en");
  set_up();
  ok("set_lock_policy", R"({"policy":{"mode":"after","minutes":60},"password":"correct horse"})");
  // The match is exact, so `ES` is refused. A value that is not text gets a different wording from
  // a text that names no known locale.
  const std::pair<const char*, const char*> faults[] = {
      {R"({"locale":"fr"})", "unknown variant `fr`, expected `es` or `en`"},
      {R"({"locale":"ES"})", "unknown variant `ES`, expected `es` or `en`"},
      {R"({"locale":null})", "invalid type: null, expected one of `es` or `en`"},
      {R"({"locale":1})", "invalid type: integer `1`, expected one of `es` or `en`"},
  };
  for (const auto& [args, reason] : faults)
    EXPECT_EQ(err("set_locale", args), arg_fault("locale", "set_locale", reason));
  EXPECT_EQ(ok("set_locale", R"({"locale":"en"})"), Json(nullptr));
  auto status = ok("app_status");
  EXPECT_EQ(status["locale"], "en");
  // Writing the locale must not reset the lock policy, which is kept among the same settings.
  EXPECT_EQ(status["lock"], Json::parse(R"({"mode":"after","minutes":60})"));
}

}  // namespace
}  // namespace quorvel::test
