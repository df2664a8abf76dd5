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

Task<SyncCycle> sync_cycle(Application& app, const CloudHooks& hooks) {
  auto state = app.shell.state<AppState>();
  if (!state) co_return SyncCycle::no_state;
  bool session_open = state->lock()->open_session.has_value();
  if (session_open) co_return SyncCycle::session_open;
  if (auto cloud = app.shell.state<Cloud>(); cloud && !cloud_is_idle(*cloud)) co_return SyncCycle::cloud_busy;
  if (hooks.run_sync_pass) {
    try {
      co_await hooks.run_sync_pass(app);
    } catch (...) {
      // A failed pass is dropped; the next comes a period later.
    }
  }
  co_return SyncCycle::ran;
}

Task<void> auto_backup_loop(Application& app, CloudHooks hooks) {
  co_await sleep_for(kAutoBackupFirstDelay);
  for (;;) {
    if (hooks.run_auto_backup_if_due) {
      try {
        hooks.run_auto_backup_if_due(app);
      } catch (...) {
      }
    }
    co_await sleep_for(kAutoBackupPeriod);
  }
}

Task<void> sync_loop(Application& app, CloudHooks hooks) {
  for (;;) {
    co_await sleep_for(kSyncPeriod);
    co_await sync_cycle(app, hooks);
  }
}

}  // namespace quorvel
