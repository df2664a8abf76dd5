// The application area's commands through the recording test shell on an empty data folder:
// in-memory keychain, a settable clock and small Argon2 costs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "commands/app_commands.h"
#include "shell/test_shell.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

inline constexpr const char* kAppPassword = "correct horse";
inline constexpr const char* kAppProfile =
    R"({"full_name":"Ana Pérez","email":"ana@example.com","firm_name":"Pérez Abogados","bar_number":"BAR-1"})";

class AppCommandsTest : public ::testing::Test {
 protected:
  AppCommandsTest() {
    state_ = AppState::make(test_app_inner(data_dir_, clock_, keychain_, "data-key-test"));
    shell_.manage(state_);
    shell_.manage(pending_);
    register_application_commands(registry_);
  }

  // The answer of `name` with the argument object `args` (JSON text).
  RecordedCall::Answer call(const std::string& name, const std::string& args = "{}") {
    return call_command(app_, registry_, name, args);
  }
  // The resolved value; a rejection fails the test.
  Json ok(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
    return parsed(a.json);
  }
  // The resolved value as answered (members in their order).
  std::string text(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  // "code: message" of a rejection with the error object; the plain text of an argument fault.
  std::string err(const std::string& name, const std::string& args = "{}") {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " -> " << a.json;
    Json j = parsed(a.json);
    if (j.is_string()) return j.get<std::string>();
    return j.value("code", std::string()) + ": " + j.value("message", std::string());
  }

  static Json parsed(const std::string& text) {
    auto j = parse_json_strict(text);
    return j.ok() ? *j : Json();
  }

  // Set-up through the command; answers the recovery key.
  std::string set_up() {
    auto key = ok("setup", std::string(R"({"profile":)") + kAppProfile + R"(,"password":")" + kAppPassword +
                               R"(","locale":"es"})");
    return key.value("recovery_key", std::string());
  }
  std::string stage() { return ok("app_status").value("stage", std::string()); }
  std::optional<std::string> keychain_entry() const { return keychain_->peek(kKeychainService, "data-key-test"); }
  static std::string password_args(const std::string& key, const std::string& password) {
    return "{\"" + key + "\":" + compact_json(OrderedJson(password)) + "}";
  }

  TempDir dir_;
  std::filesystem::path data_dir_ = dir_.path() / "data";
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_rfc3339("2026-03-04T05:06:07Z"));
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  std::shared_ptr<PendingRestore> pending_ = std::make_shared<PendingRestore>();
  AppStateHandle state_;
  TestShell shell_;
  Runtime runtime_;
  Application app_{shell_, runtime_};
  CommandRegistry registry_;
};

}  // namespace quorvel::test
