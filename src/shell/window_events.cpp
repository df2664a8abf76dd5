/*
 * Filters dropped paths to regular files, registers them and emits one event, and records the last
 * activity when a window goes away. The event-loop thread first tries the record callback without
 * waiting. If that answers false, it raises a count under the mutex and wakes the worker, which
 * calls again with waiting allowed.
 */
#include "shell/window_events.h"

#include "shell/page_events.h"

namespace quorvel {

std::vector<std::filesystem::path> keep_regular_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> kept;
  for (const auto& p : paths) {
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);  // follows symbolic links
    if (!ec && std::filesystem::is_regular_file(st)) kept.push_back(p);
  }
  return kept;
}

bool handle_files_dropped(const std::vector<std::filesystem::path>& paths, const RegisterPending& register_pending,
                          const std::function<void(const std::string&, const std::string&)>& emit) {
  auto kept = keep_regular_files(paths);
  if (kept.empty() || !register_pending) return false;
  auto payload = register_pending(std::move(kept));
  if (!payload) return false;
  if (emit) emit(std::string(kFilesDroppedEvent), *payload);
  return true;
}

LastActivityRecorder::LastActivityRecorder(Record record) : record_(std::move(record)) {
  // Started in the body, once the other members exist, because worker() uses them at once.
  thread_ = std::thread([this] { worker(); });
}

LastActivityRecorder::~LastActivityRecorder() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LastActivityRecorder::on_window_going_away() {
  if (!record_) return;
  {
    std::lock_guard lk(mu_);
    // A recording already waiting for the lock will write the same moment; no second one.
    if (queued_ > 0) return;
  }
  if (record_(false)) return;
  {
    std::lock_guard lk(mu_);
    ++queued_;
    ++deferred_;
  }
  cv_.notify_all();
}

void LastActivityRecorder::drain() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [this] { return queued_ == 0 && !busy_; });
}

int LastActivityRecorder::deferred_count() const {
  std::lock_guard lk(mu_);
  return deferred_;
}

void LastActivityRecorder::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    cv_.wait(lk, [this] { return stop_ || queued_ > 0; });
    // Stopping needs an empty queue, so a recording queued before destruction is still made.
    if (queued_ == 0 && stop_) return;
    // Zeroing the count folds the requests so far into one recording; busy_ keeps drain() waiting
    // while the mutex is released.
    queued_ = 0;
    busy_ = true;
    lk.unlock();
    record_(true);
    lk.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace quorvel
