/*
 * Answers the page's "plugin:" calls from one table that maps each operation name to a handler.
 * Most handlers answer at once from the host window, the identity or the set of events listened
 * for. Updater calls are posted to the pool instead, and hold shared ownership of the release
 * state and the event outlet, so they may finish after the operations object is gone. A page first
 * checks, then passes the rid it received to download and install.
 */
#include "shell/shell_operations.h"

#include <optional>
#include <utility>

#include <asio/post.hpp>

namespace quorvel {

// Invalid UTF-8, for instance in an error text, is replaced rather than making dump throw.
std::string page_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Lets pool jobs send events without owning the shell. Emitting under the mutex means the pointer
// cannot be cleared halfway through a call, and once it is null events are dropped silently.
struct ShellOperations::EventOutlet {
  explicit EventOutlet(Shell* s) : shell(s) {}
  std::mutex mu;
  Shell* shell;
  void emit(std::string_view event, std::string payload) {
    std::lock_guard lk(mu);
    if (shell) shell->emit(event, std::move(payload));
  }
};

// What updater calls share across pool threads. The mutex guards both maps and the counter; the
// updater itself is const and used without the lock, so a long transfer does not hold up other
// calls. Both maps are keyed by the rid given out by a check.
struct ShellOperations::UpdaterState {
  explicit UpdaterState(UpdaterSettings s) : updater(std::move(s)) {}
  const Updater updater;
  std::mutex mu;
  std::map<uint64_t, UpdateRelease> releases;
  std::map<uint64_t, std::vector<uint8_t>> downloads;
  uint64_t next_rid = 1;
};

ShellOperations::ShellOperations(ShellHost& host, Shell& shell, asio::thread_pool::executor_type pool,
                                 AppIdentity identity, UpdaterSettings updater)
    : host_(host),
      pool_(std::move(pool)),
      identity_(std::move(identity)),
      outlet_(std::make_shared<EventOutlet>(&shell)),
      updater_(std::make_shared<UpdaterState>(std::move(updater))) {}

// Waits for an emit in progress, then cuts the outlet off. Jobs still running keep the outlet
// alive and can still answer their call, but their events go nowhere.
ShellOperations::~ShellOperations() {
  std::lock_guard lk(outlet_->mu);
  outlet_->shell = nullptr;
}

namespace {

// A missing or non-string argument reads as the empty string, so handlers need no failure path for
// it.
std::string string_arg(const PluginCall& call, const char* key) {
  auto it = call.args.find(key);
  return it != call.args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Built on first use and shared by every instance, which is why handlers receive the object as
// `self`. An operation added here is found by handle() and listed by names() without further
// change. "emit_to" runs the "emit" handler, so a target among its arguments has no effect.
const std::map<std::string_view, ShellOperations::Handler>& ShellOperations::table() {
  using Answer = std::shared_ptr<Responder>;
  static const std::map<std::string_view, Handler> kTable = {
      {"plugin:event|listen",
       [](ShellOperations& self, const PluginCall& call, Answer& answer) {
         {
           std::lock_guard lk(self.listeners_mu_);
           // The name is stored without a count, since the bridge reports only an event's first
           // listener and its last removal.
           self.listeners_.insert(string_arg(call, "event"));
         }
         answer->resolve(page_json(nullptr));
       }},
      {"plugin:event|unlisten",
       [](ShellOperations& self, const PluginCall& call, Answer& answer) {
         {
           std::lock_guard lk(self.listeners_mu_);
           self.listeners_.erase(string_arg(call, "event"));
         }
         answer->resolve(page_json(nullptr));
       }},
      {"plugin:event|emit",
       [](ShellOperations& self, const PluginCall& call, Answer& answer) {
         auto it = call.args.find("payload");
         // A call without a payload delivers null to the listeners.
         self.host_.deliver_event(string_arg(call, "event"), it == call.args.end() ? "null" : page_json(*it));
         answer->resolve(page_json(nullptr));
       }},
      {"plugin:event|emit_to", [](ShellOperations& self, const PluginCall& call,
                                  Answer& answer) { table().at("plugin:event|emit")(self, call, answer); }},
      {"plugin:window|destroy",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         // Answered first, while the page that waits for it still has its window.
         answer->resolve(page_json(nullptr));
         self.host_.destroy_window();
       }},
      {"plugin:window|title", [](ShellOperations& self, const PluginCall&,
                                 Answer& answer) { answer->resolve(page_json(self.host_.window_facts().title)); }},
      {"plugin:window|is_focused",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         answer->resolve(page_json(self.host_.window_facts().focused));
       }},
      {"plugin:window|is_visible",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         answer->resolve(page_json(self.host_.window_facts().visible));
       }},
      {"plugin:window|is_resizable",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         answer->resolve(page_json(self.host_.window_facts().resizable));
       }},
      {"plugin:window|is_maximized",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         answer->resolve(page_json(self.host_.window_facts().maximized));
       }},
      {"plugin:window|scale_factor",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         answer->resolve(page_json(self.host_.window_facts().scale_factor));
       }},
      {"plugin:window|inner_size",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         // One snapshot supplies both numbers, so width and height belong to the same moment.
         auto facts = self.host_.window_facts();
         answer->resolve(page_json({{"width", facts.width}, {"height", facts.height}}));
       }},
      {"plugin:app|version", [](ShellOperations& self, const PluginCall&,
                                Answer& answer) { answer->resolve(page_json(self.identity_.version)); }},
      {"plugin:app|name", [](ShellOperations& self, const PluginCall&,
                             Answer& answer) { answer->resolve(page_json(self.identity_.product_name)); }},
      {"plugin:app|identifier", [](ShellOperations& self, const PluginCall&,
                                   Answer& answer) { answer->resolve(page_json(self.identity_.identifier)); }},
      {"plugin:process|restart",
       [](ShellOperations& self, const PluginCall&, Answer& answer) {
         // Answered before the restart begins, as the page would otherwise be left with a pending
         // call.
         answer->resolve(page_json(nullptr));
         self.host_.restart();
       }},
      {"plugin:updater|check", &ShellOperations::updater_operation},
      {"plugin:updater|download", &ShellOperations::updater_operation},
      {"plugin:updater|download_and_install", &ShellOperations::updater_operation},
      {"plugin:updater|install", &ShellOperations::updater_operation},
  };
  return kTable;
}

// The map is ordered, so the names come out sorted: "plugin:app|identifier" is first.
std::vector<std::string_view> ShellOperations::names() {
  std::vector<std::string_view> out;
  for (const auto& [name, handler] : table()) out.push_back(name);
  return out;
}

void ShellOperations::handle(const PluginCall& call, std::shared_ptr<Responder> answer) {
  auto it = table().find(call.operation);
  // Reached by an operation the access list grants but this table lacks; the page gets a rejection
  // instead of a call that never settles.
  if (it == table().end()) return answer->reject(page_json(call.operation + " is not available on this platform"));
  it->second(*this, call, answer);
}

bool ShellOperations::page_listens(std::string_view event) const {
  std::lock_guard lk(listeners_mu_);
  return listeners_.find(event) != listeners_.end();
}

// Shared by the four updater rows, which it tells apart by the text after the bar. It returns as
// soon as the job is posted, and each path through the job settles the answer once.
void ShellOperations::updater_operation(ShellOperations& self, const PluginCall& call,
                                        std::shared_ptr<Responder>& answer) {
  const std::string op = call.operation.substr(std::string_view("plugin:updater|").size());
  std::optional<uint64_t> rid;
  // A negative, fractional or textual rid leaves this empty, which a check ignores and the other
  // operations refuse.
  if (auto it = call.args.find("rid"); it != call.args.end() && it->is_number_unsigned()) rid = it->get<uint64_t>();
  // Network and file work run on the blocking pool; the answer hops back by itself. The job holds
  // the shared state only, never the operations object.
  asio::post(self.pool_, [state = self.updater_, outlet = self.outlet_, version = self.identity_.version, op, rid,
                          answer]() {
    auto err_text = [](const AppError& e) { return nlohmann::json(e.message()); };
    if (op == "check") {
      auto r = state->updater.check();
      if (!r) return answer->reject(page_json(err_text(r.error())));
      // No newer release is a success with null, distinct from the rejection above for a failed
      // check.
      if (!*r) return answer->resolve(page_json(nullptr));
      uint64_t id;
      {
        std::lock_guard lk(state->mu);
        // Ids start at 1 and each successful find takes a new one, so checking twice gives rids 1
        // and 2 even for the same version.
        id = state->next_rid++;
        state->releases[id] = **r;
      }
      return answer->resolve(page_json({{"rid", id},
                                        {"available", true},
                                        {"currentVersion", version},
                                        {"version", (*r)->version},
                                        {"date", (*r)->pub_date},
                                        {"body", (*r)->notes}}));
    }
    UpdateRelease rel;
    {
      std::lock_guard lk(state->mu);
      if (!rid || !state->releases.count(*rid)) return answer->reject(page_json("unknown update resource"));
      // Copied so that the download and installation below work without the lock.
      rel = state->releases[*rid];
    }
    // With a total of 1000 and chunks of 400 and 600, the page sees Started with contentLength
    // 1000, then Progress 400 and Progress 600. Started waits for the first chunk because the
    // total is learned there; an unknown total leaves contentLength out.
    auto progress = [outlet, started = false](uint64_t chunk, std::optional<uint64_t> total) mutable {
      if (!started) {
        started = true;
        nlohmann::json d = nlohmann::json::object();
        if (total) d["contentLength"] = *total;
        outlet->emit("updater-progress", page_json({{"event", "Started"}, {"data", d}}));
      }
      outlet->emit("updater-progress", page_json({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}));
    };
    std::vector<uint8_t> bytes;
    if (op == "download" || op == "download_and_install") {
      auto d = state->updater.download(rel, progress);
      if (!d) return answer->reject(page_json(err_text(d.error())));
      outlet->emit("updater-progress", page_json({{"event", "Finished"}}));
      bytes = std::move(*d);
      if (op == "download") {
        std::lock_guard lk(state->mu);
        // Kept in memory until an install with the same rid; downloading again replaces the
        // earlier bytes. The combined operation skips this map and goes straight on to install.
        state->downloads[*rid] = std::move(bytes);
        return answer->resolve(page_json(nullptr));
      }
    } else {  // install
      std::lock_guard lk(state->mu);
      if (!state->downloads.count(*rid)) return answer->reject(page_json("the update was not downloaded"));
      // Taken out under the lock, so two installs cannot use the same download. Another install of
      // this rid needs a new download first, even if this one fails.
      bytes = std::move(state->downloads[*rid]);
      state->downloads.erase(*rid);
    }
    auto st = state->updater.install(rel, bytes);
    if (!st) return answer->reject(page_json(err_text(st.error())));
    answer->resolve(page_json(nullptr));
  });
}

}  // namespace quorvel
