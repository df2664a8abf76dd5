// Quorvel's entry point: assembles the desktop window around the application core and runs its
// event loop on the main thread. Every start-up failure stops the program with a message on the
// error stream and a non-zero status.
#include <pthread.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#ifdef QUORVEL_WINDOW_TEST_BUILD
#include "app/research_overrides.h"
#endif
#include "app/registrations.h"
#include "app/setup.h"
#include "commands/pending_files.h"
#include "media/attachment_bytes.h"
#include "platform/keychain_secret.h"
#include "platform/machine_id.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/ipc.h"
#include "shell/shell_config.h"
#include "shell/single_instance.h"
#include "store/app_state.h"
#include "store/last_active.h"

using namespace quorvel;

namespace {

[[noreturn]] void stop(int status, const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

// The generated configuration, built on a thread of its own with an 8 MiB stack.
ShellConfig build_config_on_big_stack() {
  struct Slot {
    ShellConfig config;
    bool failed = false;
  } slot;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0)
    stop(1, "unable to create thread with 8MiB stack");
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* s = static_cast<Slot*>(p);
    try {
      s->config = build_shell_config();
    } catch (...) {
      s->failed = true;
    }
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(1, "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (slot.failed) stop(101, "creating the generated configuration failed");
  return std::move(slot.config);
}

std::filesystem::path own_program_file() {
  std::error_code ec;
  auto p = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path("/proc/self/exe") : p;
}

std::optional<std::string_view> range_header(const Headers& headers) {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), "range") == 0) return std::string_view(v);
  return std::nullopt;
}

#ifdef QUORVEL_WINDOW_TEST_BUILD
// Test build only: QUORVEL_TEST_KDF=1 gives new key files tiny Argon2 costs (as the harness does).
bool test_kdf_requested() {
  const char* kdf = std::getenv("QUORVEL_TEST_KDF");
  return kdf && std::strcmp(kdf, "1") == 0;
}

// Test build only: QUORVEL_TEST_DIALOG names a file whose lines are the paths the next native
// dialog chooses; the dialog takes the file away, so a dialog without a fresh file is cancelled.
std::vector<std::filesystem::path> scripted_dialog_answer(const std::filesystem::path& script) {
  std::vector<std::filesystem::path> chosen;
  std::ifstream in(script);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) chosen.emplace_back(line);
  in.close();
  std::error_code ec;
  std::filesystem::remove(script, ec);
  return chosen;
}
#endif

// The window's hooks into the application; both outlive the window's loop.
GtkShellHooks window_hooks(Application& app, Dispatcher& dispatcher, std::optional<std::string> machine_id) {
  GtkShellHooks h;
  h.vault = [&app](const VaultRequest& r) -> VaultResponse {
    auto state = app.shell.state<AppState>();
    if (!state) return VaultResponse{404, {}, {}};
    MediaAnswer a = serve_vault_request(state, r.path, range_header(r.headers));
    return VaultResponse{a.status, std::move(a.headers), std::move(a.body)};
  };
  h.register_pending = [&app](std::vector<std::filesystem::path> paths) -> std::optional<std::string> {
    auto files = register_pending_files(app, std::move(paths));
    if (!files) return std::nullopt;
    return serialize_pending_files(*files);
  };
  h.record_last_active = [&app](bool wait) -> bool {
    auto state = app.shell.state<AppState>();
    if (!state) return true;
    if (wait) {
      auto guard = state->lock();
      record_last_active(*guard);
      return true;
    }
    auto guard = state->try_lock();
    if (!guard) return false;
    record_last_active(**guard);
    return true;
  };
  h.setup = [&app, machine_id](Shell& shell) -> Status {
    SetupOptions options;
    options.machine_id = [machine_id] { return machine_id; };
    options.keychain = std::make_shared<SecretServiceKeychain>();
    QV_TRY(setup_app(app, std::move(options)));
#ifdef QUORVEL_WINDOW_TEST_BUILD
    if (test_kdf_requested()) {
      if (auto state = shell.state<AppState>()) state->lock()->kdf = KdfParams{64, 1, 1};
    }
#else
    (void)shell;
#endif
    return ok_status();
  };
  h.dispatch = [&dispatcher](Shell&, CommandMessage m) {
    dispatcher.deliver(CommandRequest{std::move(m.cmd),
                                      CommandPayload::of_object(std::move(m.args), m.args_repeated_at),
                                      std::move(m.answer)});
  };
  return h;
}

// Stops the runtime: its waits end and the tasks and jobs in flight on its pool finish. A job
// that cannot end once the window's loop is gone (a dialog waiting for it) does not keep the
// program alive: after `grace` the process ends with `status`, the job still waiting.
void stop_runtime_within(Runtime& runtime, std::chrono::seconds grace, int status) {
  std::promise<void> stopped;
  auto done = stopped.get_future();
  std::thread stopper([&runtime, &stopped] {
    runtime.stop();
    stopped.set_value();
  });
  if (done.wait_for(grace) != std::future_status::ready) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  stopper.join();
}

}  // namespace

int main(int argc, char** argv) {
  limit_heap_arenas();
  // Made in this order and stopped in the reverse one: the runtime, the command registry, the
  // window, the application with its start-up states, the dispatcher.
  Runtime runtime;
  CommandRegistry registry;
  register_all_commands(registry);

  GtkShellOptions o;
  auto key = generate_ipc_key();
  if (!key) stop(1, key.error().message());
  o.ipc_key = *key;
  o.argv.assign(argv, argv + argc);
#ifdef QUORVEL_WINDOW_TEST_BUILD
  // Test build only: WebKitWebDriver starts the program with "--automation" and its inspector address.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") o.automation = true;
  if (const char* insp = std::getenv("WEBKIT_INSPECTOR_SERVER"); insp && *insp) o.automation = true;
  if (const char* script = std::getenv("QUORVEL_TEST_DIALOG"); script && *script)
    o.scripted_dialog = [path = std::filesystem::path(script)] { return scripted_dialog_answer(path); };
#endif

  o.config = build_config_on_big_stack();
  o.single_instance_socket = single_instance_socket_path(o.config.identifier);
  o.updater.endpoints = o.config.updater.endpoints;
  o.updater.pubkey = o.config.updater.pubkey;
  o.updater.current_version = o.config.version;
  o.updater.install_target = own_program_file();

  auto built = GtkShell::create(std::move(o), runtime);
  if (!built) stop(1, "error while running Quorvel: " + built.error().message());
  if (!*built) {  // a second launch: handed to the running window
    std::fflush(stdout);
    std::_Exit(0);
  }
  GtkShell& shell = **built;

  Application app{shell, runtime};
  auto machine_id = compute_machine_id();
#ifdef QUORVEL_WINDOW_TEST_BUILD
  CloudClientOverrides cloud_overrides = cloud_overrides_from_env();
  ResearchClientOverrides research_overrides = research_overrides_from_env();
#else
  CloudClientOverrides cloud_overrides;
  ResearchClientOverrides research_overrides;
#endif
  if (auto st = register_startup_states(app, machine_id, std::move(cloud_overrides), std::move(research_overrides));
      !st)
    stop(1, "HTTP client " + st.error().message());
  Dispatcher dispatcher(app, registry);

  int status = shell.run(window_hooks(app, dispatcher, machine_id));

  // The window is gone, so the dispatcher gets no message any more; the runtime stops last. The
  // states are left to the end of the process (the database writes through), so background work
  // still holding them needs no order among them.
  stop_runtime_within(runtime, std::chrono::seconds(5), status);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
