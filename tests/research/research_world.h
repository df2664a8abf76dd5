// The research client against four stand-ins (public service 127.0.0.1, file storage 127.0.0.2,
// the maker's service 127.0.0.3, a foreign host 127.0.0.4), with a settable monotonic clock, a
// sleeper that records its waits (and can hold them until released), and an unlocked store.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/frame.h"
#include "core/work/billing.h"
#include "platform/url.h"
#include "research/case_law_stand_in.h"
#include "research/research_commands.h"
#include "research/research_state.h"
#include "shell/test_shell.h"
#include "store/database.h"
#include "store/device_file.h"
#include "store/migrations.h"
#include "store/schema_support.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace quorvel::test {

using namespace std::chrono_literals;

class ResearchWorld {
 public:
  ResearchWorld() {
    research = std::make_shared<Research>();
    research->public_base = public_.base();
    research->storage_base = storage.base();
    research->proxy_base = maker.base() + kResearchProxyPath;
    for (const auto* base : {&research->public_base, &research->storage_base, &research->proxy_base})
      if (auto host = url_host(*base)) research->allowed_hosts.push_back(*host);
    auto config = research_client_config(research->allowed_hosts);
    config.proxies = {};
    research->client = HttpClient::create(std::move(config)).value();
    // Time and waiting are separate here: a fake sleep does not move now_, so a test that needs
    // time to pass must call advance itself.
    research->timing.now = [this] {
      std::lock_guard<std::mutex> l(mu_);
      return now_;
    };
    research->timing.sleep = [this](Runtime&, MonotonicDuration d) { fake_sleep(d); };
    shell_.manage(research);

    auto db = open_database((dir_ / "quorvel.db").string(), kKey);
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(migrate_database(*db, kKey, dir_ / "backups", kAppVersion).ok());
    AppInner inner;
    inner.data_dir = dir_.path();
    inner.app_version = kAppVersion;
    // The database is moved into the state only after its migration; from here on it is reached
    // through the state's lock.
    inner.unlocked = UnlockedStore{SecretBytes(std::span<const uint8_t>(kKey)), std::move(db).value()};
    state = AppState::make(std::move(inner));
    shell_.manage(state);
    register_research_commands(registry_, [](const std::string&) { return ok_status(); });
  }
  // Lets a thread still parked in fake_sleep go on. The destructor body runs before the members
  // are destroyed, so the mutex and condition variable are still there for it.
  ~ResearchWorld() { release_sleeps(); }

  std::string public_api(std::string_view rest) const {
    return research->public_base + "/api/rest/v4/" + std::string(rest);
  }
  std::string proxy_api(std::string_view rest) const {
    return research->proxy_base + "/api/rest/v4/" + std::string(rest);
  }
  // The path part of an address of the public service or the maker's service.
  static std::string public_path(std::string_view rest) { return "/api/rest/v4/" + std::string(rest); }
  static std::string proxy_path(std::string_view rest) {
    return std::string(kResearchProxyPath) + "/api/rest/v4/" + std::string(rest);
  }

  // Writes the setting directly, without the trimming and checks of write_research_token, which is
  // how a test can store an empty token. It needs an unlocked store, so call it before lock_store.
  void set_token(const std::string& token) {
    auto guard = state->lock();
    ASSERT_TRUE(put_setting(guard->unlocked->db, "research.courtlistener_token", token, "2026-01-01T00:00:00Z").ok());
  }
  // Goes into the same directory that the state was given as its data_dir.
  void write_device(const std::string& token) {
    ASSERT_TRUE(write_device_file(dir_.path(), Device{"device-1", token, "Mac", {}}).ok());
  }
  void lock_store() { state->lock()->unlocked.reset(); }

  RecordedCall::Answer call(const std::string& name, const std::string& args) {
    return call_command(app_, registry_, name, args);
  }
  // The clock.
  void advance(MonotonicDuration d) {
    std::lock_guard<std::mutex> l(mu_);
    now_ += d;
  }
  MonotonicTime now() {
    std::lock_guard<std::mutex> l(mu_);
    return now_;
  }

  // The sleeper: every wait asked for, in order; while held, sleeps wait for `release_sleeps`.
  std::vector<MonotonicDuration> sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    return sleeps_;
  }
  void hold_sleeps() {
    std::lock_guard<std::mutex> l(mu_);
    held_ = true;
  }
  void release_sleeps() {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_ = false;
    }
    // Wakes every sleeper, since several threads may be held at once.
    cv_.notify_all();
  }
  // Waits until `n` sleeps have been asked for.
  bool wait_for_sleeps(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    // Counts the sleeps since construction, finished ones included, and gives up with false after
    // ten seconds of real time.
    return cv_.wait_for(l, 10s, [&] { return sleeps_.size() >= n; });
  }

  CaseLawStandIn public_{"127.0.0.1"};
  CaseLawStandIn storage{"127.0.0.2"};
  CaseLawStandIn maker{"127.0.0.3"};
  CaseLawStandIn foreign{"127.0.0.4"};
  Runtime runtime;
  std::shared_ptr<Research> research;
  AppStateHandle state;

 private:
  // Records the wait and wakes wait_for_sleeps before blocking, so a test can see that a sleep was
  // asked for while it is still held. Without a hold it returns at once, whatever the duration.
  void fake_sleep(MonotonicDuration d) {
    {
      std::lock_guard<std::mutex> l(mu_);
      sleeps_.push_back(d);
    }
    cv_.notify_all();
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !held_; });
  }

  TempDir dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Starts well above zero, so that going back by a window of less than 1000 hours still gives a
  // positive time.
  MonotonicTime now_ = MonotonicTime{} + 1000h;
  std::vector<MonotonicDuration> sleeps_;
  bool held_ = false;
  TestShell shell_;
  // Refers to shell_ and runtime, so both must be declared before it.
  Application app_{shell_, runtime};
  CommandRegistry registry_;
};

}  // namespace quorvel::test
