// The page's shell operations ("plugin:group|op") as one table from name to handler, apart from
// any window system: events, window facts, the program's identity, restart and the updater. The
// desktop shell and the test shell each give it a `ShellHost`; network and file work of the updater
// runs on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "shell/ipc.h"
#include "shell/shell.h"
#include "shell/updater.h"

namespace quorvel {

// Compact JSON text of a value for the page; invalid UTF-8 in strings is replaced.
std::string page_json(const nlohmann::json& value);

// What the page may ask about its window.
struct WindowFacts {
  std::string title;
  bool focused = false;
  bool visible = false;
  bool resizable = false;
  bool maximized = false;
  int scale_factor = 1;
  int width = 0;
  int height = 0;
};

// The window system under the operations. Called on the thread the operation arrives on (the UI
// thread of the desktop shell).
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Delivers an event to the page at once.
  virtual void deliver_event(std::string_view event, const std::string& payload_json) = 0;
  virtual WindowFacts window_facts() = 0;
  // Destroys window "main" (the page's close flow ends with it).
  virtual void destroy_window() = 0;
  // Replaces the process with a new launch of the same program.
  virtual void restart() = 0;
};

struct AppIdentity {
  std::string version;
  std::string product_name;
  std::string identifier;
};

class ShellOperations {
 public:
  // `shell` carries the updater's progress events from the pool; it is no longer used once this
  // object is gone.
  ShellOperations(ShellHost& host, Shell& shell, asio::thread_pool::executor_type pool, AppIdentity identity,
                  UpdaterSettings updater);
  ~ShellOperations();
  ShellOperations(const ShellOperations&) = delete;
  ShellOperations& operator=(const ShellOperations&) = delete;

  // Answers one operation the access list let through; one without a handler is answered
  // "<operation> is not available on this platform".
  void handle(const PluginCall& call, std::shared_ptr<Responder> answer);

  // Whether the page listens for `event` (its close flow decides the window's close while it does).
  bool page_listens(std::string_view event) const;

  // The operations with a handler, in name order.
  static std::vector<std::string_view> names();

  // The updater's releases and downloads, shared with the pool's jobs.
  struct UpdaterState;
  // Carries events from pool jobs to the shell while the operations exist.
  struct EventOutlet;

 private:
  using Handler = void (*)(ShellOperations&, const PluginCall&, std::shared_ptr<Responder>&);
  static const std::map<std::string_view, Handler>& table();
  static void updater_operation(ShellOperations& self, const PluginCall& call, std::shared_ptr<Responder>& answer);

  ShellHost& host_;
  asio::thread_pool::executor_type pool_;
  AppIdentity identity_;
  std::shared_ptr<EventOutlet> outlet_;
  std::shared_ptr<UpdaterState> updater_;
  mutable std::mutex listeners_mu_;
  std::set<std::string, std::less<>> listeners_;
};

}  // namespace quorvel
