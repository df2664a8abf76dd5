// One of the user's computers for the cloud backup tests: a real store set up in its own data
// folder, a device.json with the stand-in's token, the managed states a command takes, and the
// application, vault, backup and cloud commands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cloud/cloud_backup.h"
#include "cloud/cloud_restore.h"
#include "cloud/cloud_state.h"
#include "cloud/cloud_commands.h"
#include "commands/app_commands.h"
#include "commands/archive_records.h"
#include "commands/managed_states.h"
#include "platform/json.h"
#include "shell/test_shell.h"
#include "store/device_file.h"
#include "store/store_setup.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

inline constexpr const char* kComputerTime = "2026-12-18T09:00:00Z";

class Computer {
 public:
  // Set up with `firm` and `password`; device.json holds `token` (none when empty).
  Computer(Runtime& runtime, const std::string& base, const std::string& token, const std::string& name,
           const std::string& firm, const std::string& password)
      : app(shell, runtime) {
    state = AppState::make(
        test_app_inner(dir.path() / "data", clock, std::make_shared<MemoryKeychain>(), "data-key-" + name));
    {
      auto s = state->lock();
      auto key = create_vault(*s, ProfileInput{"Ana Pérez", "ana@example.com", firm, "BAR-1"}, password, Locale::es);
      EXPECT_TRUE(key.ok()) << describe(key.error());
    }
    auto client = make_cloud_client(base, "machine-" + name);
    EXPECT_TRUE(client.ok());
    cloud = std::make_shared<Cloud>();
    cloud->client = std::move(client).value();
    cloud->client.sleeper = [this](std::chrono::milliseconds d) {
      ++waits;
      if (on_wait) on_wait(d);
    };
    shell.manage(state);
    shell.manage(cloud);
    shell.manage(pending);
    register_application_commands(registry);
    register_archive_commands(registry);
    register_cloud_commands(registry);
    register_cloud_backup_commands(registry);
    register_cloud_restore_commands(registry);
    if (!token.empty()) {
      Device d{"device-" + name, token, name, {}};
      EXPECT_TRUE(write_device_file(data_dir(), d).ok());
    }
  }

  // A pass started by sharing may still run; it ends before the computer goes.
  ~Computer() { wait_idle(); }

  std::filesystem::path data_dir() { return state->lock()->data_dir; }
  std::optional<Device> device() { return read_device_file(data_dir()); }
  void edit_device(const std::function<void(CloudPrefs&)>& change) {
    auto d = device();
    ASSERT_TRUE(d);
    change(d->cloud);
    ASSERT_TRUE(write_device_file(data_dir(), *d).ok());
  }

  RecordedCall::Answer call(const std::string& name, const std::string& args = "{}") {
    return call_command(app, registry, name, args);
  }
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  std::string err(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  Json ok_json(const std::string& name, const std::string& args = "{}") {
    auto j = parse_json_strict(ok(name, args));
    return j ? std::move(j).value() : Json();
  }
  // The `code` member of a rejection's error object.
  std::string err_code(const std::string& name, const std::string& args = "{}") {
    auto j = parse_json_strict(err(name, args));
    return j && j->is_object() && j->contains("code") ? j->at("code").get<std::string>() : "";
  }

  // Waits (at most 20 s) until no cloud task is registered and the event sent at a task's end
  // (after the slot is freed) has gone out.
  bool wait_idle() {
    for (int i = 0; i < 2000; ++i) {
      if (cloud_is_idle(*cloud)) {
        auto events = status_events();
        if (events.empty() || events.back()["busy"].is_null()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The "cloud-backup" payloads sent so far.
  std::vector<Json> status_events() {
    std::vector<Json> out;
    for (const auto& e : shell.events())
      if (e.name == "cloud-backup")
        if (auto j = parse_json_strict(e.payload)) out.push_back(std::move(j).value());
    return out;
  }

  TempDir dir;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*parse_rfc3339(kComputerTime));
  AppStateHandle state;
  TestShell shell;
  Application app;
  std::shared_ptr<Cloud> cloud;
  std::shared_ptr<PendingRestore> pending = std::make_shared<PendingRestore>();
  CommandRegistry registry;
  std::atomic<int> waits{0};
  std::function<void(std::chrono::milliseconds)> on_wait;
};

}  // namespace quorvel::test
