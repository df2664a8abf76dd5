// The cloud commands the page calls in this version, which has no cloud service, sync engine or
// cloud backup: they answer as on a computer that has no cloud credentials and never contact a
// network.
//   cloud_sync_now          -> {"outcome":"off"} while the sync settings say no pass runs;
//                              {"outcome":"failed","code":"cloud_unavailable"} otherwise.
//   cloud_sync_before_close -> false (no last pass is started).
//   cloud_backup_state      -> the cloud status (cloud/cloud_task.h).
#pragma once

#include <optional>

#include "commands/frame.h"
#include "platform/json.h"
#include "store/app_state.h"
#include "store/device_file.h"

namespace quorvel {

// The device when a pass would run: device.json holds a device with credentials, its sync switch
// is on and the store is unlocked. The caller holds the AppState lock.
std::optional<Device> load_sync_settings(const AppInner& s);

void register_cloud_commands(CommandRegistry& registry);

}  // namespace quorvel
