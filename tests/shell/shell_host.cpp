// The desktop shell with recording hooks in place of the application, driven by the end-to-end
// test through WebKitWebDriver. Its folder (QV_HOST_DIR) holds the lock policy and last_active.
#include <atomic>
#include <condition_variable>
#include <future>
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/time.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/ipc.h"
#include "shell/single_instance.h"

using namespace quorvel;

namespace {

// Runs the GTK shell with small hooks: a command dispatcher, a fixed vault, a recorder of the last
// activity and a namer for dropped files. The main function reads the folder and updater settings,
// creates the shell and hands it the hooks; commands then arrive in dispatch, which answers
// through the message's responder and in some cases drives the shell itself. The globals carry
// state between these callbacks, such as the lock that one command holds while the recorder tries
// to take it.
std::filesystem::path g_dir;
std::atomic<int> g_echoes{0};
std::atomic<int> g_focused{0};
std::mutex g_app_lock;  // stands in for the AppState lock
std::thread g_holder;
// Guards g_release only; g_app_lock is a separate mutex, held by the g_holder thread while it
// waits here.
std::mutex g_hold_mu;
bool g_release = false;
std::condition_variable g_hold_cv;
// Borrowed from the pointer in main, and set before run() because dispatch uses it without a
// check.
GtkShell* g_shell = nullptr;
std::shared_ptr<Responder> g_close_answer;  // the page's close flow waits on it

// A file that can't be read counts as empty, so a last_active not yet written reads as "".
std::string read_text(const std::filesystem::path& p) {
  auto r = read_file_text(p, kSmallFileLimit);
  return r ? *r : std::string();
}

// The caller must hold g_app_lock. Under a policy other than "after" nothing is written.
void record_locked() {
  if (read_text(g_dir / "policy") == "after") (void)write_file_atomic(g_dir / "last_active", now_rfc3339());
}

// Close and destroy: try the lock; when `wait`, wait for it.
bool record_last_active(bool wait) {
  if (wait) {
    std::lock_guard l(g_app_lock);
    record_locked();
    return true;
  }
  std::unique_lock l(g_app_lock, std::try_to_lock);
  // False means the lock was busy. True means only that the lock was taken, even when the policy
  // kept the file from being written.
  if (!l.owns_lock()) return false;
  record_locked();
  return true;
}

// Serves two fixed ids, whole or as a byte range; other ids get a 404 that still carries the
// common headers.
VaultResponse serve_vault(const VaultRequest& r) {
  static const std::string kPng = [] {
    auto raw = base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    return std::string(raw->begin(), raw->end());
  }();
  Headers common{{"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
  std::string id = r.path;
  while (!id.empty() && id.front() == '/') id.erase(0, 1);
  std::string body, type;
  if (id == "img.png") body = kPng, type = "image/png";
  else if (id == "fixture") body = "0123456789", type = "text/plain";
  else return VaultResponse{404, common, ""};
  std::string range;
  // Header names are compared without regard to case, and the last Range header wins if there are
  // several.
  for (auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), "range") == 0) range = v;
  VaultResponse out{200, common, body};
  if (range.starts_with("bytes=")) {
    size_t a = std::stoul(range.substr(6)), dash = range.find('-');
    size_t b = std::stoul(range.substr(dash + 1));
    out.status = 206;
    // Both ends of a range are inclusive, hence the + 1: "bytes=0-1" gives a = 0 and b = 1, so two
    // bytes, "01", and the Content-Range "bytes 0-1/10".
    out.body = body.substr(a, b - a + 1);
    out.headers.emplace_back("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                                  std::to_string(body.size()));
  }
  out.headers.emplace_back("Content-Type", type);
  out.headers.emplace_back("Accept-Ranges", "bytes");
  // Taken from out.body, so a partial answer states the length of the part (2 for "bytes=0-1"),
  // not of the whole.
  out.headers.emplace_back("Content-Length", std::to_string(out.body.size()));
  return out;
}

// Each branch settles the answer before returning, except cloud_sync_before_close, which stores it
// for a later command.
void dispatch(Shell&, CommandMessage m) {
  auto& a = *m.answer;
  auto ok = [&](const nlohmann::json& j) { a.resolve(j.dump()); };
  if (m.cmd == "echo") {
    ++g_echoes;
    ok(m.args);
  } else if (m.cmd == "echo_count") {
    ok(g_echoes.load());
  } else if (m.cmd == "focus_count") {
    ok(g_focused.load());
  } else if (m.cmd == "test_drop") {
    std::vector<std::filesystem::path> paths;
    for (auto& p : m.args["paths"]) paths.emplace_back(p.get<std::string>());
    g_shell->handle_drop(paths);  // the drop handler, as a real drop calls it
    ok(nullptr);
  } else if (m.cmd == "test_close") {
    g_shell->request_close();
    ok(nullptr);
  } else if (m.cmd == "hold_lock") {
    {
      // Cleared before the new thread starts; a value left true by an earlier release_lock would
      // let it drop the lock at once.
      std::lock_guard l(g_hold_mu);
      g_release = false;
    }
    std::promise<void> held;
    auto fut = held.get_future();
    // The lock is held by a thread of its own, so it stays taken after this command has answered
    // while dispatch can go on with others.
    g_holder = std::thread([&held] {
      std::lock_guard l(g_app_lock);
      held.set_value();
      std::unique_lock h(g_hold_mu);
      // Waiting gives up g_hold_mu only; g_app_lock stays held until release_lock sets the flag.
      g_hold_cv.wait(h, [] { return g_release; });
    });
    // Answers only once the lock is really taken, so a test_close sent afterwards finds it busy.
    fut.wait();
    ok(nullptr);
  } else if (m.cmd == "release_lock") {
    {
      std::lock_guard l(g_hold_mu);
      g_release = true;
    }
    g_hold_cv.notify_all();
    // After the join g_app_lock is free of this holder, and g_holder can take a new thread;
    // assigning to a joinable std::thread would end the process.
    if (g_holder.joinable()) g_holder.join();
    ok(nullptr);
  } else if (m.cmd == "cloud_sync_before_close") {
    g_close_answer = m.answer;  // answered by finish_close
  } else if (m.cmd == "finish_close") {
    if (g_close_answer) g_close_answer->resolve("false");
    // Dropped after use, so a second finish_close does not resolve the same answer twice.
    g_close_answer.reset();
    ok(nullptr);
  } else if (m.cmd == "last_active") {
    ok(read_text(g_dir / "last_active"));
  } else {
    a.reject_text("command " + m.cmd + " not found");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("QV_HOST_DIR");
  if (!dir) {
    std::fprintf(stderr, "QV_HOST_DIR is not set\n");
    return 2;
  }
  g_dir = dir;
  GtkShellOptions o;
  o.config = build_shell_config();
  auto key = generate_ipc_key();
  if (!key) return 1;
  o.ipc_key = *key;
  o.argv.assign(argv, argv + argc);
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") o.automation = true;
  // WebKitWebDriver launches the browser with the address of its inspector server.
  if (const char* insp = std::getenv("WEBKIT_INSPECTOR_SERVER"); insp && *insp) o.automation = true;
  o.single_instance_socket = single_instance_socket_path(o.config.identifier);
  // The endpoint and key files are read once, here, so they must be written before the host
  // starts.
  o.updater.endpoints = {read_text(g_dir / "update_endpoint")};
  o.updater.pubkey = read_text(g_dir / "update_pubkey");
  o.updater.current_version = o.config.version;
  o.updater.install_target = g_dir / "installed.bin";
  // The test's update server speaks plain HTTP on 127.0.0.1.
  o.updater.allow_loopback_http = true;
  GtkShellHooks h;
  h.setup = [](Shell&) { return ok_status(); };
  h.dispatch = dispatch;
  h.vault = serve_vault;
  h.register_pending = [](std::vector<std::filesystem::path> paths) -> std::optional<std::string> {
    // Raised before use, so the first drop gets token 42 and each later one the next number.
    static uint64_t token = 41;
    nlohmann::json names = nlohmann::json::array();
    // Only the last path component goes into the answer, such as "a.txt", not the full path.
    for (auto& p : paths) names.push_back(p.filename().string());
    return "{\"token\":" + std::to_string(++token) + ",\"names\":" + names.dump() + "}";
  };
  h.record_last_active = record_last_active;
  h.on_focused_for_second_launch = [] { ++g_focused; };
  Runtime runtime;
  // There are three outcomes: an error, an empty pointer when another instance took over, or a
  // shell to run.
  auto shell = GtkShell::create(std::move(o), runtime);
  if (!shell) {
    std::fprintf(stderr, "error while running Quorvel: %s\n", shell.error().message().c_str());
    return 1;
  }
  if (!*shell) return 0;  // handed to the running instance
  g_shell = shell->get();
  return (*shell)->run(std::move(h));
}
