// The recording shell of the tests and the harness: events are recorded (and optionally passed
// on), dialogs answer from a script, and RecordedCall captures the answer of one command. It is
// also the window system of the shell operations (shell_operations.h), with window facts set by
// the test.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <variant>

#include "shell/shell.h"
#include "shell/shell_operations.h"

namespace quorvel {

// One scripted dialog answer: a path, several paths, a cancel, or a failure.
struct DialogCancel {};
using DialogAnswer = std::variant<std::filesystem::path, std::vector<std::filesystem::path>, DialogCancel, AppError>;

class ScriptedDialogs {
 public:
  void push(DialogAnswer a);
  // The next queued answer; an `io` failure at once when nothing is queued.
  Result<DialogAnswer> next();
  size_t pending() const;
  // Runs `f` once, as the next answer is given: what the user does elsewhere while a dialog is open.
  void while_open(std::function<void()> f);

 private:
  mutable std::mutex mu_;
  std::deque<DialogAnswer> queue_;
  std::function<void()> while_open_;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class TestWindow final : public Window {
 public:
  explicit TestWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void unminimize() override { ++unminimized; }
  void set_focus() override { ++focused; }
  std::atomic<int> unminimized{0};
  std::atomic<int> focused{0};

 private:
  std::string label_;
};

class TestShell final : public Shell, public ShellHost {
 public:
  using EventSink = std::function<void(std::string_view name, const std::string& payload)>;
  explicit TestShell(EventSink sink = {});

  void emit(std::string_view event, std::string payload_json) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  Result<std::optional<std::filesystem::path>> save_file_dialog(const SaveDialogRequest& req) override;
  Result<std::optional<std::vector<std::filesystem::path>>> pick_files_dialog(const OpenDialogRequest& req) override;
  Result<std::optional<std::filesystem::path>> pick_folder_dialog() override;

  // ShellHost: an event goes where emit() sends it; destroy and restart are counted.
  void deliver_event(std::string_view event, const std::string& payload_json) override { emit(event, payload_json); }
  WindowFacts window_facts() override;
  void destroy_window() override { ++destroyed; }
  void restart() override { ++restarted; }
  void set_window_facts(WindowFacts facts);
  std::atomic<int> destroyed{0};
  std::atomic<int> restarted{0};

  ScriptedDialogs& dialogs() { return dialogs_; }
  std::vector<RecordedEvent> events() const;
  // The save requests seen so far (suggested name and filter), in order.
  std::vector<SaveDialogRequest> save_requests() const;

 private:
  EventSink sink_;
  ScriptedDialogs dialogs_;
  std::shared_ptr<TestWindow> main_ = std::make_shared<TestWindow>("main");
  mutable std::mutex mu_;
  std::vector<RecordedEvent> events_;
  std::vector<SaveDialogRequest> saves_;
  WindowFacts facts_{"Quorvel", true, true, true, false, 1, 1200, 800};
};

// The answer of one call: waits (without a time limit) until the command answers.
class RecordedCall final : public Responder {
 public:
  struct Answer {
    bool ok = false;
    std::string json;  // the resolved value or the rejection, compact JSON
  };
  void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
  void reject(std::string json_text) override { finish(false, std::move(json_text)); }
  Answer wait();
  bool answered() const;
  int answer_count() const;
  // Called once with the answer, on the answering thread (before wait() returns).
  void on_answer(std::function<void(const Answer&)> f) { callback_ = std::move(f); }

 private:
  void finish(bool ok, std::string json);
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Answer> answer_;
  int count_ = 0;
  bool started_ = false;
  std::function<void(const Answer&)> callback_;
};

}  // namespace quorvel
