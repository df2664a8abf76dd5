/*
 * Supplies the shell's fixed settings and answers which shell operations the page may call. The
 * settings are assembled from constants on each call, so a caller owns its copy. The policy text
 * in them carries no script hashes; a separate pure function splices those into whatever policy it
 * is handed. The permission check and the listing read one constant table, so they cannot
 * disagree, and nothing here changes after start-up.
 */
#include "shell/shell_config.h"

#include <algorithm>
#include <array>

#include "platform/version.h"

namespace quorvel {
namespace {

// The size must be kept equal to the number of rows: an extra row does not compile, but a row
// removed without lowering 98 leaves an empty entry at the end, which would match an empty
// operation name. The rows are grouped, not sorted, so a lookup has to scan them.
constexpr std::array<std::string_view, 98> kGranted = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|tauri_version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
};

// The update key of the maker's release signing (a public key: safe to build in).
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjFERThDNkYxRjMxMzA0NQpSV1JGTURFZmI0emVZZFJYQVhHeGticUNB"
    "Vng1a3FuNDU5bm8wL0h5VnUweTRZRUVXZDh3amJPNgo=";

}  // namespace

ShellConfig build_shell_config() {
  ShellConfig c;
  c.product_name = "Quorvel";
  c.version = kAppVersion;
  c.identifier = "com.quorvel.desktop";
  c.package_name = "quorvel";
  c.description = "Quorvel — gestión de archivos legales / legal archive management";
  // Filled by position in the member order of WindowConfig: opens at 1200 by 800, shrinks no
  // further than 900 by 600, then resizable and focus. Swapping two of the numbers would still
  // compile.
  c.windows.push_back(WindowConfig{std::string(kMainWindow), "index.html", "Quorvel", 1200, 800, 900, 600, true, true});
  c.csp = std::string(kContentSecurityPolicy);
  c.updater.endpoints = {"https://download.quorvel.com/desktop/latest.json"};
  c.updater.pubkey = std::string(kUpdatePublicKey);
  return c;
}

// Each hash must arrive already quoted, as 'sha256-…', since only a space is put before it. With
// one hash 'sha256-A', "script-src 'self'; img-src data:" becomes "script-src 'self' 'sha256-A';
// img-src data:".
std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string> hashes) {
  std::string out(csp);
  if (hashes.empty()) return out;
  std::string extra;
  for (auto& h : hashes) extra += " " + h;
  size_t at = out.find("script-src");
  // A script-src directive replaces default-src for scripts, so a newly added one has to name
  // 'self' again or the page's own script files would be blocked.
  if (at == std::string::npos) return out + "; script-src 'self'" + extra;
  size_t end = out.find(';', at);
  // The last directive may have no closing semicolon, as in kContentSecurityPolicy, where
  // script-src comes last; the hashes then go at the very end.
  if (end == std::string::npos) end = out.size();
  out.insert(end, extra);
  return out;
}

bool is_operation_allowed(std::string_view window_label, std::string_view operation) {
  if (window_label != kMainWindow) return false;
  // The whole name is compared exactly, "plugin:" prefix and case included; an operation that is
  // not listed is refused.
  return std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end();
}

// The span views the static table, so it stays valid for the life of the program.
std::span<const std::string_view> granted_operations() { return kGranted; }

}  // namespace quorvel
