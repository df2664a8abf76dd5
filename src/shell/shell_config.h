// The fixed configuration the shell is built from: identity, the one window, the content security
// policy, the updater settings and the list of shell operations the page may call.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct WindowConfig {
  std::string label;  // "main"
  std::string url;    // "index.html" of the embedded assets
  std::string title;  // "Quorvel"
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool focus = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS, path ending "/latest.json"
  std::string pubkey;                  // Base64 of the two-line minisign public-key text
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowConfig> windows;
  std::string csp;
  UpdaterConfig updater;
};

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob: vault: http://vault.localhost; media-src 'self' blob: vault: "
    "http://vault.localhost http://127.0.0.1:*; style-src 'self' 'unsafe-inline'; font-src 'self' data: blob:; "
    "connect-src ipc: http://ipc.localhost vault: http://vault.localhost; worker-src 'self' blob:; script-src "
    "'self' 'wasm-unsafe-eval'";

// Built on the configuration thread at start-up; cannot fail.
ShellConfig build_shell_config();

// The policy sent with an HTML document: `csp` with the extra source expressions appended to
// script-src (the shell's own script hashes and the document's inline hashes).
std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string> hashes);

// Whether window `label` may call the shell operation "plugin:<group>|<op>". Only window "main"
// holds rights; commands of the program (names without "plugin:") are not checked here.
bool is_operation_allowed(std::string_view window_label, std::string_view operation);

// The 98 granted operations, as "plugin:group|op".
std::span<const std::string_view> granted_operations();

}  // namespace quorvel
