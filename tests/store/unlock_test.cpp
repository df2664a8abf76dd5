// Unlock, recovery, password change and lock: the state each leaves and what each answers.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "platform/files.h"
#include "store/data_dir.h"
#include "store/unlock.h"
#include "lifecycle_fixture.h"
#include "schema_support.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Starts each test from a finished set-up, with the store unlocked and its recovery key kept in
// recovery_, and then calls the unlock, recovery, password change and lock functions on the state
// from lock(). Checks cover the error code, whether the store is open afterwards, and what became
// of keys.json, the database and the keychain entry. The helpers call lock() themselves, so tests
// let go of their own handle before using them.
class Unlock : public LifecycleTest {
 protected:
  void SetUp() override { recovery_ = set_up(); }
  // Success is reported as ErrorCode::io, since an ErrorCode must be returned. The tests here
  // expect other codes, so an unexpected success fails the comparison.
  ErrorCode unlock_code(std::string_view password) {
    auto s = lock();
    auto r = unlock_with_password(*s, password);
    return r.ok() ? ErrorCode::io : r.error().code();
  }
  bool unlocks(std::string_view password) {
    auto s = lock();
    return unlock_with_password(*s, password).ok();
  }
  std::string recovery_;
};

TEST_F(Unlock, ACurrentDatabaseAnswersNoMigration) {
  auto s = lock();
  auto r = unlock_with_password(*s, kPassword);
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(compact_json(unlock_result_json(*r)), R"({"migration":{"from":12,"to":12,"backup":null}})");
  // Still the one row from set-up: unlocking with the same app and schema version adds no history.
  EXPECT_EQ(query_count(s->unlocked->db, "SELECT count(*) FROM install_history"), 1);
}

TEST_F(Unlock, AWrongPasswordKeepsTheState) {
  // The unlocked round comes first because set_up() leaves the store open. A wrong password must
  // neither close an open store nor open a closed one.
  for (bool start_unlocked : {true, false}) {
    if (!start_unlocked) lock()->unlocked.reset();
    EXPECT_EQ(unlock_code("wrong password"), ErrorCode::invalid_password);
    EXPECT_EQ(unlocked(), start_unlocked);
  }
}

TEST_F(Unlock, UnlockingAgainForgetsThisRunsWorkSession) {
  lock()->open_session = "session-1";
  EXPECT_TRUE(unlocks(kPassword));
  auto s = lock();
  EXPECT_TRUE(s->unlocked);
  EXPECT_FALSE(s->open_session);
}

TEST_F(Unlock, ANotSetUpFolderAnswersNotSetUp) {
  // Without keys.json the folder counts as not set up, even though the database file is still
  // there.
  fs::remove(dir_ / "keys.json");
  EXPECT_EQ(unlock_code(kPassword), ErrorCode::not_set_up);
  auto s = lock();
  auto r = recover_with_key(*s, recovery_, "another password");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::not_set_up);
}

TEST_F(Unlock, ADatabaseWithoutSchemaIsRefusedAndLeftAsItIs) {
  // The real key is taken from keys.json first, so the version 0 database is readable and is
  // refused for its missing schema, not for a wrong key.
  auto key_file = read_key_file(dir_ / "keys.json");
  ASSERT_TRUE(key_file.ok());
  auto key = unwrap_with_password(*key_file, kPassword);
  ASSERT_TRUE(key.ok());
  // Closes the store before its database file is removed and replaced.
  lock()->unlocked.reset();
  struct Case {
    const char* name;
    bool keyed;  // false: a zero-byte file; true: a keyed database at version 0
  };
  for (const Case& c : {Case{"zero bytes", false}, Case{"version 0", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "quorvel.db");
    if (c.keyed) {
      auto db = open_database((dir_ / "quorvel.db").string(), key->span());
      ASSERT_TRUE(db.ok());
      // SQLite writes a new database lazily. Creating and dropping a table forces real pages into
      // the file; otherwise this case would be another zero-byte file.
      ASSERT_TRUE(db->exec("CREATE TABLE t (x); DROP TABLE t").ok());
    } else {
      std::ofstream(dir_ / "quorvel.db").close();
    }
    const std::string before = *read_file_text(dir_ / "quorvel.db", kSmallFileLimit);
    EXPECT_EQ(unlock_code(kPassword), ErrorCode::database);
    EXPECT_FALSE(unlocked());
    // Comparing the bytes shows that the refused unlock neither migrated the file nor wrote a
    // schema into it.
    EXPECT_EQ(*read_file_text(dir_ / "quorvel.db", kSmallFileLimit), before);
  }
}

TEST_F(Unlock, RecoveryWithALowerCaseKeyWithoutHyphensSetsANewPassword) {
  std::string typed;
  for (char c : recovery_) {
    // The cast to unsigned char is required because std::tolower is undefined for negative values.
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  lock()->unlocked.reset();
  {
    auto s = lock();
    auto r = recover_with_key(*s, typed, "brand new password");
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_TRUE(s->unlocked);
  }
  EXPECT_EQ(unlock_code(kPassword), ErrorCode::invalid_password);
  EXPECT_TRUE(unlocks("brand new password"));
  auto s = lock();
  // The same recovery key works a second time, so a recovery replaces the password but not the
  // key.
  EXPECT_TRUE(recover_with_key(*s, recovery_, "third password!").ok());
}

TEST_F(Unlock, RecoveryRefusals) {
  std::string other_store_key = "AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH";
  struct Case {
    std::string key;
    std::string new_password;
    ErrorCode code;
  };
  // The second and third keys have the full 32 characters and still fail. The last case has the
  // right key but a nine-character password, so it must answer validation.
  const Case cases[] = {
      {recovery_.substr(0, 38), "long enough pw", ErrorCode::invalid_recovery_key},  // 31 characters
      {"0000-1111-8888-9999-AAAA-BBBB-CCCC-DDDD", "long enough pw", ErrorCode::invalid_recovery_key},
      {other_store_key, "long enough pw", ErrorCode::invalid_recovery_key},
      {recovery_, "123456789", ErrorCode::validation},
  };
  const std::string keys_before = *read_file_text(dir_ / "keys.json", kSmallFileLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto s = lock();
    auto r = recover_with_key(*s, c.key, c.new_password);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), c.code);
    // A refused recovery leaves the open store open.
    EXPECT_TRUE(s->unlocked);
  }
  EXPECT_EQ(*read_file_text(dir_ / "keys.json", kSmallFileLimit), keys_before);
}

TEST_F(Unlock, PasswordChangeWorksWhileLocked) {
  lock()->unlocked.reset();
  {
    auto s = lock();
    EXPECT_EQ(change_vault_password(*s, "wrong password", "a new password").error().code(),
              ErrorCode::invalid_password);
    // The current password is right here, so the refusal comes from the new one alone.
    EXPECT_EQ(change_vault_password(*s, kPassword, "short").error().code(), ErrorCode::validation);
    ASSERT_TRUE(change_vault_password(*s, kPassword, "a new password").ok());
    // Changing the password rewraps access without opening the store, so it stays locked.
    EXPECT_FALSE(s->unlocked);
  }
  EXPECT_EQ(unlock_code(kPassword), ErrorCode::invalid_password);
  EXPECT_TRUE(unlocks("a new password"));
}

TEST_F(Unlock, LockIsRefusedWhileAWorkSessionOfThisRunIsOpen) {
  // The entry is put there by hand, so that its survival after a refusal and its removal after a
  // lock can both be seen.
  ASSERT_TRUE(keychain_->set(kKeychainService, keychain_account_name(dir_), "stored").ok());
  auto s = lock();
  s->open_session = "session-1";
  EXPECT_EQ(lock_vault(*s).error().code(), ErrorCode::session_already_open);
  EXPECT_TRUE(s->unlocked);
  EXPECT_TRUE(entry());

  s->open_session.reset();
  ASSERT_TRUE(lock_vault(*s).ok());
  EXPECT_FALSE(s->unlocked);
  EXPECT_FALSE(entry());

  ASSERT_TRUE(keychain_->set(kKeychainService, keychain_account_name(dir_), "stored").ok());
  keychain_->set_failures({});
  ASSERT_TRUE(lock_vault(*s).ok());  // already locked: still deletes the entry
  EXPECT_FALSE(entry());
}

TEST_F(Unlock, LockIgnoresAKeychainFailure) {
  keychain_->set_failures({.remove = true});
  auto s = lock();
  // The failed removal is not passed on to the caller, and the store is closed all the same.
  EXPECT_TRUE(lock_vault(*s).ok());
  EXPECT_FALSE(s->unlocked);
}

}  // namespace
}  // namespace quorvel::test
