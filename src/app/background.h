// The activity thread and the two background loops (auto-backup and sync), with the hook points
// that the cloud area fills. Each loop is a thin repetition of a cycle function that tests drive
// directly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/runtime.h"
#include "shell/shell.h"
#include "store/app_state.h"

namespace quorvel {

inline constexpr std::chrono::seconds kActivityPeriod{60};
inline constexpr std::chrono::seconds kAutoBackupFirstDelay{90};
inline constexpr std::chrono::seconds kAutoBackupPeriod{600};
inline constexpr std::chrono::seconds kSyncPeriod{120};

// The cloud work the loops call; an empty hook does nothing.
struct CloudHooks {
  // Starts a cloud backup as its own task when one is due; returns at once.
  std::function<void(Application&)> run_auto_backup_if_due;
  // One sync pass (the one `cloud_sync_now` runs); its outcome is dropped by the loop.
  std::function<void(Application&)> run_sync_pass;
};

// Called with the inner state while the lock is held; `record_last_active` in the program.
using ActivityRecorder = std::function<void(AppInner&)>;

enum class ActivityCycle { state_gone, lock_busy, poisoned, recorded };
// One cycle after the sleep: upgrade the weak reference, try the lock without waiting, skip when
// busy or marked, otherwise record.
ActivityCycle activity_cycle(const std::weak_ptr<AppState>& state, const ActivityRecorder& record);
// The activity thread: sleeps 60 s, then one cycle, until AppState is gone. Unnamed, detached.
void start_activity_thread(std::weak_ptr<AppState> state, ActivityRecorder record);

enum class SyncCycle { no_state, session_open, cloud_busy, ran };
// Steps 2 to 4 of a sync cycle: skip while a work session of this run is open or a cloud task
// runs, otherwise run the pass hook and wait for it.
SyncCycle sync_cycle(Application& app, const CloudHooks& hooks);

// Wait 90 s, then the auto-backup hook every 600 s, until the runtime stops.
void auto_backup_loop(Application& app, CloudHooks hooks);
// Wait 120 s after the end of each cycle, then a cycle, until the runtime stops.
void sync_loop(Application& app, CloudHooks hooks);

}  // namespace quorvel
