// The case-law client that start-up builds, and the overrides that the harness and the window's
// test build take from the environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/research_overrides.h"
#include "app/setup.h"
#include "platform/url.h"
#include "platform/version.h"
#include "research/research_state.h"
#include "shell/test_shell.h"

namespace quorvel {
namespace {

// The first test sets environment variables and checks what research_overrides_from_env makes of
// them; the second hands overrides to register_startup_states and inspects the Research state it
// leaves in the shell. The environment belongs to the whole process, so the first test unsets each
// variable when it is done with it.
TEST(ResearchOverrides, OnlyLoopbackHttpBasesAreTaken) {
  const std::tuple<const char*, std::optional<std::string>> cases[] = {
      {"http://127.0.0.2:4567/", "http://127.0.0.2:4567"},
      {"http://127.0.0.1:1", "http://127.0.0.1:1"},
      {"https://127.0.0.1:1", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://128.0.0.1", std::nullopt},
      {"http://www.courtlistener.com", std::nullopt},
  };
  for (const auto& [base, expected] : cases) {
    ::setenv("QUORVEL_TEST_RESEARCH_STORAGE", base, 1);
    EXPECT_EQ(research_overrides_from_env().storage_base, expected) << base;
  }
  ::unsetenv("QUORVEL_TEST_RESEARCH_STORAGE");
  EXPECT_FALSE(research_overrides_from_env().storage_base);
  ::setenv("QUORVEL_TEST_RESEARCH_NO_WAIT", "1", 1);
  // Just the text "1" switches waiting off; "yes" leaves it on.
  EXPECT_TRUE(research_overrides_from_env().no_wait);
  ::setenv("QUORVEL_TEST_RESEARCH_NO_WAIT", "yes", 1);
  EXPECT_FALSE(research_overrides_from_env().no_wait);
  ::unsetenv("QUORVEL_TEST_RESEARCH_NO_WAIT");
}

TEST(ResearchOverrides, StartUpBuildsTheStateWithTheBuiltInBasesOrTheOverrides) {
  {
    // The inner block destroys this shell, runtime and application before the second set is built.
    TestShell shell;
    Runtime runtime{Runtime::Options{1, 1}};
    Application app{shell, runtime};
    ASSERT_TRUE(register_startup_states(app, "m-1").ok());
    auto research = shell.state<Research>();
    ASSERT_TRUE(research);
    EXPECT_EQ(research->public_base, "https://www.courtlistener.com");
    EXPECT_EQ(research->storage_base, "https://storage.courtlistener.com");
    EXPECT_EQ(research->proxy_base, server_base_url() + "/v1/research/courtlistener");
    EXPECT_EQ(research->client->config().user_agent,
              std::string("Quorvel/") + kAppVersion + " (desktop legal practice app)");
    EXPECT_EQ(research->window->state.per_minute_limit, 5u);
    EXPECT_TRUE(research->opinion_cache->entries.empty());
  }
  TestShell shell;
  Runtime runtime{Runtime::Options{1, 1}};
  Application app{shell, runtime};
  ResearchClientOverrides o;
  o.public_base = "http://127.0.0.1:1";
  o.storage_base = "http://127.0.0.2:2";
  o.server_base = "http://127.0.0.3:3";
  ASSERT_TRUE(register_startup_states(app, std::nullopt, {}, o).ok());
  auto research = shell.state<Research>();
  ASSERT_TRUE(research);
  EXPECT_EQ(research->proxy_base, "http://127.0.0.3:3/v1/research/courtlistener");
  // The hosts come from the three bases in the order public, storage, proxy, without scheme or
  // port. Different addresses show which base each entry came from.
  EXPECT_EQ(research->allowed_hosts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
}

}  // namespace
}  // namespace quorvel
