/*
 * Runs a cloud backup as a background task and decides when one starts by itself. The command and
 * the automatic rule both go through start_cloud_backup, which checks the device and the unlocked
 * stage, claims the shared cloud task and spawns the run. The run writes an archive into the work
 * folder, uploads it, stores the outcome in device.json and then releases the task. That stored
 * outcome feeds the automatic rule the next time, while the claim on the Cloud state keeps a
 * second run from starting meanwhile.
 */
#include "cloud/cloud_backup.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cloud/cloud_state.h"
#include "cloud/cloud_upload.h"
#include "commands/app_commands.h"
#include "platform/files.h"
#include "store/app_status.h"
#include "store/backup_archive.h"
#include "command_args/cloud.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Whether `text` is an RFC 3339 time at least `interval` before `now`; an unreadable text is none.
bool at_least_ago(const std::optional<std::string>& text, TimePoint now, std::chrono::seconds interval) {
  if (!text) return false;
  auto at = parse_rfc3339(*text);
  // An age of exactly `interval` passes. A time later than `now` gives a negative age and so
  // fails.
  return at && now - *at >= interval;
}

// Takes the locked state, so the caller holds the AppState lock during the call. A status that
// cannot be read counts as not unlocked.
bool store_unlocked(const AppInner& s) {
  auto status = read_app_status(s.data_dir, s.app_version, store_db(s));
  return status.ok() && status->stage == Stage::unlocked;
}

// The run's outcome in device.json: the attempt always, then success or the failure's code; a
// cancelled run changes nothing else. Nothing without a device; a failed write is dropped.
void record_outcome(AppState& state, const Status& outcome) {
  // The lock is a temporary that ends with this statement, so the file update below runs without
  // it.
  const std::string now = format_rfc3339(state.lock()->clock->now());
  auto written = update_device(state.data_dir(), [&](std::optional<Device>& d) -> Status {
    if (!d) return ok_status();
    d->cloud.last_attempt = now;
    if (outcome.ok()) {
      d->cloud.last_success = now;
      // Clearing the error also lifts the one-hour retry wait, which backup_is_due applies only
      // while last_error is set.
      d->cloud.last_error.reset();
    } else if (outcome.error().code() != ErrorCode::cancelled) {
      d->cloud.last_error = std::string(app_error_code(outcome.error()));
    }
    return ok_status();
  });
  (void)written;
}

// Steps from the work folder to the end of the upload; the caller records and ends the task.
Status run_backup(Application app, AppStateHandle state, std::shared_ptr<Cloud> cloud, CancelFlag cancel) {
  auto device = require_device(*state);
  if (!device.ok()) return std::move(device).error();
  const fs::path work = cloud_work_dir(app);
  // Starts from an empty folder, so an archive left by an earlier run cannot be mixed with this
  // one.
  if (auto st = reset_cloud_folder(work); !st) return st;
  const fs::path archive = work / kUploadArchiveName;
  auto written = run_blocking(app.runtime, [&]() -> Status {
    auto to_path = backup_to_path(*state, archive);
    if (!to_path.ok()) return std::move(to_path).error();
    return ok_status();
  });
  if (!written) return written;
  // Writing the archive does not look at the flag, so a cancel made during it takes effect here,
  // before the phase changes and anything is sent.
  if (cancel->load()) {
    remove_tree_quietly(work);
    return AppError::cancelled();
  }
  switch_cloud_phase(*cloud, CloudPhase::uploading, true);
  emit_cloud_status(app, true);
  auto uploaded = upload_to_cloud(app.runtime, cloud->client, device->token, UploadKind::backup(), archive,
                                  transfer_progress(app), cancel);
  // Removed before the result is examined, so the archive goes away after a failed or cancelled
  // upload too.
  remove_tree_quietly(work);
  if (!uploaded) return std::move(uploaded).error();
  // The upload can succeed as a call and still hold no value; for a backup that counts as a
  // failure and is recorded as one.
  if (!*uploaded) return AppError::server("backup refused as a duplicate");
  return ok_status();
}

void backup_now(CommandCall& call) {
  Application& app = call.app();
  if (auto st = start_cloud_backup(app); !st) return call.reject(st.error());
  // Taken after the task was claimed, so the answer can already show the new run.
  auto status = run_blocking(call.runtime(), [&app]() -> Result<CloudStatus> { return snapshot_cloud_status(app); });
  call.answer(status.ok() ? Result<OrderedJson>(record_json(*status, kCloudStatusFields))
                          : Result<OrderedJson>(status.error()));
}

void backup_cancel(CommandCall& call) {
  auto cloud = call.state<Cloud>("cloud");
  if (!cloud) return;
  // Only asks for the stop: the answer does not wait for the run, which ends when it next looks at
  // its flag.
  request_cloud_cancel(*cloud);
  call.resolve_json("null");
}

void backup_set_auto(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto on = call.arg(cmd::cloud_backup_set_auto);
  if (!on) return;
  Application& app = call.app();
  auto status = run_blocking(call.runtime(), [&]() -> Result<CloudStatus> {
    // The setting must be stored first, because run_auto_backup_if_due reads device.json again and
    // would otherwise decide on the old value.
    QV_TRY(write_auto_backup(*state, *on));
    if (*on) run_auto_backup_if_due(app);
    return snapshot_cloud_status(app);
  });
  if (!status.ok()) return call.reject(status.error());
  call.resolve(record_json(*status, kCloudStatusFields));
}

}  // namespace

Result<Device> require_device(const AppState& state) {
  auto device = read_device_file(state.data_dir());
  if (!device) return AppError::cloud_unavailable();
  return std::move(*device);
}

Status write_auto_backup(const AppState& state, bool on) {
  auto written = update_device(state.data_dir(), [on](std::optional<Device>& d) -> Status {
    if (!d) return AppError::cloud_unavailable();
    d->cloud.auto_backup = on;
    return ok_status();
  });
  if (!written.ok()) return std::move(written).error();
  return ok_status();
}

// Both waits must be over. With a success 25 hours ago and a failed attempt 30 minutes ago, `day`
// holds but `retry` does not, so nothing is due; 60 minutes after that attempt both hold.
bool backup_is_due(const CloudPrefs& prefs, bool unlocked, TimePoint now) {
  const bool day = !prefs.last_success || !parse_rfc3339(*prefs.last_success) ||
                   at_least_ago(prefs.last_success, now, kBackupDayInterval);
  const bool retry = !prefs.last_error || !prefs.last_attempt || !parse_rfc3339(*prefs.last_attempt) ||
                     at_least_ago(prefs.last_attempt, now, kBackupRetryInterval);
  return prefs.auto_backup && unlocked && day && retry;
}

Status reset_cloud_folder(const fs::path& dir) {
  remove_tree_quietly(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return AppError::io(fmt::format("create {}: {}", dir.string(), ec.message()));
  return ok_status();
}

Status start_cloud_backup(Application& app) {
  auto state = app.shell.state<AppState>();
  auto cloud = app.shell.state<Cloud>();
  if (!state || !cloud) return AppError::io("the application state is not ready");
  QV_TRY(require_device(*state));
  {
    // The lock covers only the stage check and is released before the task is claimed and the
    // status is emitted.
    auto s = state->lock();
    QV_ASSIGN(AppStatus status, read_app_status(s->data_dir, s->app_version, store_db(*s)));
    if (status.stage != Stage::unlocked) return AppError::locked();
  }
  // The claim happens here and not in the spawned task, so a second caller gets its error at once.
  // From here on the run must reach end_cloud_task, or the task stays claimed.
  QV_ASSIGN(CancelFlag cancel, begin_cloud_task(*cloud, CloudPhase::preparing));
  emit_cloud_status(app, true);
  // The task holds its own copy of `app`, since it goes on after this function has returned.
  app.runtime.spawn([app, cancel = std::move(cancel)] { upload_backup_to_cloud(app, cancel); });
  return ok_status();
}

void upload_backup_to_cloud(Application app, CancelFlag cancel) {
  auto state = app.shell.state<AppState>();
  auto cloud = app.shell.state<Cloud>();
  if (!state || !cloud) return;
  Status outcome = run_backup(app, state, cloud, cancel);
  // The outcome is stored while the task is still claimed, so no following run can overlap this
  // write, and the last status goes out when both steps are done.
  record_outcome(*state, outcome);
  end_cloud_task(*cloud);
  emit_cloud_status(app, true);
}

void run_auto_backup_if_due(Application& app) {
  auto state = app.shell.state<AppState>();
  auto cloud = app.shell.state<Cloud>();
  if (!state || !cloud) return;
  auto device = read_device_file(state->data_dir());
  if (!device) return;
  bool due = false;
  {
    auto s = state->lock();
    due = backup_is_due(device->cloud, store_unlocked(*s), s->clock->now());
  }
  // This idle test only avoids a pointless start. Another task may still begin right after it;
  // then the claim in start_cloud_backup fails and that error is dropped.
  if (!due || !cloud_is_idle(*cloud)) return;
  (void)start_cloud_backup(app);
}

void register_cloud_backup_commands(CommandRegistry& registry) {
  registry.add(cmd::cloud_backup_now, [](CommandCall& call) { return backup_now(call); });
  registry.add(cmd::cloud_backup_cancel, [](CommandCall& call) { return backup_cancel(call); });
  registry.add(cmd::cloud_backup_set_auto, [](CommandCall& call) { return backup_set_auto(call); });
}

}  // namespace quorvel
