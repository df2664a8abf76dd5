// The sync commands and the cloud status command of the page:
//   cloud_sync_now          -> one sync pass, answered as its outcome;
//   cloud_sync_set {on}     -> the sync switch stored in device.json, a first pass started when on;
//   cloud_sync_before_close -> whether a cloud task runs after the last pass (only sending) was
//                              started, when there is anything to send;
//   cloud_backup_state      -> the cloud status (cloud/cloud_task.h).
#pragma once

#include "commands/frame.h"
#include "platform/error.h"
#include "cloud/cloud_task.h"

namespace quorvel {

// Stores the sync switch (device.json read afresh under its own lock), sends a forced status
// event and, when on, starts a first pass that nobody waits for; answers the status right after.
// `not_found` "device" without a device file (nothing written), or the write's `io`.
Result<CloudStatus> set_sync_enabled(Application& app, bool on);

// The checks of the last pass before closing, 20 of them 25 ms apart and one after the last.
inline constexpr int kBeforeCloseChecks = 20;
inline constexpr std::chrono::milliseconds kBeforeCloseWait{25};

void register_cloud_commands(CommandRegistry& registry);

}  // namespace quorvel
