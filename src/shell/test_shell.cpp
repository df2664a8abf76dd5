/*
 * Records what the program sends to its shell and plays back scripted dialog answers. Each
 * TestShell dialog takes the next ScriptedDialogs entry and turns it into its own result: a cancel
 * becomes an empty optional, a scripted AppError a failed result. RecordedCall keeps the first
 * answer of a command and wakes its waiters. Hooks, sinks and callbacks run with the object's
 * mutex released, so they can use the object that calls them.
 */
#include "shell/test_shell.h"

#include <utility>

namespace quorvel {

void ScriptedDialogs::push(DialogAnswer a) {
  std::lock_guard<std::mutex> l(mu_);
  queue_.push_back(std::move(a));
}

Result<DialogAnswer> ScriptedDialogs::next() {
  std::function<void()> during;
  DialogAnswer a;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (queue_.empty()) return AppError::io("no dialog answer queued");
    a = std::move(queue_.front());
    queue_.pop_front();
    // Taken out under the lock so that it runs once. The return above leaves it in place when the
    // queue is empty, ready for the next dialog that has an answer.
    during = std::exchange(while_open_, nullptr);
  }
  // This dialog's answer has already left the queue, so an answer pushed by the hook serves a
  // later dialog.
  if (during) during();
  return a;
}

void ScriptedDialogs::while_open(std::function<void()> f) {
  std::lock_guard<std::mutex> l(mu_);
  while_open_ = std::move(f);
}

size_t ScriptedDialogs::pending() const {
  std::lock_guard<std::mutex> l(mu_);
  return queue_.size();
}

TestShell::TestShell(EventSink sink) : sink_(std::move(sink)) {}

void TestShell::emit(std::string_view event, std::string payload_json) {
  {
    // Recorded before the sink runs, so a sink that calls events() finds the current event there.
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back({std::string(event), payload_json});
  }
  if (sink_) sink_(event, payload_json);
}

std::shared_ptr<Window> TestShell::window(std::string_view label) {
  if (label == main_->label()) return main_;
  return nullptr;
}

namespace {

// A single path from an answer; several paths are a script fault.
Result<std::optional<std::filesystem::path>> one_path(Result<DialogAnswer> a) {
  if (!a) return std::move(a).error();
  if (auto* p = std::get_if<std::filesystem::path>(&*a)) return std::optional(*p);
  if (std::holds_alternative<DialogCancel>(*a)) return std::optional<std::filesystem::path>();
  if (auto* e = std::get_if<AppError>(&*a)) return *e;
  return AppError::io("a list of paths was queued for a single-path dialog");
}

}  // namespace

Result<std::optional<std::filesystem::path>> TestShell::save_file_dialog(const SaveDialogRequest& req) {
  {
    // Recorded before an answer is taken, so a request shows up even when its dialog fails.
    std::lock_guard<std::mutex> l(mu_);
    saves_.push_back(req);
  }
  return one_path(dialogs_.next());
}

Result<std::optional<std::vector<std::filesystem::path>>> TestShell::pick_files_dialog(const OpenDialogRequest& req) {
  auto a = dialogs_.next();
  using Paths = std::vector<std::filesystem::path>;
  if (!a) return std::move(a).error();
  if (auto* p = std::get_if<std::filesystem::path>(&*a)) return std::optional(Paths{*p});
  if (auto* ps = std::get_if<Paths>(&*a)) {
    // A list of one passes, and an empty list comes back as an empty selection, not as a cancel.
    if (!req.multiple && ps->size() > 1) return AppError::io("several paths were queued for a one-file dialog");
    return std::optional(*ps);
  }
  if (std::holds_alternative<DialogCancel>(*a)) return std::optional<Paths>();
  // The three other alternatives are ruled out above, so this get can't throw.
  return std::get<AppError>(*a);
}

Result<std::optional<std::filesystem::path>> TestShell::pick_folder_dialog() { return one_path(dialogs_.next()); }

WindowFacts TestShell::window_facts() {
  std::lock_guard<std::mutex> l(mu_);
  return facts_;
}

void TestShell::set_window_facts(WindowFacts facts) {
  std::lock_guard<std::mutex> l(mu_);
  facts_ = std::move(facts);
}

std::vector<RecordedEvent> TestShell::events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_;
}

std::vector<SaveDialogRequest> TestShell::save_requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return saves_;
}

void RecordedCall::finish(bool ok, std::string json) {
  std::function<void(const Answer&)> cb;
  Answer a{ok, std::move(json)};
  {
    std::lock_guard<std::mutex> l(mu_);
    // Counted before the duplicate test: after two answers answer_count() is 2 while wait() still
    // gives the first.
    ++count_;
    if (started_) return;  // only the first answer counts
    started_ = true;
    cb = callback_;
  }
  // answer_ is still unset here, so a callback that calls wait() would block forever.
  if (cb) cb(a);
  {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(a);
  }
  cv_.notify_all();
}

RecordedCall::Answer RecordedCall::wait() {
  std::unique_lock<std::mutex> l(mu_);
  // answer_ is not cleared, so later waits return the same answer at once.
  cv_.wait(l, [&] { return answer_.has_value(); });
  return *answer_;
}

bool RecordedCall::answered() const {
  std::lock_guard<std::mutex> l(mu_);
  return answer_.has_value();
}

int RecordedCall::answer_count() const {
  std::lock_guard<std::mutex> l(mu_);
  return count_;
}

}  // namespace quorvel
