#include "cloud/cloud_commands.h"

#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"
#include "core/sync/change_export.h"
#include "store/device_file.h"
#include "command_args/cloud_status.h"
#include "command_args/cloud_sync.h"

namespace quorvel {

namespace {

// A pass that nobody waits for; its outcome is dropped.
void start_detached_pass(Application& app, bool pull) {
  // Claimed here, so whoever started it sees the pass running from now on.
  auto claimed = claim_sync_pass(app);
  auto* pass = std::get_if<ClaimedPass>(&claimed);
  if (!pass) return;
  std::shared_ptr<Cloud> cloud = pass->cloud;
  const bool started = app.runtime.spawn(
      [app, pull, pass = std::move(*pass)]() mutable { run_claimed_pass(app, std::move(pass), pull, true); });
  if (!started) end_cloud_task(*cloud);
}

void sync_now(CommandCall& call) {
  SyncOutcome outcome = run_sync_pass(call.app(), true, true);
  call.resolve(sync_outcome_json(outcome));
}

void sync_set(CommandCall& call) {
  auto on = call.arg(cmd::cloud_sync_set);
  if (!on) return;
  auto status = set_sync_enabled(call.app(), *on);
  if (!status.ok()) return call.reject(status.error());
  call.resolve(record_json(*status, kCloudStatusFields));
}

// Whether the last pass has anything to send: nothing while a work session of this computer is
// open (it must be closed first) or when the test fails.
bool worth_a_last_pass(AppState& state, const Device& device) {
  auto guard = state.lock();
  auto open = sync::local_session_open(*guard);
  if (!open.ok() || *open) return false;
  if (!device.cloud.sync_full_pushed) return true;
  auto unsent = has_unsent_changes(*guard);
  return unsent.ok() && *unsent;
}

void sync_before_close(CommandCall& call) {
  Application& app = call.app();
  auto cloud = app.shell.state<Cloud>();
  auto state = app.shell.state<AppState>();
  auto device = load_sync_settings(app);
  if (!device || !cloud || !state) return call.resolve(OrderedJson(false));
  if (!cloud_is_idle(*cloud)) return call.resolve(OrderedJson(true));
  if (!worth_a_last_pass(*state, *device)) return call.resolve(OrderedJson(false));
  start_detached_pass(app, false);
  for (int i = 0; i < kBeforeCloseChecks; ++i) {
    if (!cloud_is_idle(*cloud)) return call.resolve(OrderedJson(true));
    if (!app.runtime.sleep_for(kBeforeCloseWait)) break;
  }
  call.resolve(OrderedJson(!cloud_is_idle(*cloud)));
}

// The status with its task side: a task, since it reads device.json and the store.
void backup_state(CommandCall& call) {
  Application& app = call.app();
  auto st = run_blocking(call.runtime(), [&app]() -> Result<CloudStatus> { return snapshot_cloud_status(app); });
  if (!st.ok()) return call.reject(st.error());
  call.resolve(record_json(*st, kCloudStatusFields));
}

}  // namespace

Result<CloudStatus> set_sync_enabled(Application& app, bool on) {
  auto state = app.shell.state<AppState>();
  if (!state) return AppError::locked();
  auto written = update_device(state->data_dir(), [on](std::optional<Device>& d) -> Status {
    if (!d) return AppError::not_found("device");
    d->cloud.sync = on;
    return ok_status();
  });
  if (!written.ok()) return written.error();
  emit_cloud_status(app, true);
  if (on) start_detached_pass(app, true);
  return snapshot_cloud_status(app);
}

void register_cloud_commands(CommandRegistry& registry) {
  registry.add(cmd::cloud_sync_now, sync_now);
  registry.add(cmd::cloud_sync_set, sync_set);
  registry.add(cmd::cloud_sync_before_close, sync_before_close);
  registry.add(cmd::cloud_backup_state, backup_state);
}

}  // namespace quorvel
