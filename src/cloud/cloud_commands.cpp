#include "cloud/cloud_commands.h"

#include "cloud/cloud_state.h"
#include "cloud/sync_pass.h"
#include "core/sync/change_export.h"
#include "store/device_file.h"

namespace quorvel {

namespace {

// A pass that nobody waits for; its outcome is dropped.
void start_detached_pass(Application& app, bool pull) {
  app.runtime.spawn([](Application& a, bool p) -> Task<void> { co_await run_sync_pass(a, p, true); }(app, pull));
}

Task<void> sync_now(CommandCall& call) {
  SyncOutcome outcome = co_await run_sync_pass(call.app(), true, true);
  call.resolve(sync_outcome_json(outcome));
}

Task<void> sync_set(CommandCall& call) {
  auto on = call.arg(boolean("on"));
  if (!on) co_return;
  auto status = co_await set_sync_enabled(call.app(), *on);
  if (!status.ok()) co_return call.reject(status.error());
  call.resolve(cloud_status_json(*status));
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

Task<void> sync_before_close(CommandCall& call) {
  Application& app = call.app();
  auto cloud = app.shell.state<Cloud>();
  auto state = app.shell.state<AppState>();
  auto device = load_sync_settings(app);
  if (!device || !cloud || !state) co_return call.resolve(OrderedJson(false));
  if (!cloud_is_idle(*cloud)) co_return call.resolve(OrderedJson(true));
  if (!worth_a_last_pass(*state, *device)) co_return call.resolve(OrderedJson(false));
  start_detached_pass(app, false);
  for (int i = 0; i < kBeforeCloseChecks; ++i) {
    if (!cloud_is_idle(*cloud)) co_return call.resolve(OrderedJson(true));
    co_await sleep_for(kBeforeCloseWait);
  }
  call.resolve(OrderedJson(!cloud_is_idle(*cloud)));
}

// The status with its task side: taken on the blocking pool, since it reads device.json and the
// store under the AppState lock.
Task<void> backup_state(CommandCall& call) {
  Application& app = call.app();
  auto reading = run_blocking(call.runtime(), [&app]() -> Result<CloudStatus> { return snapshot_cloud_status(app); });
  auto st = co_await std::move(reading);
  if (!st.ok()) co_return call.reject(st.error());
  call.resolve(cloud_status_json(*st));
}

}  // namespace

Task<Result<CloudStatus>> set_sync_enabled(Application& app, bool on) {
  auto state = app.shell.state<AppState>();
  if (!state) co_return AppError::locked();
  {
    auto guard = state->lock();
    auto written = update_device(guard->data_dir, [on](std::optional<Device>& d) -> Status {
      if (!d) return AppError::not_found("device");
      d->cloud.sync = on;
      return ok_status();
    });
    if (!written.ok()) co_return written.error();
  }
  emit_cloud_status(app, true);
  if (on) start_detached_pass(app, true);
  co_return snapshot_cloud_status(app);
}

void register_cloud_commands(CommandRegistry& registry) {
  registry.add_task("cloud_sync_now", sync_now);
  registry.add_task("cloud_sync_set", sync_set);
  registry.add_task("cloud_sync_before_close", sync_before_close);
  registry.add_task("cloud_backup_state", backup_state);
}

}  // namespace quorvel
