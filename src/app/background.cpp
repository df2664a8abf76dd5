/*
 * Runs the work that goes on behind the window: recording activity, backing up and syncing. The
 * activity thread keeps a weak reference, so it does not hold the state alive while it sleeps and
 * ends once the state is gone. The two loops wait through the runtime instead and end when its
 * sleep returns false.
 */
#include "app/background.h"

#include "cloud/cloud_state.h"

namespace quorvel {

ActivityCycle activity_cycle(const std::weak_ptr<AppState>& weak, const ActivityRecorder& record) {
  AppStateHandle state = weak.lock();
  if (!state) return ActivityCycle::state_gone;
  auto guard = state->try_lock();
  if (!guard) return ActivityCycle::lock_busy;
  if (guard->poisoned()) return ActivityCycle::poisoned;
  if (record) record(**guard);
  return ActivityCycle::recorded;
}

void start_activity_thread(std::weak_ptr<AppState> state, ActivityRecorder record) {
  std::thread([state = std::move(state), record = std::move(record)] {
    for (;;) {
      std::this_thread::sleep_for(kActivityPeriod);  // resumes after interruptions
      if (activity_cycle(state, record) == ActivityCycle::state_gone) return;
    }
  }).detach();
}

SyncCycle sync_cycle(Application& app, const CloudHooks& hooks) {
  auto state = app.shell.state<AppState>();
  if (!state) return SyncCycle::no_state;
  // The guard is a temporary that ends with this statement, so the pass below runs without this
  // function holding the state lock.
  bool session_open = state->lock()->open_session.has_value();
  if (session_open) return SyncCycle::session_open;
  if (auto cloud = app.shell.state<Cloud>(); cloud && !cloud_is_idle(*cloud)) return SyncCycle::cloud_busy;
  if (hooks.run_sync_pass) {
    try {
      hooks.run_sync_pass(app);
    } catch (...) {
      // A failed pass is dropped; the next comes a period later.
    }
  }
  return SyncCycle::ran;
}

void auto_backup_loop(Application& app, CloudHooks hooks) {
  if (!app.runtime.sleep_for(kAutoBackupFirstDelay)) return;
  for (;;) {
    if (hooks.run_auto_backup_if_due) {
      // An exception that escaped here would end the loop, and with it every later backup.
      try {
        hooks.run_auto_backup_if_due(app);
      } catch (...) {}
    }
    if (!app.runtime.sleep_for(kAutoBackupPeriod)) return;
  }
}

void sync_loop(Application& app, CloudHooks hooks) {
  while (app.runtime.sleep_for(kSyncPeriod)) sync_cycle(app, hooks);
}

}  // namespace quorvel
