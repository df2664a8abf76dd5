/*
 * Hands closures to GLib's default main context, either queued or waited for. mark_ui_thread must
 * run first: until then g_ui_thread matches no running thread and on_ui_thread answers false
 * everywhere.
 */
#include "shell/gtk/ui_thread.h"

#include <future>
#include <thread>

#include <glib.h>

namespace quorvel {
namespace {
std::thread::id g_ui_thread;

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_ui_thread() { g_ui_thread = std::this_thread::get_id(); }
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void run_on_ui_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* src = g_idle_source_new();
  // Idle sources start at a lower priority, where steady events or redraws could hold the work
  // back.
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, run_once, heap, destroy_fn);
  g_source_attach(src, nullptr);
  g_source_unref(src);
}

void run_on_ui_thread_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  // Capturing by reference works because this frame stays alive until the wait ends.
  run_on_ui_thread([&] {
    fn();
    done.set_value();
  });
  fut.wait();
}

}  // namespace quorvel
