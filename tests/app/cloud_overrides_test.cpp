// The cloud service client that start-up builds, and the overrides that the harness and the
// window's test build take from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/setup.h"
#include "cloud/cloud_state.h"
#include "platform/url.h"
#include "shell/test_shell.h"

namespace quorvel {
namespace {

// Sets variables for one scope; a null value unsets the variable instead. The destructor unsets
// every name and does not bring back an earlier value. `names` keeps the pointers, not copies, so
// the names must outlive the guard, as string literals do.
struct EnvGuard {
  explicit EnvGuard(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [k, v] : vars) {
      names.push_back(k);
      if (v) ::setenv(k, v, 1);
      else ::unsetenv(k);
    }
  }
  ~EnvGuard() {
    for (const auto* k : names) ::unsetenv(k);
  }
  std::vector<const char*> names;
};

TEST(CloudOverrides, OnlyALoopbackBaseIsTaken) {
  // The third base starts with the loopback address but names another host, so comparing only a
  // prefix would take it.
  const std::tuple<const char*, std::optional<std::string>> cases[] = {
      {"http://127.0.0.1:4567", "http://127.0.0.1:4567"},
      {"https://cloud.example", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& [base, expected] : cases) {
    EnvGuard env{{"QUORVEL_TEST_CLOUD_BASE", base}};
    EXPECT_EQ(cloud_overrides_from_env().base, expected) << (base ? base : "unset");
  }
  EnvGuard env{{"QUORVEL_TEST_CLOUD_NO_WAIT", "1"}, {"QUORVEL_TEST_CLOUD_READ_TIMEOUT_MS", "250"}};
  auto o = cloud_overrides_from_env();
  EXPECT_TRUE(o.sleeper);
  EXPECT_EQ(o.transfer_read_timeout, std::chrono::milliseconds(250));
  // `env` is still alive here and this guard overwrites its values. The flag counts when it is "1"
  // but not when it is "yes", and 25x is refused whole, not read as 25.
  EnvGuard bad{{"QUORVEL_TEST_CLOUD_NO_WAIT", "yes"}, {"QUORVEL_TEST_CLOUD_READ_TIMEOUT_MS", "25x"}};
  o = cloud_overrides_from_env();
  EXPECT_FALSE(o.sleeper);
  EXPECT_FALSE(o.transfer_read_timeout);
}

TEST(CloudOverrides, StartUpBuildsTheClientWithThem) {
  {
    TestShell shell;
    Runtime runtime{Runtime::Options{1, 1}};
    Application app{shell, runtime};
    ASSERT_TRUE(register_startup_states(app, "m-1").ok());
    auto cloud = shell.state<Cloud>();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->client.base, server_base_url());
    EXPECT_FALSE(cloud->client.is_local);
    EXPECT_EQ(cloud->client.machine_id, "m-1");
    // Without overrides, API calls are capped at 40 s in total. Transfers have no total limit,
    // only a 90 s read timeout, next to the separate part timeout of 1800 s (30 minutes).
    EXPECT_EQ(cloud->client.api->config().total_timeout, std::chrono::seconds(40));
    EXPECT_EQ(cloud->client.transfer->config().read_timeout, std::chrono::seconds(90));
    EXPECT_FALSE(cloud->client.transfer->config().total_timeout);
    EXPECT_EQ(cloud->client.part_timeout, std::chrono::seconds(1800));
  }
  TestShell shell;
  Runtime runtime{Runtime::Options{1, 1}};
  Application app{shell, runtime};
  CloudClientOverrides o;
  // The trailing slash is dropped from the stored base, which then counts as local.
  o.base = "http://127.0.0.1:4567/";
  o.transfer_read_timeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(register_startup_states(app, std::nullopt, o).ok());
  auto cloud = shell.state<Cloud>();
  ASSERT_TRUE(cloud);
  EXPECT_EQ(cloud->client.base, "http://127.0.0.1:4567");
  EXPECT_TRUE(cloud->client.is_local);
  EXPECT_FALSE(cloud->client.machine_id);
  // The 300 ms given above replace the default of 90 s.
  EXPECT_EQ(cloud->client.transfer->config().read_timeout, std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace quorvel
