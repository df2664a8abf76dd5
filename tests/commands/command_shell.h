// Commands through the recording test shell, on a store set up in a temporary folder: each call
// goes the whole road of a command task (state, arguments, blocking pool, lock, answer).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/archive_records.h"
#include "platform/runtime.h"
#include "shell/test_shell.h"
#include "store/app_state.h"
#include "store/schema_support.h"
#include "store/store_setup.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"

namespace quorvel::test {

inline constexpr const char* kShellPassword = "correct horse";
inline constexpr const char* kShellTimeText = "2026-03-04T05:06:07Z";

// One argument fault: the command, its argument object, the key reported and the reason.
struct ArgCase {
  const char* command;
  const char* args;
  const char* key;
  const char* reason;
};

class CommandShellTest : public ::testing::Test {
 protected:
  using Answer = RecordedCall::Answer;

  CommandShellTest() {
    state_ = AppState::make(
        test_app_inner(dir_.path() / "data", clock_, std::make_shared<MemoryKeychain>(), "data-key-test"));
    {
      auto s = state_->lock();
      auto key = create_vault(*s, ProfileInput{"Ana Pérez", "ana@example.com", "Pérez Abogados", "BAR-1"},
                              kShellPassword, Locale::es);
      EXPECT_TRUE(key.ok()) << describe(key.error());
    }
    shell_.manage(state_);
    register_archive_commands(registry_);
    register_billing_commands(registry_);
  }

  // The answer of `name` with the argument object `args` (JSON text).
  Answer call(const std::string& name, const std::string& args = "{}") {
    return call_command(app_, registry_, name, args);
  }
  // The resolved value; a rejection fails the test.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }
  // The rejection; a resolved value fails the test.
  std::string err(const std::string& name, const std::string& args = "{}") {
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << name << " " << args << " -> " << a.json;
    return a.json;
  }

  // The rejection texts as the page receives them.
  static std::string plain(const std::string& text) { return compact_json(OrderedJson(text)); }
  static std::string arg_fault(const std::string& key, const std::string& command, const std::string& reason) {
    return plain("invalid args `" + key + "` for command `" + command + "`: " + reason);
  }
  // The error object of `e` as the frame writes it.
  static std::string error_of(const AppError& e) { return error_object_text(e); }
  // An error object of `code` with `message`, the other members null.
  static std::string error_object(const std::string& code, const std::string& message) {
    OrderedJson j;
    j["code"] = code;
    j["detail"] = nullptr;
    j["message"] = message;
    j["retry_after"] = nullptr;
    j["values"] = nullptr;
    return compact_json(j);
  }
  static std::string invalid(const std::string& text) { return error_of(AppError::validation(text)); }
  static std::string not_found(const std::string& what) { return error_of(AppError::not_found(what)); }

  const Database& db() {
    auto s = state_->lock();
    return s->unlocked->db;
  }
  std::vector<std::string> rows(const std::string& sql) { return query_rows(db(), sql); }
  size_t event_count() { return rows("SELECT seq FROM event_log").size(); }

  // Creates an archive from `input` (JSON text) and answers its id.
  std::string create(const std::string& input) {
    auto j = parse_json_strict(ok("create_archive", R"({"input":)" + input + "}"));
    return j ? j->at("archive").at("id").get<std::string>() : std::string();
  }
  // An open work session of this run on the archive.
  void open_session(const std::string& archive_id) {
    auto s = state_->lock();
    std::string id = "session-" + archive_id;
    auto st = s->unlocked->db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)", id, archive_id,
        std::string(kShellTimeText));
    EXPECT_TRUE(st.ok()) << describe(st.error());
    s->open_session = id;
  }
  void close_session() {
    auto s = state_->lock();
    auto st = s->unlocked->db.execute("UPDATE session SET closed_at = ?2 WHERE id = ?1", *s->open_session,
                                      std::string(kShellTimeText));
    EXPECT_TRUE(st.ok()) << describe(st.error());
    s->open_session.reset();
  }
  void lock_store() { state_->lock()->unlocked.reset(); }

  TempDir dir_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(*parse_rfc3339(kShellTimeText));
  AppStateHandle state_;
  TestShell shell_;
  Runtime runtime_;
  Application app_{shell_, runtime_};
  CommandRegistry registry_;
};

}  // namespace quorvel::test
