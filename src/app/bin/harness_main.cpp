// quorvel-harness: the application core without the window, driven by JSON lines.
//   in:  {"cmd": NAME, "args": {...}}            answered in order (the next line waits)
//        {"id": N, "cmd": NAME, "args": {...}}   answered when done, with "id" (does not wait)
//        {"dialog": PATH | [PATHS] | null}       queues the next native dialog's answer
//        {"cmd": "plugin:group|op", "args": {...}} a shell operation of window "main" (no update endpoint)
//   out: {"ok": VALUE} | {"err": REJECTION} (with "id" first when given), {"event": NAME, "payload": ...}
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/registrations.h"
#include "app/research_overrides.h"
#include "app/setup.h"
#include "platform/keychain_memory.h"
#include "shell/shell_config.h"
#include "shell/shell_operations.h"
#include "shell/test_shell.h"
#include "platform/machine_id.h"
#include "platform/memory.h"
#include "platform/secret.h"
#include "store/data_dir.h"

using namespace quorvel;

namespace {

// Answers and events may be written from different threads; holding one lock over text, newline
// and flush keeps each output line whole.
std::mutex out_mu;

void write_line(const std::string& line) {
  std::lock_guard<std::mutex> l(out_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// _Exit runs no destructors and no exit handlers, so the error stream is flushed by hand first.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

// Builds the same core as the windowed program around a TestShell, then treats each input line as
// either a dialog answer or a command. The start-up states are registered before setup_app, and
// both must succeed before the first line is read.
int main(int argc, char** argv) {
  limit_heap_arenas();
  std::optional<std::filesystem::path> data_dir;
  bool test_commands = false;
  for (int i = 1; i < argc; ++i) {
    // As the last argument, --data-dir has no value to take, so it fails this test and ends in the
    // usage message.
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) data_dir = argv[++i];
    else if (std::strcmp(argv[i], "--test-commands") == 0) test_commands = true;
    else stop(fmt::format("usage: {} [--data-dir DIR] [--test-commands]", argv[0]));
  }
  if (!data_dir) {
    // The command line wins over the environment, and an empty variable counts as unset; the
    // default folder is resolved last.
    if (const char* env = std::getenv("QUORVEL_DATA_DIR"); env && *env) data_dir = env;
  }
  if (!data_dir) {
    auto resolved = resolve_data_dir();
    if (!resolved) stop(fmt::format("Failed to setup app: {}", resolved.error().message()));
    data_dir = *resolved;
  }

  TestShell shell([](std::string_view name, const std::string& payload) {
    // The payload is already JSON text and goes in as it is; the name is plain text and has to be
    // encoded first.
    write_line(fmt::format("{{\"event\":{},\"payload\":{}}}", compact_json(OrderedJson(std::string(name))), payload));
  });
  Runtime runtime;
  Application app{shell, runtime};

  // Computed once, so the cloud client and the application state are given the same value.
  auto machine_id = compute_machine_id();
  if (auto st = register_startup_states(app, machine_id, cloud_overrides_from_env(), research_overrides_from_env());
      !st)
    stop(fmt::format("HTTP client {}", st.error().message()));
  SetupOptions options;
  options.data_dir = data_dir;
  options.machine_id = [machine_id] { return machine_id; };
  // The harness keeps the data key of the "after" and "never" policies for its own run only.
  options.keychain = std::make_shared<MemoryKeychain>();
  if (auto st = setup_app(app, std::move(options)); !st)
    stop(fmt::format("Failed to setup app: {}", st.error().message()));
  // Test only: QUORVEL_TEST_KDF=1 gives new key files tiny Argon2 costs.
  if (const char* kdf = std::getenv("QUORVEL_TEST_KDF"); kdf && std::strcmp(kdf, "1") == 0) {
    // This has to follow setup_app, which creates the state with the default costs.
    if (auto state = shell.state<AppState>()) state->lock()->kdf = KdfParams{64, 1, 1};
  }

  CommandRegistry registry;
  register_all_commands(registry);
  std::vector<CommandRow> extra;
  if (test_commands) {
    register_test_commands(registry);
    extra = test_command_rows();
  }
  Dispatcher dispatcher(app, registry, extra);
  const ShellConfig config = build_shell_config();
  ShellOperations operations(shell, shell, runtime.blocking_executor(),
                             AppIdentity{config.version, config.product_name, config.identifier}, UpdaterSettings{});

  // Calls that carry an id stay here until the input ends, so that the program can wait for them
  // before it exits.
  std::list<std::shared_ptr<RecordedCall>> outstanding;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The one read of the line; it may carry a password, so its text is overwritten at once.
    auto read = read_json_noting_repeats(line);
    secure_zero(line.data(), line.size());
    if (!read || !read->value.is_object()) {
      write_line(R"({"err":"harness: a line must be one JSON object"})");
      continue;
    }
    Json& message = read->value;
    const auto& repeated_at = read->repeated_at;
    auto member = [&](const char* name) -> Json* {
      auto it = message.find(name);
      return it == message.end() ? nullptr : &*it;
    };
    // The repeat is given as a path of names. With args, a, b the first name is "args" and the
    // repeat lies inside it, while a path of one name is a repeat at the top level and does not
    // count.
    auto repeat_inside = [&](const char* name) { return repeated_at.size() >= 2 && repeated_at.front() == name; };
    // A line with "dialog" is finished here: a "cmd" beside it is not run, and a queued answer
    // produces no output line.
    if (Json* dialog = member("dialog")) {
      const Json& value = *dialog;
      if (repeat_inside("dialog")) {
        write_line(R"({"err":"harness: unreadable dialog answer"})");
      } else if (value.is_null()) {
        shell.dialogs().push(DialogCancel{});
      } else if (value.is_string()) {
        shell.dialogs().push(std::filesystem::path(value.get<std::string>()));
      } else if (value.is_array()) {
        std::vector<std::filesystem::path> paths;
        // Entries that are not strings are skipped, so the list pushed may be shorter than the one
        // given, or empty.
        for (const auto& p : value)
          if (p.is_string()) paths.emplace_back(p.get<std::string>());
        shell.dialogs().push(std::move(paths));
      } else if (value.is_object() && value.contains("fail")) {
        // One more form: {"fail": "disk full"} queues an I/O error with that text in place of a
        // choice.
        shell.dialogs().push(AppError::io(value.value("fail", std::string("dialog failed"))));
      }
      continue;
    }
    Json* name = member("cmd");
    if (!name || !name->is_string()) {
      write_line(R"({"err":"harness: \"cmd\" must be a string"})");
      continue;
    }
    Json* id = member("id");
    Json* args = member("args");
    std::vector<std::string> args_repeated_at;
    // The leading "args" is dropped, because the payload needs the path relative to its own
    // object: args, a, b becomes a, b.
    if (repeat_inside("args")) args_repeated_at.assign(repeated_at.begin() + 1, repeated_at.end());
    auto payload = args && !args->is_null() ? CommandPayload::of_object(std::move(*args), args_repeated_at)
                                            : CommandPayload::of_object(Json::object());
    auto call = std::make_shared<RecordedCall>();
    std::string prefix = id ? fmt::format("\"id\":{},", canonical_json(*id)) : std::string();
    // The prefix is captured by value because a call with an id can answer after this pass of the
    // loop has ended. An id of 7 gives {"id":7,"ok":...}. The callback is set before the call is
    // handed on, since a command may answer at once.
    call->on_answer([prefix](const RecordedCall::Answer& a) {
      write_line(fmt::format("{{{}\"{}\":{}}}", prefix, a.ok ? "ok" : "err", a.json));
    });
    // Shell operations bypass the dispatcher, so their permission for the main window is checked
    // here. Moving the arguments out of the message above left the name intact.
    if (name->get_ref<const std::string&>().starts_with("plugin:")) {
      const std::string& op = name->get_ref<const std::string&>();
      if (!is_operation_allowed(kMainWindow, op)) call->reject(page_json(op + " not allowed"));
      else operations.handle(PluginCall{op, payload.args.is_object() ? std::move(payload.args) : Json::object()}, call);
    } else {
      dispatcher.deliver(CommandRequest{name->get<std::string>(), std::move(payload), call});
    }
    if (id) outstanding.push_back(call);
    else call->wait();
  }
  // Input has ended, but exiting now would cut off calls that are still running and lose their
  // answers.
  for (auto& call : outstanding) call->wait();
  std::fflush(stdout);
  // Leaves without destroying the shell, runtime or states, which background threads may still be
  // using.
  std::_Exit(0);
}
