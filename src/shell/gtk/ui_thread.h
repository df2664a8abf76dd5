// The one helper that hops onto the UI (GTK main) thread; nothing else schedules GTK work.
#pragma once

#include <functional>

namespace quorvel {

// Queues `fn` to run on the UI thread's main loop (always queued, never run inline).
void run_on_ui_thread(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for it; runs it inline when already on the UI thread.
void run_on_ui_thread_and_wait(const std::function<void()>& fn);

// Marks the calling thread as the UI thread (called once by the shell before its event loop).
void mark_ui_thread();
bool on_ui_thread();

}  // namespace quorvel
