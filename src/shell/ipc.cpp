/*
 * Builds the page's side of the message bridge and checks what comes back through it. The key
 * written into the bridge script travels with each message the script posts, and check_ipc_message
 * compares it before looking at the command. A message that passes leaves as a page command or a
 * plugin call, and any other as a refusal with its reason. Events go the opposite way, as a small
 * script that calls the function the bridge defined.
 */
#include "shell/ipc.h"

#include <sodium.h>

#include "platform/encoding.h"
#include "platform/json.h"
#include "platform/random.h"
#include "shell/shell_config.h"

namespace quorvel {

Result<std::string> generate_ipc_key() {
  QV_ASSIGN(auto bytes, random_bytes(16));
  auto key = z85_encode(bytes);
  // Wipes the raw bytes before the failure check, so both outcomes leave only the encoded text.
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) return AppError::io("ipc key encoding");
  return *key;
}

// The page's first listener for an event posts "plugin:event|listen" and the removal of its last
// one posts "plugin:event|unlisten", so the shell hears one of each however many handlers share
// the event. A reply {"ok":5} resolves the promise with 5, and {"err":"x"} rejects it with "x".
std::string bridge_script(std::string_view key, std::string_view os) {
  // Dumping as JSON yields quoted and escaped literals, so the values can be placed straight into
  // the script.
  nlohmann::json k = std::string(key), o = std::string(os), h = std::string(kIpcHandlerName);
  return "(function(){\n"
         "if (window.__QUORVEL__) return;\n"
         "const KEY=" +
         k.dump() + ", OS=" + o.dump() + ", H=" + h.dump() + ";\n" + R"JS(
const post = (cmd, args) => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[H];
  if (!handler) return Promise.reject("the shell's message handler is missing");
  // The shell answers every message as the promise's error message holding {"ok":…} or {"err":…}:
  // that reply carries plain text, with no script value made in the shell's process.
  return handler.postMessage({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args }).then(
    () => { throw "the shell gave no answer"; },
    (e) => {
      let env = null;
      try { env = JSON.parse(e && e.message); } catch (_) { throw e; }
      const has = (m) => env !== null && typeof env === "object" && Object.prototype.hasOwnProperty.call(env, m);
      if (has("err")) throw env.err;
      if (!has("ok")) throw e;
      return env.ok === undefined ? null : env.ok;
    });
};
const listeners = new Map();
const bridge = {
  os: OS,
  invoke(cmd, args) { return post(cmd, args); },
  listen(event, handler) {
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = { handler };
    set.add(entry);
    if (set.size === 1) post("plugin:event|listen", { event }).catch(() => {});
    return () => {
      if (!set.delete(entry)) return;
      if (set.size === 0 && listeners.get(event) === set) {
        listeners.delete(event);
        post("plugin:event|unlisten", { event }).catch(() => {});
      }
    };
  },
};
Object.defineProperty(window, "__QUORVEL_EVENT__", {
  value: (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  },
});
Object.defineProperty(window, "__QUORVEL__", { value: Object.freeze(bridge) });
})();
)JS";
}

// Event "sync-merged" with payload {"n":1} becomes a call with the arguments
// "sync-merged",{"n":1}. The leading test makes the script do nothing in a page that lacks the
// bridge.
std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  nlohmann::json e = std::string(event);
  // The payload is re-parsed so that only JSON (never script) reaches the page.
  auto p = nlohmann::json::parse(payload_json, nullptr, false);
  // Text that does not parse still fires the event, with null as its payload.
  if (p.is_discarded()) p = nullptr;
  return "window.__QUORVEL_EVENT__ && window.__QUORVEL_EVENT__(" +
         e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
         p.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

IpcCall check_ipc_message(std::string_view message_json, std::string_view expected_key, std::string_view window_label) {
  auto read = read_json_noting_repeats(message_json);
  if (!read || !read->value.is_object()) return RefusedCall{"invalid message"};
  // A repeated member of the message itself keeps its later value; one inside the arguments goes
  // on to the command frame, which refuses it.
  std::vector<std::string> args_repeated_at;
  // A path of args, filter, id is handed on as filter, id. A path of args alone means the member
  // itself was repeated, so nothing is noted.
  if (read->repeated_at.size() >= 2 && read->repeated_at.front() == "args")
    args_repeated_at.assign(read->repeated_at.begin() + 1, read->repeated_at.end());
  auto& msg = read->value;
  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string()) return RefusedCall{"invalid ipc key"};
  const auto& given = key->get_ref<const std::string&>();
  // The lengths must match first, because the comparison reads that many bytes from both sides. An
  // empty expected key refuses every message, where otherwise an empty given key would match it.
  if (given.size() != expected_key.size() || expected_key.empty() ||
      sodium_memcmp(given.data(), expected_key.data(), given.size()) != 0)
    return RefusedCall{"invalid ipc key"};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return RefusedCall{"invalid message"};
  nlohmann::json args = nlohmann::json::object();
  // Absent and null arguments both become {}, while an array, number or string is refused, so
  // later code can rely on an object.
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return RefusedCall{"invalid args"};
    args = std::move(*a);
  }
  std::string name = cmd->get<std::string>();
  // The prefix alone decides the route: these names need the window's permission, other names pass
  // on unchecked here.
  if (name.starts_with("plugin:")) {
    if (!is_operation_allowed(window_label, name)) return RefusedCall{name + " not allowed"};
    return PluginCall{std::move(name), std::move(args)};
  }
  return PageCommand{std::move(name), std::move(args), std::move(args_repeated_at)};
}

}  // namespace quorvel
