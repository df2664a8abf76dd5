// The keychain backends: the in-memory one with its injected failures, and the Secret Service one
// (run against a real gnome-keyring by the CTest entry that starts one; skipped elsewhere).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keychain_memory.h"
#include "platform/keychain_secret.h"
#include "platform/random.h"
#include "platform/encoding.h"

namespace quorvel {
namespace {

// The same contract for every backend: missing is no error, set replaces, remove is idempotent,
// items are told apart by service and account.
void check_contract(Keychain& k, const std::string& account) {
  auto missing = k.get("Quorvel", account);
  ASSERT_TRUE(missing.ok()) << describe(missing.error());
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(k.remove("Quorvel", account).ok());

  ASSERT_TRUE(k.set("Quorvel", account, "first").ok());
  ASSERT_TRUE(k.set("Quorvel", account, "second").ok());
  EXPECT_EQ(*k.get("Quorvel", account), std::optional<std::string>("second"));
  EXPECT_FALSE(k.get("Quorvel", account + "-other")->has_value());
  EXPECT_FALSE(k.get("Other", account)->has_value());

  ASSERT_TRUE(k.remove("Quorvel", account).ok());
  EXPECT_FALSE(k.get("Quorvel", account)->has_value());
}

TEST(MemoryKeychain, KeepsTheContract) {
  MemoryKeychain k;
  check_contract(k, "data-key-0123456789abcdef");
}

TEST(MemoryKeychain, InjectedFailuresAreKeychainErrorsAndChangeNothing) {
  MemoryKeychain k;
  ASSERT_TRUE(k.set("Quorvel", "a", "v").ok());
  k.set_failures({.get = true, .set = true, .remove = true});
  auto got = k.get("Quorvel", "a");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), ErrorCode::keychain);
  EXPECT_EQ(k.set("Quorvel", "a", "w").error().code(), ErrorCode::keychain);
  EXPECT_EQ(k.remove("Quorvel", "a").error().code(), ErrorCode::keychain);
  EXPECT_EQ(k.peek("Quorvel", "a"), std::optional<std::string>("v"));
  EXPECT_EQ(k.calls(), 4);
  k.set_failures({});
  EXPECT_TRUE(k.remove("Quorvel", "a").ok());
}

bool secret_service_expected() { return std::getenv("QUORVEL_SECRET_SERVICE_TEST") != nullptr; }

TEST(SecretServiceKeychain, KeepsTheContractAgainstARunningService) {
  if (!secret_service_expected()) GTEST_SKIP() << "needs a Secret Service (run by its own CTest entry)";
  auto tag = random_bytes(8);
  ASSERT_TRUE(tag.ok());
  SecretServiceKeychain k;
  check_contract(k, "data-key-" + hex_encode(*tag));
}

TEST(SecretServiceKeychain, WithoutAServiceEveryOperationIsAKeychainError) {
  if (secret_service_expected()) GTEST_SKIP() << "a Secret Service is running";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus", 1);
  ::unsetenv("DISPLAY");
  SecretServiceKeychain k;
  auto got = k.get("Quorvel", "data-key-test");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), ErrorCode::keychain);
  EXPECT_FALSE(got.error().text().empty());
  EXPECT_EQ(k.set("Quorvel", "data-key-test", "v").error().code(), ErrorCode::keychain);
  EXPECT_EQ(k.remove("Quorvel", "data-key-test").error().code(), ErrorCode::keychain);
}

}  // namespace
}  // namespace quorvel
