// The desktop shell on GTK 3 and WebKitGTK 4.1: window "main", the page served from the embedded
// table on the "quorvel" scheme, the IPC bridge, events, the `vault` scheme, window events, single
// instance. The page's shell operations are the portable table of shell/shell_operations.h, run
// with this window as their host.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "shell/shell.h"
#include "shell/shell_config.h"
#include "shell/updater.h"
#include "shell/window_events.h"

namespace quorvel {

struct CommandMessage {
  std::string cmd;
  nlohmann::json args;
  std::string window;                         // "main"
  std::shared_ptr<Responder> answer;          // answer once, from any thread
  std::vector<std::string> args_repeated_at;  // see PageCommand, for the command frame
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct VaultRequest {
  std::string uri;   // vault://localhost/<id>?…
  std::string path;  // "/<id>" as the web view gives it (query not included)
  std::string method;
  Headers headers;
};

struct VaultResponse {
  int status = 404;
  Headers headers;
  std::string body;
};

struct GtkShellOptions {
  ShellConfig config;
  std::string ipc_key;  // Z85, 20 characters
  std::string os = "linux";
  std::vector<std::string> argv;                 // of this launch (restart re-uses it)
  bool automation = false;                       // driven by WebKitWebDriver ("--automation")
  std::filesystem::path single_instance_socket;  // empty: no single-instance check
  UpdaterSettings updater;
  // The window's test build only: when set, it answers every native dialog in place of GTK with
  // the chosen paths (none: the dialog was cancelled).
  std::function<std::vector<std::filesystem::path>()> scripted_dialog;
};

// What the window asks of the application, given to run() once the application exists.
struct GtkShellHooks {
  // Runs once on the UI thread after window "main" exists and before any message is answered.
  std::function<Status(Shell&)> setup;
  // Every command message (names without "plugin:"); runs on the UI thread and must return at once.
  std::function<void(Shell&, CommandMessage)> dispatch;
  // Serves one `vault` request on the request's own thread.
  std::function<VaultResponse(const VaultRequest&)> vault;
  // Keeps dropped regular files as the pending set; answers the "files-dropped" payload as JSON
  // text, sent to the page unchanged.
  RegisterPending register_pending;
  // Records the last activity; `wait` false: try the lock only, answer false when busy.
  std::function<bool(bool wait)> record_last_active;
  // Told after the window was brought forward for a second launch (tests count it).
  std::function<void()> on_focused_for_second_launch;
};

class GtkShell final : public Shell {
 public:
  // Initialises GTK and, when a single-instance socket is set, either becomes the first instance or
  // hands the launch to the running one and answers nullptr (the caller exits with status 0).
  // The updater's work runs on `runtime`'s blocking pool; the runtime outlives the shell.
  static Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options, Runtime& runtime);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Creates window "main", runs the setup step, loads the page and runs the event loop until the
  // window is destroyed. Answers the exit status.
  int run(GtkShellHooks hooks);

  // Shell: any thread. The payload is JSON text.
  void emit(std::string_view event, std::string payload_json) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  // Native dialogs (GtkFileChooserNative); call them off the UI thread, e.g. on the blocking pool.
  Result<std::optional<std::filesystem::path>> save_file_dialog(const SaveDialogRequest& req) override;
  Result<std::optional<std::vector<std::filesystem::path>>> pick_files_dialog(const OpenDialogRequest& req) override;
  Result<std::optional<std::filesystem::path>> pick_folder_dialog() override;

  // Any thread: un-minimises window "main" and gives it the focus.
  void focus_main_window();
  // UI thread: the handler of a drop on the window (real drops and tests go through it).
  void handle_drop(const std::vector<std::filesystem::path>& paths);
  // Any thread: asks window "main" to close, exactly as its title-bar button does.
  void request_close();
  // UI thread: what a close click does; answers whether the window may close now.
  bool handle_close_requested();

  struct Impl;

 private:
  GtkShell(std::unique_ptr<Impl> impl, Runtime& runtime);
  const std::function<std::vector<std::filesystem::path>()>& scripted_dialog() const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
