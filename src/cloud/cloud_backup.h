// Cloud backups: one backup run (the backup archive written into the cloud work folder and sent
// through the multipart upload), its outcome in device.json, the daily rule that starts runs by
// itself, and the commands around a run (now, cancel, automatic on or off).
#pragma once

#include <filesystem>

#include "cloud/cloud_task.h"
#include "commands/frame.h"
#include "platform/time.h"
#include "store/device_file.h"

namespace quorvel {

inline constexpr std::chrono::seconds kBackupDayInterval{86400};
inline constexpr std::chrono::seconds kBackupRetryInterval{3600};
inline constexpr const char* kUploadArchiveName = "upload.quorvel";

// The device of device.json (read without the AppState lock): `cloud_unavailable` when the file
// holds none (this computer has no cloud account).
Result<Device> require_device(const AppState& state);

// The daily rule's test: `auto` on, the store unlocked, no success within a day and no failed
// run within an hour of `now`. A stored time that is not RFC 3339 counts as absent; one later
// than `now` fails its test.
bool backup_is_due(const CloudPrefs& prefs, bool unlocked, TimePoint now);

// Claims the cloud task (phase preparing) and starts a backup run as a task of its own; answers
// as soon as it runs. `cloud_unavailable` without a device, `locked`, `cloud_busy`.
Status start_cloud_backup(Application& app);

// The body of a run: archive, upload, outcome in device.json, end of the task. Never fails; the
// page learns the outcome from the status.
void upload_backup_to_cloud(Application app, CancelFlag cancel);

// `auto` of device.json set to `on` (without the AppState lock); `cloud_unavailable` without a device.
Status write_auto_backup(const AppState& state, bool on);

// Starts a run when the daily rule says one is due and no cloud task runs; failures are dropped.
void run_auto_backup_if_due(Application& app);

// Removes `dir` with everything in it (failures ignored) and creates it again with its parents.
Status reset_cloud_folder(const std::filesystem::path& dir);

// cloud_backup_now, cloud_backup_cancel, cloud_backup_set_auto.
void register_cloud_backup_commands(CommandRegistry& registry);

}  // namespace quorvel
