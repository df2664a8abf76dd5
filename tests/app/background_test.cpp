/*
 * Exercises two background cycles, the one that records activity and the one that syncs, and then
 * the set-up that registers the states they work on. Both groups of cycle tests share one fixture:
 * an app state over a temporary folder with a clock moved by hand, so a recorded time can be
 * compared exactly. Activity cycles mostly run on a second thread against the state's lock, while
 * sync cycles run on a runtime and reach the same state through a test shell. The set-up tests
 * start from an empty shell and look at what it holds afterwards.
 */
#include "app/background.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "app/setup.h"
#include "cloud/cloud_state.h"
#include "commands/managed_states.h"
#include "shell/test_shell.h"
#include "store/app_status.h"
#include "store/config_file.h"
#include "store/last_active.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Members are initialised in this order: the state takes the folder's path and the clock, so both
// must stay declared before it.
struct Fixture {
  test::TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*parse_rfc3339("2026-03-01T10:00:00Z"));
  AppStateHandle state = AppState::make(AppInner{dir.path(), "1.1.2", {}, {}, {}, clock, {}, kDefaultKdfParams});
  // Records without looking at the lock policy or at whether the store is unlocked, so the
  // ActivityThread tests see the cycle's lock handling alone.
  ActivityRecorder record = [this](AppInner& s) { (void)record_last_activity(s.data_dir, *s.clock); };

  // One cycle run on another thread (the lock must be held by a different thread than the one trying it).
  ActivityCycle cycle_elsewhere() {
    // launch::async rules out a deferred run, which would execute inside get() on the calling
    // thread.
    return std::async(std::launch::async, [this] { return activity_cycle(state, record); }).get();
  }
};

TEST(ActivityThread, RecordsTheClocksTimeWhenTheLockIsFree) {
  Fixture f;
  EXPECT_EQ(f.cycle_elsewhere(), ActivityCycle::recorded);
  EXPECT_EQ(read_last_activity(f.dir.path()), f.clock->now());
  f.clock->advance(60s);
  EXPECT_EQ(f.cycle_elsewhere(), ActivityCycle::recorded);
  EXPECT_EQ(read_last_activity(f.dir.path()), *parse_rfc3339("2026-03-01T10:01:00Z"));
}

TEST(ActivityThread, SkipsWhileTheLockIsBusy) {
  Fixture f;
  {
    // `held` lives to the end of this block, so a cycle that waited for the lock instead of giving
    // up would keep get() from ever returning.
    auto held = f.state->lock();
    EXPECT_EQ(f.cycle_elsewhere(), ActivityCycle::lock_busy);
  }
  EXPECT_EQ(read_last_activity(f.dir.path()), std::nullopt);
}

TEST(ActivityThread, NeverRecordsAfterTheLockWasPoisonedWhileCommandsGoOn) {
  Fixture f;
  try {
    // The exception unwinds through the live guard, and that is what poisons the lock.
    auto g = f.state->lock();
    throw std::runtime_error("fault under the lock");
  } catch (const std::runtime_error&) {}
  EXPECT_TRUE(f.state->poisoned());
  EXPECT_EQ(f.cycle_elsewhere(), ActivityCycle::poisoned);
  EXPECT_EQ(read_last_activity(f.dir.path()), std::nullopt);
  f.state->lock()->open_session = "s1";  // other users take it as left
  EXPECT_EQ(f.state->lock()->open_session, "s1");
}

TEST(ActivityThread, EndsWhenTheStateIsGone) {
  Fixture f;
  std::weak_ptr<AppState> weak = f.state;
  f.state.reset();
  EXPECT_EQ(activity_cycle(weak, f.record), ActivityCycle::state_gone);
}

TEST(RecordLastActive, WritesOnlyWhenUnlockedAndThePolicyIsAfter) {
  Fixture f;
  record_last_active(**f.state->try_lock());  // locked
  EXPECT_EQ(read_last_activity(f.dir.path()), std::nullopt);
  f.state->lock()->unlocked.emplace();
  record_last_active(*f.state->lock());  // policy "always"
  EXPECT_EQ(read_last_activity(f.dir.path()), std::nullopt);
  // Only the stored config changes between the last two calls, so the record that now appears is
  // due to the policy alone.
  ASSERT_TRUE(save_config(f.dir.path(), Config{Locale::es, LockPolicy::after(15)}).ok());
  record_last_active(*f.state->lock());
  EXPECT_EQ(read_last_activity(f.dir.path()), f.clock->now());
}

class SyncCycleTest : public ::testing::Test {
 protected:
  Fixture f;
  TestShell shell;
  Runtime runtime{Runtime::Options{2, 2}};
  Application app{shell, runtime};
  std::shared_ptr<Cloud> cloud = std::make_shared<Cloud>();
  // Atomic because the hook counts on a runtime thread while the test thread reads.
  std::atomic<int> passes{0};
  CloudHooks hooks{{}, [this](Application&) { ++passes; }};

  void SetUp() override {
    shell.manage(f.state);
    shell.manage(cloud);
  }
  SyncCycle cycle() {
    std::promise<SyncCycle> done;
    // The task borrows `done` and the fixture by reference; waiting on the future keeps this frame
    // in place until the answer is set.
    runtime.spawn([&] { done.set_value(sync_cycle(app, hooks)); });
    return done.get_future().get();
  }
};

TEST_F(SyncCycleTest, DoesNotRunWhileAWorkSessionOfThisRunIsOpen) {
  f.state->lock()->open_session = "0190-session";
  EXPECT_EQ(cycle(), SyncCycle::session_open);
  EXPECT_EQ(passes, 0);
  f.state->lock()->open_session.reset();
  EXPECT_EQ(cycle(), SyncCycle::ran);
  EXPECT_EQ(passes, 1);
}

TEST_F(SyncCycleTest, DoesNotRunWhileACloudTaskRuns) {
  ASSERT_TRUE(begin_cloud_task(*cloud, CloudPhase::uploading).ok());
  EXPECT_EQ(cycle(), SyncCycle::cloud_busy);
  EXPECT_EQ(passes, 0);
}

TEST_F(SyncCycleTest, AnAbsentHookDoesNothing) {
  hooks.run_sync_pass = nullptr;
  EXPECT_EQ(cycle(), SyncCycle::ran);
}

TEST(Setup, RegistersTheStatesAndClearsTheCloudFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "cloud" / "part" / "deep");
  {
    std::FILE* fp = std::fopen((dir / "cloud" / "part" / "x.bin").c_str(), "w");
    std::fclose(fp);
  }
  TestShell shell;
  Runtime runtime{Runtime::Options{1, 1}};
  Application app{shell, runtime};
  SetupOptions o;
  o.data_dir = dir.path();
  o.machine_id = [] { return std::optional<std::string>("m"); };
  o.start_background = false;
  ASSERT_TRUE(setup_app(app, o).ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "cloud"));
  auto state = shell.state<AppState>();
  ASSERT_TRUE(state);
  auto g = state->lock();
  EXPECT_FALSE(g->unlocked.has_value());
  EXPECT_FALSE(g->open_session.has_value());
  EXPECT_EQ(g->machine_id, "m");
  EXPECT_EQ(g->keychain.account, keychain_account_name(dir.path()));
  EXPECT_EQ(g->keychain.account.size(), 25u);
  auto media = shell.state<MediaServer>();
  auto listener = shell.state<MediaListener>();
  ASSERT_TRUE(media && listener);
  // The base joins scheme, host, port and token, while the expected host carries the port but
  // neither scheme nor token.
  EXPECT_EQ(media->base, "http://127.0.0.1:" + std::to_string(listener->port) + "/" + listener->token);
  EXPECT_EQ(listener->expected_host, "127.0.0.1:" + std::to_string(listener->port));
  // Native dialogs follow the page's stored language, Spanish before any is stored.
  EXPECT_EQ(shell.dialog_language(), "es");
  // The language changes after set-up has finished, so the shell has to look it up on each call
  // instead of keeping the first answer.
  ASSERT_TRUE(store_locale(dir.path(), Locale::en).ok());
  EXPECT_EQ(shell.dialog_language(), "en");
}

TEST(Setup, ABindFailureStopsBeforeAnythingIsRegistered) {
  test::TempDir dir;
  TestShell shell;
  Runtime runtime{Runtime::Options{1, 1}};
  Application app{shell, runtime};
  SetupOptions o;
  o.data_dir = dir.path();
  o.machine_id = [] { return std::optional<std::string>(); };
  o.media_host = "192.0.2.1";  // not an address of this computer
  o.start_background = false;
  auto st = setup_app(app, o);
  ASSERT_FALSE(st.ok());
  // Neither state is there after the failed bind, so set-up must bind the media listener before it
  // registers them.
  EXPECT_EQ(shell.state<AppState>(), nullptr);
  EXPECT_EQ(shell.state<MediaServer>(), nullptr);
}

TEST(Setup, TokensDifferPerRunAndAccountNamesPerPath) {
  auto a = bind_media_listener().value();
  auto b = bind_media_listener().value();
  EXPECT_NE(a->token, b->token);
  EXPECT_EQ(a->token.size(), 64u);
  EXPECT_NE(keychain_account_name("/data/a"), keychain_account_name("/data/b"));
  EXPECT_EQ(keychain_account_name("/data/a"), keychain_account_name("/data/a"));
  // A path byte that is not valid UTF-8 still gives a name of the usual 25 characters.
  EXPECT_EQ(keychain_account_name(std::string("/data/\xff")).size(), 25u);
}

}  // namespace
}  // namespace quorvel
