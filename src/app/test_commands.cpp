// Commands that exist only in the harness, to drive the frame and the dispatcher from tests.
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "app/registrations.h"

namespace quorvel {

namespace {

// Held open by test_slow until test_release.
struct TestGate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

// Returns the one gate that test_slow and test_release share, creating it on first use, so either
// command may come first. The static mutex covers lookup and registration together; without it two
// first callers could each make a gate, and a release could open one that nobody waits on.
std::shared_ptr<TestGate> gate(Shell& shell) {
  static std::mutex mu;
  std::lock_guard<std::mutex> l(mu);
  if (auto g = shell.state<TestGate>()) return g;
  auto g = std::make_shared<TestGate>();
  shell.manage(g);
  return shell.state<TestGate>();
}

void test_slow(CommandCall& call) {
  auto g = gate(call.shell());
  auto r = run_blocking(call.runtime(), [g]() -> Result<std::string> {
    std::unique_lock<std::mutex> l(g->mu);
    // The predicate is tested before the first wait, so an earlier release is not lost. Nothing
    // sets `open` back to false: after one test_release, later test_slow calls end at once.
    g->cv.wait(l, [&] { return g->open; });
    return std::string("slow done");
  });
  call.answer(r);
}

void test_dialog(CommandCall& call) {
  Shell& shell = call.shell();
  auto r = run_blocking(call.runtime(), [&shell]() -> Result<std::optional<std::string>> {
    QV_ASSIGN(auto path, shell.save_file_dialog({"report.csv", FileFilter{"CSV", {"csv"}}}));
    // No chosen path is a successful answer without a value, kept apart from a dialog error, which
    // QV_ASSIGN returns.
    if (!path) return std::optional<std::string>();
    return std::optional<std::string>(path->string());
  });
  call.answer(r);
}

}  // namespace

void register_test_commands(CommandRegistry& registry) {
  registry.add_task("test_args", standard_command(
                                     [](AppInner&, std::string name, std::optional<std::string> note,
                                        int64_t count) -> Result<OrderedJson> {
                                       OrderedJson j;
                                       j["name"] = name;
                                       j["note"] = json_or_null(note);
                                       j["count"] = count;
                                       return j;
                                     },
                                     text("name"), optional_text("note"), integer("count", 0, 100)));
  // The exception leaves the handler instead of coming back as an error Status, which exercises
  // the handling of a throwing command.
  registry.add_task("test_panic", standard_command([](AppInner&) -> Status { throw std::runtime_error("boom"); }));
  registry.add_task("test_locked",
                    standard_command([](AppInner& s) -> Result<bool> { return s.unlocked.has_value(); }));
  registry.add_task("test_slow", [](CommandCall& call) { return test_slow(call); });
  registry.add_task("test_dialog", [](CommandCall& call) { return test_dialog(call); });
  registry.add_sync("test_release", [](CommandCall& call) {
    auto g = gate(call.shell());
    {
      // Set under the mutex, so a waiter cannot read false and then miss the notification before
      // it sleeps.
      std::lock_guard<std::mutex> l(g->mu);
      g->open = true;
    }
    g->cv.notify_all();
    call.resolve(OrderedJson(nullptr));
  });
}

std::vector<CommandRow> test_command_rows() {
  return {{"test_args", "test", AnswerMode::task},   {"test_panic", "test", AnswerMode::task},
          {"test_locked", "test", AnswerMode::task}, {"test_slow", "test", AnswerMode::task},
          {"test_dialog", "test", AnswerMode::task}, {"test_release", "test", AnswerMode::synchronous}};
}

}  // namespace quorvel
