// What the shell does with the window's events: files dropped become the pending set and one
// "files-dropped" event; close and destroy record the last activity without blocking the event loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

enum class WindowEventKind { close_requested, destroyed, drag_enter, drag_over, drag_drop, drag_leave, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  std::vector<std::filesystem::path> paths;  // drag_drop only
};

// The regular files among `paths`, in order, following symbolic links; folders, missing paths and
// paths whose metadata cannot be read are left out.
std::vector<std::filesystem::path> keep_regular_files(const std::vector<std::filesystem::path>& paths);

// What `register_pending` answers: the "files-dropped" payload as compact JSON text, written by the
// pending-file owner as {"token":…,"names":[…]} in that order (a sorted JSON value would put
// "names" first); nothing when the registration failed.
using RegisterPending = std::function<std::optional<std::string>(std::vector<std::filesystem::path>)>;

// Keeps the dropped regular files as the pending set and emits "files-dropped" with the payload
// text as given. No regular file, a failed registration: nothing is registered and nothing is
// emitted. Answers whether the event was sent.
bool handle_files_dropped(const std::vector<std::filesystem::path>& paths, const RegisterPending& register_pending,
                          const std::function<void(const std::string&, const std::string&)>& emit);

// Records the last activity when the window is asked to close or is destroyed, never waiting on the
// event-loop thread: `record(false)` tries the application lock without waiting and answers false
// when it is busy; the recording is then handed to this object's own thread as `record(true)`, which
// waits for the lock. `drain()` (after the event loop has ended) waits for that hand-off to finish.
class LastActivityRecorder {
 public:
  using Record = std::function<bool(bool wait)>;
  explicit LastActivityRecorder(Record record);
  ~LastActivityRecorder();
  LastActivityRecorder(const LastActivityRecorder&) = delete;
  LastActivityRecorder& operator=(const LastActivityRecorder&) = delete;

  // Called on the event-loop thread; returns at once.
  void on_window_going_away();
  void drain();
  // How many recordings were handed to the background thread (for tests).
  int deferred_count() const;

 private:
  void worker();
  Record record_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int queued_ = 0;
  int deferred_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorvel
