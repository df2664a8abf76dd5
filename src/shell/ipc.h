// The page-to-shell message protocol: the per-launch key, the bridge script put into every page,
// and the checking of each message before anything of the program sees it.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace quorvel {

// Z85 of 16 bytes of the secure random source: always 20 characters; differs per launch.
Result<std::string> generate_ipc_key();

// Name of the script-message handler the bridge posts to.
inline constexpr std::string_view kIpcHandlerName = "quorvelIpc";

// The script that defines window.__QUORVEL__ {invoke, listen, os} with the key inside.
// The shell pushes events by calling window.__QUORVEL_EVENT__(name, payload).
std::string bridge_script(std::string_view key, std::string_view os);

// The JavaScript expression that delivers one event to the page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

struct PageCommand {
  std::string cmd;
  nlohmann::json args;  // always an object
  // The path from the argument object's top-level member to its first repeated member (the
  // repeated name last); empty when none repeats. The command frame answers it as an argument fault.
  std::vector<std::string> args_repeated_at;
};
struct PluginCall {
  std::string operation;  // "plugin:window|destroy"
  nlohmann::json args;
};
struct RefusedCall {
  std::string reason;  // plain text answered to the page
};
using IpcCall = std::variant<PageCommand, PluginCall, RefusedCall>;

// Reads one message {key, cmd, args} (JSON text) once with the strict reader and checks it: a
// wrong or missing key and a malformed message are refused; "plugin:" operations are checked
// against the access list for `window_label`. The key is compared in constant time.
IpcCall check_ipc_message(std::string_view message_json, std::string_view expected_key, std::string_view window_label);

}  // namespace quorvel
