#include "cloud/cloud_commands.h"

#include <string>

#include "cloud/cloud_task.h"
#include "commands/app_commands.h"
#include "store/app_status.h"

namespace quorvel {

namespace {

bool has_credentials(const Device& d) { return !d.device_id.empty() && !d.token.empty(); }

Result<OrderedJson> sync_now(AppInner& s) {
  OrderedJson j = OrderedJson::object();
  if (!load_sync_settings(s)) {
    j["outcome"] = "off";
    return j;
  }
  // A device with credentials and sync on exists, but this build has no sync engine.
  j["outcome"] = "failed";
  j["code"] = "cloud_unavailable";
  return j;
}

Result<OrderedJson> sync_before_close(AppInner&) { return OrderedJson(false); }

// The status with its task side: taken on the blocking pool, since it reads device.json and the
// store under the AppState lock.
Task<void> backup_state(CommandCall& call) {
  Application& app = call.app();
  auto st = co_await run_blocking(call.runtime(), [&app]() -> Result<CloudStatus> { return snapshot_cloud_status(app); });
  if (!st.ok()) co_return call.reject(st.error());
  call.resolve(cloud_status_json(*st));
}

}  // namespace

std::optional<Device> load_sync_settings(const AppInner& s) {
  auto device = read_device_file(s.data_dir);
  if (!device || !has_credentials(*device) || !device->cloud.sync) return std::nullopt;
  auto status = read_app_status(s.data_dir, s.app_version, store_db(s));
  if (!status.ok() || status->stage != Stage::unlocked) return std::nullopt;
  return device;
}

void register_cloud_commands(CommandRegistry& registry) {
  registry.add_task("cloud_sync_now", standard_command(sync_now));
  registry.add_task("cloud_sync_before_close", standard_command(sync_before_close));
  registry.add_task("cloud_backup_state", backup_state);
}

}  // namespace quorvel
