// The lock policy at work: the keychain entry, the policy change and the automatic unlock with
// its time window.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/files.h"
#include "store/config_file.h"
#include "store/data_dir.h"
#include "store/last_active.h"
#include "store/lock_policy.h"
#include "store/unlock.h"
#include "lifecycle_fixture.h"
#include "schema_support.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;

// Every test starts from a vault that is already created and unlocked, with the policy at always
// and no keychain entry. A test that needs an entry gets one through use_policy or writes it by
// hand with put_entry.
class LockPolicyTest : public LifecycleTest {
 protected:
  void SetUp() override { set_up(); }

  // A new start of the program: the store locked, the keychain and files as they were.
  void restart() { lock()->unlocked.reset(); }

  // The ASSERT leaves only this helper, so a test goes on after a refused policy and fails at its
  // later checks.
  void use_policy(const LockPolicy& p) {
    auto s = lock();
    auto r = apply_lock_policy(*s, p, kPassword);
    ASSERT_TRUE(r.ok()) << describe(r.error());
  }

  // True means the store is open afterwards and false that it stays locked; an error is a third
  // answer, kept apart from both.
  Result<bool> try_unlock() {
    auto s = lock();
    return try_keychain_unlock(*s);
  }

  void put_entry(const std::string& value) {
    ASSERT_TRUE(keychain_->set(kKeychainService, keychain_account_name(dir_), value).ok());
  }

  // Call this only while the store is unlocked, since it dereferences the optional. The tests
  // therefore take the hex before restart.
  std::string held_key_hex() {
    auto s = lock();
    return data_key_hex(s->unlocked->key.span()).str();
  }
};

// The limit belongs to the window: 15:00 after the last activity still unlocks, 15:00.001 does
// not. An activity time one second ahead of the clock is refused too, so turning the clock back
// does not open the store.
TEST_F(LockPolicyTest, AfterFifteenMinutesUnlocksOnlyInsideTheWindow) {
  struct Case {
    const char* name;
    TimePoint::duration since_activity;
    bool unlocks;
  };
  const Case cases[] = {
      {"14 minutes", minutes(14), true},
      {"exactly 15 minutes", minutes(15), true},
      {"15 minutes and 1 second", minutes(15) + seconds(1), false},
      {"15 minutes and a fraction", minutes(15) + std::chrono::milliseconds(1), false},
      {"in the future", -seconds(1), false},
  };
  use_policy(LockPolicy::after(15));
  const std::string key_hex = held_key_hex();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused case deletes the entry, so each round writes it again. The activity is then
    // recorded at the start time before the clock moves, which makes the gap exactly
    // since_activity.
    put_entry(key_hex);
    clock_->set(test_start());
    ASSERT_TRUE(record_last_activity(dir_, *clock_).ok());
    restart();
    clock_->set(test_start() + c.since_activity);
    auto r = try_unlock();
    ASSERT_TRUE(r.ok()) << describe(r.error());
    EXPECT_EQ(*r, c.unlocks);
    EXPECT_EQ(unlocked(), c.unlocks);
    EXPECT_EQ(entry().has_value(), c.unlocks);
    if (c.unlocks) {
      EXPECT_EQ(read_last_activity(dir_), clock_->now());  // opening recorded the activity again
    }
  }
}

TEST_F(LockPolicyTest, AfterWithoutLastActivityDeletesTheEntry) {
  use_policy(LockPolicy::after(15));
  // Applying the policy wrote this file. Without it there is no time to measure from, and that
  // counts as outside the window.
  fs::remove(dir_ / "last_active");
  restart();
  EXPECT_FALSE(*try_unlock());
  EXPECT_FALSE(entry());
}

TEST_F(LockPolicyTest, NeverUnlocksAtEveryStartWithoutRecordingActivity) {
  use_policy(LockPolicy::never());
  // The second start shows that an unlock leaves the entry in place, even after 60 days in all.
  for (int start = 0; start < 2; ++start) {
    restart();
    clock_->advance(std::chrono::hours(24 * 30));
    EXPECT_TRUE(*try_unlock());
    EXPECT_TRUE(unlocked());
  }
  EXPECT_FALSE(fs::exists(dir_ / "last_active"));
}

TEST_F(LockPolicyTest, AlwaysNeverUnlocksAndDeletesAnOldEntry) {
  const std::string key_hex = held_key_hex();
  // No policy was applied, so the config still says always and this entry plays the part of a
  // leftover.
  put_entry(key_hex);
  restart();
  EXPECT_FALSE(*try_unlock());
  EXPECT_FALSE(unlocked());
  EXPECT_FALSE(entry());
}

TEST_F(LockPolicyTest, UnlockedOrNotSetUpLeavesTheKeychainAlone) {
  // Both early answers, true for an open store and false without keys.json, must come before any
  // keychain call.
  const int before = keychain_->calls();
  EXPECT_TRUE(*try_unlock());
  restart();
  fs::remove(dir_ / "keys.json");
  EXPECT_FALSE(*try_unlock());
  EXPECT_EQ(keychain_->calls(), before);
}

TEST_F(LockPolicyTest, EntryValues) {
  use_policy(LockPolicy::never());
  const std::string key_hex = held_key_hex();
  std::string other_key(64, 'a');
  std::string non_hex = key_hex;
  // The length stays 64, so only the digit check can refuse this value.
  non_hex[10] = 'g';
  struct Case {
    std::string value;
    bool unlocks;
  };
  const Case cases[] = {
      {"  " + key_hex + "\n", true},
      {key_hex.substr(0, 63), false},
      {non_hex, false},
      {other_key, false},  // the key of another store: it does not open the database
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    put_entry(c.value);
    restart();
    EXPECT_EQ(*try_unlock(), c.unlocks);
    EXPECT_EQ(entry().has_value(), c.unlocks);
  }
  // A keychain that fails to read gives false, not an error.
  keychain_->set_failures({.get = true});
  restart();
  EXPECT_FALSE(*try_unlock());
}

TEST_F(LockPolicyTest, ADatabaseNewerThanTheProgramIsAnsweredAndTheEntryStays) {
  use_policy(LockPolicy::never());
  // Version 13 is one above the latest known. It is written through the open connection, before
  // restart drops it.
  ASSERT_TRUE(set_schema_version(lock()->unlocked->db, 13).ok());
  restart();
  auto r = try_unlock();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::database_newer_than_app);
  EXPECT_TRUE(entry());
}

TEST_F(LockPolicyTest, ApplyRefusals) {
  struct Case {
    const char* name;
    LockPolicy policy;
    std::string password;
    bool locked;
    ErrorCode code;
  };
  // The first case has two faults, and the validation code shows that the minutes are checked
  // before the password. The locked case comes last because restart locks the store for whatever
  // follows.
  const Case cases[] = {
      {"unsupported minutes, before the password", LockPolicy::after(10), "wrong password", false,
       ErrorCode::validation},
      {"wrong password", LockPolicy::always(), "wrong password", false, ErrorCode::invalid_password},
      {"locked store", LockPolicy::never(), kPassword, true, ErrorCode::locked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.locked) restart();
    auto s = lock();
    auto r = apply_lock_policy(*s, c.policy, c.password);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_EQ(load_config(dir_).lock, LockPolicy::always());
    EXPECT_FALSE(entry());
  }
}

TEST_F(LockPolicyTest, ApplyWritesEntryConfigAndActivityThenAlwaysDeletes) {
  use_policy(LockPolicy::after(60));
  EXPECT_EQ(entry(), held_key_hex());
  EXPECT_EQ(load_config(dir_).lock, LockPolicy::after(60));
  EXPECT_EQ(read_last_activity(dir_), clock_->now());

  const std::string activity = *read_file_text(dir_ / "last_active", kSmallFileLimit);
  // The clock moves so that a rewritten activity file would differ from the text read before.
  clock_->advance(minutes(5));
  use_policy(LockPolicy::always());
  EXPECT_FALSE(entry());
  EXPECT_EQ(*read_file_text(dir_ / "last_active", kSmallFileLimit), activity);
}

TEST_F(LockPolicyTest, AKeychainThatRefusesIsAnsweredAndConfigStays) {
  keychain_->set_failures({.set = true});
  auto s = lock();
  auto r = apply_lock_policy(*s, LockPolicy::never(), kPassword);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::keychain);
  // A policy that relies on an entry is not saved when the entry could not be written.
  EXPECT_EQ(load_config(dir_).lock, LockPolicy::always());
}

TEST(KeyHex, WritesLowercaseWithLeadingZerosAndReadsEitherCase) {
  SecretBytes key(32);
  key[0] = 0x0a;
  key[31] = 0xF0;
  const std::string hex = data_key_hex(key.span()).str();
  EXPECT_EQ(hex, "0a" + std::string(60, '0') + "f0");
  auto upper = parse_key_hex(" 0A" + std::string(60, '0') + "F0\t");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, key);
  EXPECT_FALSE(parse_key_hex(hex + "0"));
  // In UTF-8 the last letter takes two bytes, so the text has the right length of 64 and fails on
  // its digits alone.
  EXPECT_FALSE(parse_key_hex(std::string(62, '0') + "é"));
}

}  // namespace
}  // namespace quorvel::test
