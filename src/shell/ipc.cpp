#include "shell/ipc.h"

#include <sodium.h>

#include "platform/encoding.h"
#include "platform/random.h"
#include "shell/shell_config.h"

namespace quorvel {

Result<std::string> generate_ipc_key() {
  QV_ASSIGN(auto bytes, random_bytes(16));
  auto key = z85_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) return AppError::io("ipc key encoding");
  return *key;
}

std::string bridge_script(std::string_view key, std::string_view os) {
  nlohmann::json k = std::string(key), o = std::string(os), h = std::string(kIpcHandlerName);
  return "(function(){\n"
         "if (window.__QUORVEL__) return;\n"
         "const KEY=" + k.dump() + ", OS=" + o.dump() + ", H=" + h.dump() + ";\n" + R"JS(
const post = (cmd, args) => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[H];
  if (!handler) return Promise.reject("the shell's message handler is missing");
  return handler.postMessage({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args }).then((text) => {
    const env = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(env, "err")) throw env.err;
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

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  nlohmann::json e = std::string(event);
  // The payload is re-parsed so that only JSON (never script) reaches the page.
  auto p = nlohmann::json::parse(payload_json, nullptr, false);
  if (p.is_discarded()) p = nullptr;
  return "window.__QUORVEL_EVENT__ && window.__QUORVEL_EVENT__(" +
         e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
         p.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

namespace {

// The end of the string token that starts at `i` (on its opening quote), past the closing quote.
size_t skip_string(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') ++i;
    else if (t[i] == '"') return i + 1;
  }
  return t.size();
}
size_t skip_space(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}
// The end of the value that starts at `i`.
size_t skip_value(std::string_view t, size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

}  // namespace

std::string raw_member_text(std::string_view t, std::string_view name) {
  size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return {};
  std::string found;
  for (i = skip_space(t, i + 1); i < t.size() && t[i] == '"';) {
    size_t key_end = skip_string(t, i);
    // The key decoded, so that an escaped spelling of the name is the same member.
    auto key = nlohmann::json::parse(t.substr(i, key_end - i), nullptr, false);
    i = skip_space(t, key_end);
    if (i >= t.size() || t[i] != ':') return {};
    size_t start = skip_space(t, i + 1);
    size_t end = skip_value(t, start);
    if (key.is_string() && key.get_ref<const std::string&>() == name) found = std::string(t.substr(start, end - start));
    i = skip_space(t, end);
    if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
  }
  return found;
}

IpcCall check_ipc_message(std::string_view message_json, std::string_view expected_key,
                          std::string_view window_label) {
  auto msg = nlohmann::json::parse(message_json, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return RefusedCall{"invalid message"};
  auto key = msg.find("key");
  if (key == msg.end() || !key->is_string()) return RefusedCall{"invalid ipc key"};
  const auto& given = key->get_ref<const std::string&>();
  if (given.size() != expected_key.size() || expected_key.empty() ||
      sodium_memcmp(given.data(), expected_key.data(), given.size()) != 0)
    return RefusedCall{"invalid ipc key"};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return RefusedCall{"invalid message"};
  nlohmann::json args = nlohmann::json::object();
  std::string args_json = "{}";
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return RefusedCall{"invalid args"};
    args = *a;
    // The arguments go on as written: parsing folds repeated members into one, and the command
    // frame refuses repeated members only when it sees the text.
    args_json = raw_member_text(message_json, "args");
    if (args_json.empty()) return RefusedCall{"invalid args"};
  }
  std::string name = cmd->get<std::string>();
  if (name.starts_with("plugin:")) {
    if (!is_operation_allowed(window_label, name)) return RefusedCall{name + " not allowed"};
    return PluginCall{std::move(name), std::move(args)};
  }
  return PageCommand{std::move(name), std::move(args), std::move(args_json)};
}

}  // namespace quorvel
