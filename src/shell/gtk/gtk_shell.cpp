/*
 * Runs the application's window on GTK and WebKitGTK. create() claims the single instance and
 * initializes GTK; run() then builds the web view and window, posts the setup step and blocks in
 * the main loop. The page comes from the embedded assets through one URI scheme and reads vault
 * data through another, whose look-ups run on pool workers. It sends commands as script messages,
 * and their replies settle its promises. Work from other threads is posted to the UI thread, where
 * the window, view and setup flag change. Commands arriving before setup ends are held and
 * dispatched in order afterwards.
 */
#include "shell/gtk/gtk_shell.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <openssl/sha.h>

#include "platform/encoding.h"
#include "platform/handle.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/version.h"
#include "shell/assets.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/ui_thread.h"
#include "shell/ipc.h"
#include "shell/page_events.h"
#include "shell/request_pool.h"
#include "shell/shell_operations.h"
#include "shell/single_instance.h"

namespace quorvel {
namespace {

constexpr const char* kAppScheme = "quorvel";
// Must stay in step with kAppScheme: run() loads the page from this origin, and on_decide_policy
// refuses navigation outside it.
constexpr const char* kAppOrigin = "quorvel://localhost";
constexpr size_t kVaultWorkers = 8;
// Waiting `vault` requests: enough for every image of a long list at once (a page of thumbnails or
// photos sends hundreds together, and an image refused with 503 is never asked for again); a
// waiting request holds only its reference and its few headers.
constexpr size_t kVaultQueue = 4096;

// Builds a Content-Security-Policy source: the base64 SHA-256 of the text inside the single quotes
// the policy syntax requires. The digest covers exact bytes, so a change of one space in the
// script gives another hash.
std::string sha256_source(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return "'sha256-" + base64_encode(std::span<const uint8_t>(d, sizeof d)) + "'";
}

// A SoupMessageHeaders (a boxed type, not a GObject).
using HeadersOwner = Handle<SoupMessageHeaders*, soup_message_headers_unref>;

// Answers a request of either scheme. The body is copied into memory GLib frees, because WebKit
// may read the stream after this function has returned and its string is gone.
void finish_request(WebKitURISchemeRequest* req, int status, const std::string& content_type, const Headers& headers,
                    std::string body) {
  // g_malloc(0) returns null, so an empty body still gets one byte to give memcpy a valid target.
  // The length passed on stays 0.
  auto* copy = static_cast<char*>(g_malloc(body.size() ? body.size() : 1));
  std::memcpy(copy, body.data(), body.size());
  GBytes* bytes = g_bytes_new_take(copy, body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(resp.get(), guint(status), nullptr);
  // The web view takes this text as the bare MIME type: with parameters ("; charset=utf-8") a
  // stylesheet fails the nosniff check and never applies.
  if (!content_type.empty()) {
    // Without a ';' find gives npos and substr keeps the whole text; "text/css; charset=utf-8"
    // becomes "text/css".
    std::string mime = content_type.substr(0, content_type.find(';'));
    while (!mime.empty() && mime.back() == ' ') mime.pop_back();
    webkit_uri_scheme_response_set_content_type(resp.get(), mime.c_str());
  }
  HeadersOwner h(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  // The headers replace the response's own; without "Content-Type" among them the web view is
  // left with no type, and under nosniff a stylesheet is then refused.
  if (!content_type.empty() && find_header(headers, "Content-Type").value_or("").empty())
    soup_message_headers_append(h.get(), "Content-Type", content_type.c_str());
  for (auto& [k, v] : headers) soup_message_headers_append(h.get(), k.c_str(), v.c_str());
  // The response takes ownership of the headers, so the owner lets go of them; otherwise they
  // would be released twice.
  webkit_uri_scheme_response_set_http_headers(resp.get(), h.release());
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// {"ok": <value>} or {"err": <value>} around compact JSON text (an empty text is null).
std::string ipc_envelope(const char* member, const std::string& json_text) {
  // The text is inserted as it stands, so it must already be valid JSON: a plain error message has
  // to arrive quoted and escaped.
  return std::string("{\"") + member + "\":" + (json_text.empty() ? "null" : json_text) + "}";
}

// One script-message reply, answered once on the UI thread.
class ScriptReply final : public Responder {
 public:
  // The extra reference keeps the reply usable after the signal handler returns, since the answer
  // may come later and from another thread.
  explicit ScriptReply(WebKitScriptMessageReply* r) : reply_(webkit_script_message_reply_ref(r)) {}
  ~ScriptReply() override {
    // A message nobody answered still settles the page's promise.
    if (!done_.exchange(true)) {
      // The closure gets a copy of the pointer, not this object, which may be gone by the time the
      // UI thread runs it.
      auto* r = reply_;
      run_on_ui_thread([r] {
        send(r, ipc_envelope("err", "\"the command was dropped without an answer\""));
        webkit_script_message_reply_unref(r);
      });
    } else if (!handed_) {
      auto* r = reply_;
      run_on_ui_thread([r] { webkit_script_message_reply_unref(r); });
    }
  }
  void resolve(std::string json_text) override { answer(ipc_envelope("ok", json_text)); }
  void reject(std::string json_text) override { answer(ipc_envelope("err", json_text)); }

 private:
  static void send(WebKitScriptMessageReply* r, const std::string& text) {
    // The envelope goes back as the reply's error message, which the bridge reads: that path carries
    // plain text. A reply value would be a JavaScriptCore value made here in the UI process, in a VM
    // of our own beside the one WebKit keeps for script messages, and answering with such values
    // ended now and then in an allocator panic ("pas panic: deallocation did fail").
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
      webkit_script_message_reply_return_error_message(r, text.c_str());
      return;
    }
    // The API takes a NUL-terminated UTF-8 string, so invalid bytes are replaced by the Unicode
    // replacement character and the page still gets its answer.
    gchar* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
    webkit_script_message_reply_return_error_message(r, valid);
    g_free(valid);
  }
  void answer(std::string text) {
    // The atomic exchange lets the first answer win, whichever thread it comes from; later ones
    // return without touching the reply.
    if (done_.exchange(true)) return;
    handed_ = true;
    auto* r = reply_;
    // The closure takes over the reference from the constructor and drops it after sending;
    // handed_ tells the destructor not to drop it again.
    run_on_ui_thread([r, text = std::move(text)] {
      send(r, text);
      webkit_script_message_reply_unref(r);
    });
  }
  WebKitScriptMessageReply* reply_;
  std::atomic<bool> done_{false};
  bool handed_ = false;
};

}  // namespace

// State shared by the shell's methods and the GTK and WebKit callbacks. The callbacks and posted
// closures hold it as a raw pointer, so it must outlive the context, the window and queued UI
// work.
struct GtkShell::Impl final : ShellHost {
  GtkShellOptions opt;
  GtkShellHooks hooks;  // given to run()
  std::unique_ptr<SingleInstance> instance;
  std::unique_ptr<LastActivityRecorder> recorder;
  GPtr<WebKitWebContext> context;
  GPtr<WebKitUserContentManager> content;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list
  // Borrowed: the window, as its container, keeps the view alive. The "destroy" handler clears
  // both pointers together, so a null check tells whether the view still exists.
  WebKitWebView* view = nullptr;
  std::string bridge;
  // Holds the bridge script's hash, set by run(); serve_app adds it to the policy of HTML
  // responses.
  std::vector<std::string> script_hashes;
  bool setup_done = false;
  std::vector<CommandMessage> early;  // messages that came before the setup step returned
  GtkShell* self = nullptr;
  std::unique_ptr<ShellOperations> operations;
  // The `vault` requests' workers: a fixed few, so a burst of reads waits in their queue instead of
  // starting threads without limit; only a burst beyond the queue answers 503.
  std::unique_ptr<RequestPool> vault_pool;

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void serve_app(WebKitURISchemeRequest* req);
  void serve_vault(WebKitURISchemeRequest* req);
  void create_window();
  void emit_now(std::string_view event, const std::string& payload_json);

  // ShellHost, on the UI thread.
  void deliver_event(std::string_view event, const std::string& payload_json) override {
    emit_now(event, payload_json);
  }
  WindowFacts window_facts() override;
  void destroy_window() override;
  void restart() override;
};

// The operations keep working with this shell and its Impl, and Impl points back at the shell, so
// neither may move to another address. The configuration is read through impl_ because the
// parameter has been moved from.
GtkShell::GtkShell(std::unique_ptr<Impl> impl, Runtime& runtime) : impl_(std::move(impl)) {
  impl_->self = this;
  const auto& c = impl_->opt.config;
  impl_->operations = std::make_unique<ShellOperations>(*impl_, *this, runtime.blocking_executor(),
                                                        AppIdentity{c.version, c.product_name, c.identifier},
                                                        impl_->opt.updater);
}
GtkShell::~GtkShell() = default;

const std::function<std::vector<std::filesystem::path>()>& GtkShell::scripted_dialog() const {
  return impl_->opt.scripted_dialog;
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(GtkShellOptions options, Runtime& runtime) {
  auto impl = std::make_unique<Impl>();
  impl->opt = std::move(options);
  // With an empty socket path there is no single-instance check, and several copies can run side
  // by side.
  if (!impl->opt.single_instance_socket.empty()) {
    // The second-launch callback needs the shell; it is set once the shell exists.
    auto shell_slot = std::make_shared<std::atomic<GtkShell*>>(nullptr);
    auto args = impl->opt.argv;
    // Claimed before GTK starts, so a second launch can return without opening the display.
    QV_ASSIGN(auto inst, SingleInstance::acquire(impl->opt.single_instance_socket, args,
                                                 [shell_slot](std::vector<std::string>, std::string) {
                                                   // A launch that arrives before the slot is filled
                                                   // finds null and is ignored. The slot is shared so
                                                   // that the callback can hold it before the shell
                                                   // exists.
                                                   if (auto* s = shell_slot->load()) s->focus_main_window();
                                                 }));
    // A success holding a null shell: callers must test the pointer as well as the result before
    // calling run().
    if (!inst) return std::unique_ptr<GtkShell>();
    impl->instance = std::move(inst);
    auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl), runtime));
    shell_slot->store(shell.get());
    if (!gtk_init_check(nullptr, nullptr)) return AppError::io("cannot open the display");
    // The calling thread becomes the UI thread, so run(), which enters the GTK loop, has to be
    // called on this same thread.
    mark_ui_thread();
    return shell;
  }
  if (!gtk_init_check(nullptr, nullptr)) return AppError::io("cannot open the display");
  mark_ui_thread();
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl), runtime));
}

void GtkShell::Impl::emit_now(std::string_view event, const std::string& payload_json) {
  // Before the window is built and after it is destroyed there is no view, and the event is
  // dropped silently.
  if (!view) return;
  auto script = event_delivery_script(event, payload_json);
  // No completion callback is passed, so an exception thrown by the page's script is not reported
  // here.
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// May be called from another thread: the name is copied, since the view's text may not live until
// the closure runs.
void GtkShell::emit(std::string_view event, std::string payload_json) {
  Impl* impl = impl_.get();
  run_on_ui_thread([impl, event = std::string(event), p = std::move(payload_json)] { impl->emit_now(event, p); });
}

// Without a window nothing happens, and the second-launch hook is not called either.
void GtkShell::focus_main_window() {
  auto w = window(kMainWindow);
  if (!w) return;
  w->unminimize();
  w->set_focus();
  Impl* impl = impl_.get();
  run_on_ui_thread([impl] {
    if (impl->hooks.on_focused_for_second_launch) impl->hooks.on_focused_for_second_launch();
  });
}

namespace {
// Window "main" for the app core: operations hop onto the UI thread.
class MainWindowHandle final : public Window {
 public:
  explicit MainWindowHandle(GtkShell::Impl* impl) : impl_(impl) {}
  std::string label() const override { return std::string(kMainWindow); }
  void unminimize() override;
  void set_focus() override;

 private:
  // Not owned, so a handle must not outlive the shell. The window may go sooner, which is why both
  // operations check for it on the UI thread.
  GtkShell::Impl* impl_;
};
}  // namespace

// Gives null for a label other than "main", and also before the window is built or once it is
// destroyed.
std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  if (label != kMainWindow || !impl_->window) return nullptr;
  return std::make_shared<MainWindowHandle>(impl_.get());
}

// Emits without a hop to the UI thread, so it has to be called there, as the drag signal does.
void GtkShell::handle_drop(const std::vector<std::filesystem::path>& paths) {
  Impl* impl = impl_.get();
  handle_files_dropped(paths, impl->hooks.register_pending,
                       [impl](const std::string& ev, const std::string& p) { impl->emit_now(ev, p); });
}

// Closing this way raises "delete-event", so the page can still hold the window open;
// destroy_window goes past that question.
void GtkShell::request_close() {
  Impl* impl = impl_.get();
  run_on_ui_thread([impl] {
    if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  });
}

// True lets the window go and false keeps it; on_delete turns the answer round for GTK.
bool GtkShell::handle_close_requested() {
  // Reported here and again in the "destroy" handler, because a window destroyed directly gets no
  // "delete-event".
  if (impl_->recorder) impl_->recorder->on_window_going_away();
  // While the page listens for it, the page decides: it lets the window go with plugin:window|destroy.
  if (impl_->operations->page_listens(kCloseRequestedEvent)) {
    impl_->emit_now(kCloseRequestedEvent, "null");
    return false;
  }
  return true;
}

// ---- IPC ----

void GtkShell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Shared between this call and the command message. If the last holder drops it unanswered, its
  // destructor sends an error, so the page's promise does not hang.
  auto answer = std::make_shared<ScriptReply>(reply);
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  // The message may carry a password: no copy of its text outlives the one read.
  if (json) secure_zero(json, std::strlen(json));
  g_free(json);
  auto call = check_ipc_message(text, opt.ipc_key, kMainWindow);
  // The parsed call is still used below, so it must own its strings: a view into this text would
  // now read zeros.
  secure_zero(text.data(), text.size());
  // There are three outcomes: a refusal goes back with its reason, a plugin call goes to the shell
  // operations, and a page command goes to the dispatch hook.
  if (auto* refused = std::get_if<RefusedCall>(&call)) {
    answer->reject(page_json(refused->reason));
    return;
  }
  if (auto* plugin = std::get_if<PluginCall>(&call)) {
    operations->handle(*plugin, std::move(answer));
    return;
  }
  auto& cmd = std::get<PageCommand>(call);
  CommandMessage msg{std::move(cmd.cmd), std::move(cmd.args), std::string(kMainWindow), answer,
                     std::move(cmd.args_repeated_at)};
  // Commands wait for the setup step, while plugin calls were already handled above without
  // waiting.
  if (!setup_done) {
    early.push_back(std::move(msg));
    return;
  }
  // With no hook set the command is rejected by name, so the page still gets an answer.
  if (hooks.dispatch) hooks.dispatch(*self, std::move(msg));
  else msg.answer->reject(page_json("command " + msg.cmd + " not found"));
}

// ---- the shell operations' window system ----

WindowFacts GtkShell::Impl::window_facts() {
  WindowFacts f;
  // Once the window is gone the caller gets the default facts.
  if (!window) return f;
  GtkWindow* w = GTK_WINDOW(window);
  // GTK returns null for a window without a title, and a std::string must not be assigned from
  // null.
  f.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  f.focused = gtk_window_is_active(w);
  f.visible = gtk_widget_get_visible(window);
  f.resizable = gtk_window_get_resizable(w);
  f.maximized = gtk_window_is_maximized(w);
  f.scale_factor = gtk_widget_get_scale_factor(window);
  // The size is in application pixels: a width of 1200 at scale factor 2 covers 2400 device
  // pixels.
  gtk_window_get_size(w, &f.width, &f.height);
  return f;
}

// Destroying the widget raises no "delete-event", so the page is not asked again. The "destroy"
// handler then clears the pointers and ends the main loop.
void GtkShell::Impl::destroy_window() {
  GtkWidget* win = window;
  run_on_ui_thread([win] {
    if (win) gtk_widget_destroy(win);
  });
}

// Replaces the running process with a fresh start of the same executable and arguments; execv
// returns only on failure, which is then printed.
void GtkShell::Impl::restart() {
  auto argv = opt.argv;
  run_on_ui_thread([this, argv] {
    instance.reset();  // frees the single-instance socket for the new image
    std::vector<char*> av;
    // execv wants non-const pointers but does not write through them. They point into the
    // closure's own copy of the arguments, which lives until the call.
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    if (av.empty()) av.push_back(const_cast<char*>("quorvel"));
    // execv finds the end of the argument list by this null.
    av.push_back(nullptr);
    ::execv("/proc/self/exe", av.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  });
}

// ---- schemes ----

void GtkShell::Impl::serve_app(WebKitURISchemeRequest* req) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  // A null or empty path becomes "/", which load_embedded_asset maps to "/index.html".
  std::string path = p && *p ? p : "/";
  auto asset = load_embedded_asset(path);
  // Every load failure answers 404, whether the path is absent or the entry does not decompress.
  if (!asset) {
    finish_request(req, 404, "text/plain; charset=utf-8", {}, "not found");
    return;
  }
  Headers h{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  if (asset->content_type.starts_with("text/html")) {
    // Works on a copy, so one page's inline hashes do not pile up in the shared list. The policy
    // then admits the bridge script and this page's own inline code.
    std::vector<std::string> hashes = script_hashes;
    for (auto hs : asset->inline_hashes) hashes.emplace_back(hs);
    h.emplace_back("Content-Security-Policy", csp_with_script_hashes(opt.config.csp, hashes));
  }
  finish_request(req, 200, asset->content_type, h, std::move(asset->bytes));
}

void GtkShell::Impl::serve_vault(WebKitURISchemeRequest* req) {
  VaultRequest vr;
  vr.uri = webkit_uri_scheme_request_get_uri(req);
  const char* p = webkit_uri_scheme_request_get_path(req);
  vr.path = p ? p : "";
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  vr.method = m ? m : "GET";
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    soup_message_headers_foreach(
        hs,
        [](const char* name, const char* value, gpointer data) {
          // Copies both strings, since they belong to the request's headers. A header sent twice
          // gives two entries.
          static_cast<Headers*>(data)->emplace_back(name, value);
        },
        &vr.headers);
  }
  // Answered at once, without the hook or a pool worker, as it reads no data.
  if (vr.method == "OPTIONS") {  // a CORS preflight of a Range read
    finish_request(req, 204, "",
                   {{"Access-Control-Allow-Origin", "*"},
                    {"Access-Control-Allow-Methods", "GET, HEAD"},
                    {"Access-Control-Allow-Headers", "Range"}},
                   "");
    return;
  }
  // The job gets its own copy of the hook, so the worker does not read the shared hooks. The pool
  // is made on the first request that needs it; scheme callbacks run on the UI thread, so no lock
  // guards that.
  auto hook = hooks.vault;
  if (!vault_pool) vault_pool = std::make_unique<RequestPool>(kVaultWorkers, kVaultQueue);
  // Keeps the request alive after this handler returns. It is released once: by the closure that
  // answers a queued job, or below when the queue refuses it.
  g_object_ref(req);
  // The look-up and decryption run on a pool worker; only the answer hops back onto the UI thread.
  bool queued = vault_pool->try_submit([req, hook, vr = std::move(vr)] {
    VaultResponse r{500, {}, {}};
    // An exception must not escape into the worker, and the page still needs an answer, so it
    // becomes a 500. A missing hook gives 404.
    try {
      r = hook ? hook(vr) : VaultResponse{404, {}, {}};
    } catch (...) {
      r = VaultResponse{500, {}, {}};
    }
    // Taken before the closure below moves the response away.
    std::string type = find_header(r.headers, "Content-Type").value_or("");
    run_on_ui_thread([req, r = std::move(r), type]() mutable {
      finish_request(req, r.status, type, r.headers, std::move(r.body));
      g_object_unref(req);
    });
  });
  // The job will not run, so the answer is given here, already on the UI thread; Retry-After is in
  // seconds.
  if (!queued) {
    finish_request(req, 503, "", {{"Cache-Control", "no-store"}, {"Retry-After", "1"}}, "");
    g_object_unref(req);
  }
}

// ---- window ----

namespace {

// GTK reads TRUE as "handled", which stops the default destruction, so the shell's answer is
// inverted.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return static_cast<GtkShell*>(data)->handle_close_requested() ? FALSE : TRUE;
}

// Claims a drop that offers URIs before its data is known; the request made here leads to
// on_drag_data, which finishes the drag.
gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  GdkAtom uri = gdk_atom_intern_static_string("text/uri-list");
  bool has_uris = false;
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri) has_uris = true;
  if (!has_uris) return FALSE;  // text and other drags stay the page's
  gtk_drag_get_data(w, ctx, uri, time);
  return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
  gchar** uris = gtk_selection_data_get_uris(sel);
  // Data without URIs is left to the web view's own handler.
  if (!uris) return;
  // Keeps the web view's own handler from treating the same drop a second time.
  g_signal_stop_emission_by_name(w, "drag-data-received");
  std::vector<std::filesystem::path> paths;
  for (gchar** u = uris; *u; ++u) {
    // Decodes percent escapes, so "a%20b" becomes "a b". A URI that is not a local file gives null
    // and is skipped.
    if (gchar* f = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(f);
      g_free(f);
    }
  }
  g_strfreev(uris);
  // Reports success but asks for no deletion: the source keeps its files.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  static_cast<GtkShell*>(data)->handle_drop(paths);
}

// FALSE leaves the decision to WebKit's default, while TRUE says it was made here. Decisions of
// other types, such as those on responses, are left alone.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitURIRequest* r =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
  std::string uri = webkit_uri_request_get_uri(r);
  // The window shows the embedded page only.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(std::string(kAppOrigin) + "/"))
    return FALSE;
  // Reached by navigation outside the app's origin and by every new-window request, even for the
  // app's own pages. The slash in the prefix test above stops a longer host name that begins with
  // "localhost" from matching.
  webkit_policy_decision_ignore(d);
  return TRUE;
}

}  // namespace

// Built in order of need: the context with its schemes, the content manager with the bridge, the
// view made from both, then the window. run() must have set the hooks and the bridge first, as the
// script is created from its text here.
void GtkShell::Impl::create_window() {
  const WindowConfig* wc = nullptr;
  for (auto& w : opt.config.windows)
    if (w.label == kMainWindow) wc = &w;
  WindowConfig fallback{
      std::string(kMainWindow), "index.html", opt.config.product_name, 1200, 800, 900, 600, true, true};
  if (!wc) wc = &fallback;

  // An ephemeral context keeps website data in memory, so automated runs leave none on disk.
  context = GPtr<WebKitWebContext>(opt.automation ? webkit_web_context_new_ephemeral() : webkit_web_context_new());
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context.get());
  for (const char* s : {kAppScheme, "vault"}) {
    // Secure schemes are not blocked as mixed content. CORS is enabled because the page and the
    // vault have different origins, so the page's script reads are cross-origin.
    webkit_security_manager_register_uri_scheme_as_secure(sec, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s);
  }
  webkit_web_context_register_uri_scheme(
      context.get(), kAppScheme, [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_app(r); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context.get(), "vault", [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->serve_vault(r); },
      this, nullptr);
  if (opt.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    // The unary plus turns a lambda without captures into a plain function pointer, which
    // G_CALLBACK can cast.
    g_signal_connect(context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* s, gpointer d) {
                       auto* impl = static_cast<Impl*>(d);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, impl->opt.config.product_name.c_str());
                       webkit_application_info_set_version(info, kAppVersionMajor, kAppVersionMinor, kAppVersionPatch);
                       webkit_automation_session_set_application_info(s, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(s, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d2) -> WebKitWebView* {
                                          // Hands automation the existing view instead of opening
                                          // another; that view is created below as controlled by
                                          // automation.
                                          return static_cast<Impl*>(d2)->view;
                                        }),
                                        impl);
                     }),
                     this);
  }

  content = GPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  // Runs before the page's own scripts, so they find the bridge ready, and in the top frame alone,
  // so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // part after "::" limits the signal to this handler's name.
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + std::string(kIpcHandlerName)).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r,
                                  gpointer d) -> gboolean {
                     static_cast<Impl*>(d)->on_message(v, r);
                     // TRUE tells WebKit that the reply is taken care of, possibly later;
                     // ScriptReply holds a reference for that.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         std::string(kIpcHandlerName).c_str(), nullptr);

  // These properties can be set only at construction, hence g_object_new with all three together.
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                      content.get(), "is-controlled-by-automation", opt.automation ? TRUE : FALSE,
                                      nullptr));
  WebKitSettings* st = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(st, opt.automation ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(st, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(st, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(st, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), self);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), wc->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), wc->width, wc->height);
  GdkGeometry geo{};
  geo.min_width = wc->min_width;
  geo.min_height = wc->min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), wc->resizable);
  // main_window() finds the dialogs' parent by this role.
  gtk_window_set_role(GTK_WINDOW(window), wc->label.c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), self);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto* impl = static_cast<Impl*>(d);
                     if (impl->recorder) impl->recorder->on_window_going_away();
                     // Cleared before the loop ends, so closures posted earlier see null instead
                     // of a destroyed widget.
                     impl->window = nullptr;
                     impl->view = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  gtk_widget_show_all(window);
  if (wc->focus) gtk_window_present(GTK_WINDOW(window));
}

void MainWindowHandle::unminimize() {
  auto* impl = impl_;
  run_on_ui_thread([impl] {
    if (impl->window) gtk_window_deiconify(GTK_WINDOW(impl->window));
  });
}

void MainWindowHandle::set_focus() {
  auto* impl = impl_;
  run_on_ui_thread([impl] {
    // Checked here and not by the caller, since the window may be destroyed between posting and
    // running.
    if (!impl->window) return;
    gtk_window_present(GTK_WINDOW(impl->window));
    // Presenting raises the window; the grab then gives the keyboard to the page.
    if (impl->view) gtk_widget_grab_focus(GTK_WIDGET(impl->view));
  });
}

// Blocks until the window is destroyed. The hooks are stored first because the recorder and the
// setup step use them, and the bridge is made before its hash and before the window that injects
// it.
int GtkShell::run(GtkShellHooks hooks) {
  Impl& m = *impl_;
  m.hooks = std::move(hooks);
  m.bridge = bridge_script(m.opt.ipc_key, m.opt.os);
  m.script_hashes = {sha256_source(m.bridge)};
  m.recorder = std::make_unique<LastActivityRecorder>(m.hooks.record_last_active);
  m.create_window();
  Impl* impl = &m;
  // The setup step runs once the loop runs; the page loads and messages are answered after it.
  run_on_ui_thread([impl] {
    if (impl->hooks.setup) {
      auto st = impl->hooks.setup(*impl->self);
      if (!st) {
        std::fprintf(stderr, "Failed to setup app: %s\n", st.error().message().c_str());
        // _exit skips the usual shutdown, stdio flushing included, so the message is flushed by
        // hand.
        std::fflush(stderr);
        ::_exit(1);
      }
    }
    impl->setup_done = true;
    // The flag is set and the list moved out before dispatching, so a command arriving meanwhile
    // goes straight to the hook and does not change the list being walked.
    auto early = std::move(impl->early);
    for (auto& msg : early) {
      if (impl->hooks.dispatch) impl->hooks.dispatch(*impl->self, std::move(msg));
      else msg.answer->reject(page_json("command " + msg.cmd + " not found"));
    }
    // Loaded last, so the page's commands find the setup done. The view is null if the window was
    // destroyed during setup.
    if (impl->view) webkit_web_view_load_uri(impl->view, (std::string(kAppOrigin) + "/index.html").c_str());
  });
  gtk_main();
  // The loop has ended, so the "destroy" handler has already made its last report to the recorder.
  m.recorder->drain();
  return 0;
}

}  // namespace quorvel
