/*
 * Keeps the single slot for a running cloud task and turns it, together with the device file and
 * the store, into the status sent to the page. A task's code calls begin_cloud_task, keeps the
 * cancel flag it gets and reports its counters through transfer_progress; it must reach
 * end_cloud_task, or each later begin is refused. Every progress report ends in emit_cloud_status,
 * which applies the throttle first and only then builds a fresh snapshot, so skipped events cost
 * no file or store read.
 */
#include "cloud/cloud_task.h"

#include <mutex>

#include "cloud/cloud_state.h"
#include "core/sync/change_export.h"
#include "store/data_dir.h"
#include "store/device_file.h"

namespace quorvel {

namespace {

std::chrono::steady_clock::time_point monotonic_now(const Cloud& cloud) {
  return cloud.monotonic_now ? cloud.monotonic_now() : std::chrono::steady_clock::now();
}

}  // namespace

std::string_view cloud_phase_text(CloudPhase phase) { return kCloudPhaseNames[static_cast<size_t>(phase)]; }

Result<CancelFlag> begin_cloud_task(Cloud& cloud, CloudPhase phase) {
  std::lock_guard<std::mutex> l(cloud.task_mu);
  if (cloud.task) return AppError::cloud_busy();
  CloudTask task;
  task.phase = phase;
  // Copied before the move below, which leaves task.cancel empty. The slot and the caller then
  // share one flag, which is how request_cloud_cancel reaches the running code.
  CancelFlag flag = task.cancel;
  cloud.task = std::move(task);
  return flag;
}

void end_cloud_task(Cloud& cloud) {
  std::lock_guard<std::mutex> l(cloud.task_mu);
  cloud.task.reset();
}

void switch_cloud_phase(Cloud& cloud, CloudPhase phase, bool reset_done) {
  std::lock_guard<std::mutex> l(cloud.task_mu);
  if (!cloud.task) return;
  cloud.task->phase = phase;
  if (reset_done) cloud.task->done->store(0);
}

void request_cloud_cancel(Cloud& cloud) {
  std::lock_guard<std::mutex> l(cloud.task_mu);
  if (cloud.task) cloud.task->cancel->store(true);
}

bool cloud_is_idle(Cloud& cloud) {
  std::lock_guard<std::mutex> l(cloud.task_mu);
  return !cloud.task;
}

void report_transfer_progress(Application& app, uint64_t done, uint64_t total) {
  // The task lock must end with this block: emit_cloud_status goes on to snapshot_cloud_status,
  // which takes the same non-recursive mutex.
  if (auto cloud = app.shell.state<Cloud>()) {
    std::lock_guard<std::mutex> l(cloud->task_mu);
    if (cloud->task) {
      cloud->task->done->store(done);
      cloud->task->total->store(total);
    }
  }
  emit_cloud_status(app, false);
}

CloudProgress transfer_progress(Application& app) {
  // Holds app by reference, so the callable must not outlive it.
  return [&app](uint64_t done, uint64_t total) { report_transfer_progress(app, done, total); };
}

Result<bool> has_unsent_changes(const AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  QV_ASSIGN(int64_t any, inner.unlocked->db.query_int("SELECT EXISTS (SELECT 1 FROM sync_dirty)"));
  return any == 1;
}

namespace {

CloudStatus prefs_status(const std::optional<Device>& device) {
  CloudStatus st;
  if (!device) return st;
  st.credentials = true;
  const CloudPrefs& p = device->cloud;
  st.auto_backup = p.auto_backup;
  st.last_success = p.last_success;
  st.last_error = p.last_error;
  st.sync = p.sync;
  st.last_sync = p.last_sync;
  st.sync_error = p.sync_error;
  st.skipped_sets = p.sync_skipped;
  return st;
}

void add_store_status(CloudStatus& st, const Device& device, const AppInner& inner) {
  if (device.cloud.sync) {
    // Until sync_full_pushed is set the status is unsent whatever sync_dirty holds, even while the
    // store is locked.
    if (!device.cloud.sync_full_pushed) {
      st.unsent = true;
    } else {
      auto dirty = has_unsent_changes(inner);
      st.unsent = dirty.ok() && *dirty;
    }
    if (st.unsent) {
      auto held = sync::local_session_open(inner);
      st.waiting_for_session = held.ok() && *held;
    }
    if (inner.unlocked) {
      auto waiting = inner.unlocked->db.query_int("SELECT count(*) FROM sync_blob_wanted");
      if (waiting.ok()) st.waiting_files = static_cast<uint64_t>(*waiting);
    }
  }
}

}  // namespace

CloudStatus snapshot_cloud_status(Application& app) {
  CloudStatus st;
  if (auto state = app.shell.state<AppState>()) {
    auto device = read_device_file(state->data_dir());
    st = prefs_status(device);
    // The guard from lock() is a temporary that lives to the end of this statement: the store is
    // read under it, and it is gone before the task lock is taken.
    if (device && device->cloud.sync) add_store_status(st, *device, *state->lock());
  }
  if (auto cloud = app.shell.state<Cloud>()) {
    std::lock_guard<std::mutex> l(cloud->task_mu);
    if (cloud->task) st.busy = CloudBusy{cloud->task->phase, cloud->task->done->load(), cloud->task->total->load()};
  }
  return st;
}

std::string serialize_cloud_status(const CloudStatus& status) {
  JsonText out;
  write_record(out, status, kCloudStatusFields);
  return out.take();
}

void emit_cloud_status(Application& app, bool force) {
  if (auto cloud = app.shell.state<Cloud>()) {
    std::lock_guard<std::mutex> l(cloud->status_mu);
    auto now = monotonic_now(*cloud);
    // With the last event at 1000 ms, a call at 1249 ms is dropped and one at 1250 ms goes out. A
    // dropped call is not made up for later, so a change the page must see needs `force`.
    if (!force && cloud->last_status && now - *cloud->last_status < kCloudStatusInterval) return;
    cloud->last_status = now;
  }
  try {
    app.shell.emit(kCloudStatusEvent, serialize_cloud_status(snapshot_cloud_status(app)));
  } catch (...) {
    // An event that cannot be built or delivered is dropped.
  }
}

std::filesystem::path cloud_work_dir(Application& app) {
  auto state = app.shell.state<AppState>();
  if (!state) return {};
  return state->data_dir() / data_names::kCloud;
}

}  // namespace quorvel
