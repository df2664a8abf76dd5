// The task side of the cloud state: at most one cloud task at a time (a backup run, a backup
// download, a sync pass), its phase and transfer counters, its cancel flag, the status object the
// page sees and the "cloud-backup" event that carries it (throttled to one per 250 ms unless
// forced).
//
// Locking: the task lock and the status lock guard only their own member and are never held
// together, nor with the AppState lock, nor during file or network work. snapshot_cloud_status,
// emit_cloud_status and report_transfer_progress take the AppState lock themselves: never call
// them while holding it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_client.h"
#include "platform/error.h"
#include "shell/page_events.h"
#include "shell/shell.h"
#include "store/app_state.h"
#include "store/record_fields.h"

namespace quorvel {

struct Cloud;

enum class CloudPhase { preparing, uploading, downloading, syncing };

// The phases' names, in the enum's order.
inline constexpr std::string_view kCloudPhaseNames[] = {"preparing", "uploading", "downloading", "syncing"};

// "preparing", "uploading", "downloading", "syncing".
std::string_view cloud_phase_text(CloudPhase phase);

// The running task. The counters and the flag are shared with the task's own code, which may
// keep them after the task was dropped from the slot.
struct CloudTask {
  std::shared_ptr<std::atomic<uint64_t>> done = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> total = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  CloudPhase phase = CloudPhase::syncing;
};

struct CloudBusy {
  CloudPhase phase = CloudPhase::syncing;
  uint64_t done = 0;
  uint64_t total = 0;
  bool operator==(const CloudBusy&) const = default;
};

inline constexpr Field<CloudBusy> kCloudBusyFields[] = {
    field::one_of<&CloudBusy::phase, kCloudPhaseNames>("phase"),
    field::natural<&CloudBusy::done>("done"),
    field::natural<&CloudBusy::total>("total"),
};

// What the page sees of the cloud features. The members after `unsent` report what a pass could
// not do: changes held back by a work session open on this computer, and change sets of the
// service that were sealed under another data key and skipped; `credentials` says whether
// device.json holds this computer's service credentials, without which no cloud feature works.
struct CloudStatus {
  std::optional<CloudBusy> busy;
  bool auto_backup = false;  // member "auto"
  std::optional<std::string> last_success;
  std::optional<std::string> last_error;
  bool sync = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> sync_error;
  bool unsent = false;
  bool waiting_for_session = false;  // unsent, and a work session open here holds the push back
  uint64_t skipped_sets = 0;         // `sync_skipped` of the device's cloud preferences
  uint64_t waiting_files = 0;        // attachment files merged rows name and this computer lacks
  bool credentials = false;
  bool operator==(const CloudStatus&) const = default;
};

inline constexpr Field<CloudStatus> kCloudStatusFields[] = {
    field::opt_record<&CloudStatus::busy, kCloudBusyFields>("busy"),
    field::boolean<&CloudStatus::auto_backup>("auto"),
    field::opt_text<&CloudStatus::last_success>("last_success"),
    field::opt_text<&CloudStatus::last_error>("last_error"),
    field::boolean<&CloudStatus::sync>("sync"),
    field::opt_text<&CloudStatus::last_sync>("last_sync"),
    field::opt_text<&CloudStatus::sync_error>("sync_error"),
    field::boolean<&CloudStatus::unsent>("unsent"),
    field::boolean<&CloudStatus::waiting_for_session>("waiting_for_session"),
    field::natural<&CloudStatus::skipped_sets>("skipped_sets"),
    field::natural<&CloudStatus::waiting_files>("waiting_files"),
    field::boolean<&CloudStatus::credentials>("credentials"),
};

// Registers a new task with `phase` and answers its cancel flag; `cloud_busy` ("a cloud transfer
// is already in progress") while one is registered, which is then left as it is.
Result<CancelFlag> begin_cloud_task(Cloud& cloud, CloudPhase phase);
// Drops the registered task (nothing without one).
void end_cloud_task(Cloud& cloud);
// Sets the running task's phase; `reset_done` also sets its `done` counter to 0.
void switch_cloud_phase(Cloud& cloud, CloudPhase phase, bool reset_done = false);
// Sets the running task's cancel flag; the flag is never cleared while the task runs.
void request_cloud_cancel(Cloud& cloud);
// No task is registered (a momentary answer: begin_cloud_task remains the guard).
bool cloud_is_idle(Cloud& cloud);

// Stores the counters of the running task (nothing without one), then a throttled status event.
void report_transfer_progress(Application& app, uint64_t done, uint64_t total);
// report_transfer_progress as the progress callable of an upload or a download.
CloudProgress transfer_progress(Application& app);

// Whether the store holds recorded changes not yet sent: `locked`, `database`.
Result<bool> has_unsent_changes(const AppInner& inner);

// The status from device.json (read afresh, without the AppState lock), the store under the
// AppState lock when sync is on, then the task lock. Never fails: a missing device file gives the
// empty values, a failed store read gives `unsent` false.
CloudStatus snapshot_cloud_status(Application& app);
// The status as the event's text: record_json(status, kCloudStatusFields).
std::string serialize_cloud_status(const CloudStatus& status);

inline constexpr std::chrono::milliseconds kCloudStatusInterval{250};

// Sends "cloud-backup" with the current status. Without `force` nothing is sent within 250 ms (on
// the monotonic clock) of the last event; a forced event always goes and restarts the window.
// Failures are dropped.
void emit_cloud_status(Application& app, bool force);

// The data folder's "cloud" folder (only the path; whoever writes there creates it).
std::filesystem::path cloud_work_dir(Application& app);

}  // namespace quorvel
