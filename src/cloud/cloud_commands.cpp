#include "cloud/cloud_commands.h"

#include <string>

#include "commands/app_commands.h"
#include "store/app_status.h"

namespace quorvel {

namespace {

bool has_credentials(const Device& d) { return !d.device_id.empty() && !d.token.empty(); }

OrderedJson optional_text(const std::optional<std::string>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// Whether the store holds recorded changes not yet sent; a locked store or a failure counts as none.
bool store_has_dirty_rows(const AppInner& s) {
  const Database* db = store_db(s);
  if (!db) return false;
  auto n = db->query_int("SELECT EXISTS (SELECT 1 FROM sync_dirty)");
  return n.ok() && *n == 1;
}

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

Result<OrderedJson> backup_state(AppInner& s) { return cloud_status_json(s); }

}  // namespace

std::optional<Device> load_sync_settings(const AppInner& s) {
  auto device = read_device_file(s.data_dir);
  if (!device || !has_credentials(*device) || !device->cloud.sync) return std::nullopt;
  auto status = read_app_status(s.data_dir, s.app_version, store_db(s));
  if (!status.ok() || status->stage != Stage::unlocked) return std::nullopt;
  return device;
}

OrderedJson cloud_status_json(const AppInner& s) {
  auto device = read_device_file(s.data_dir);
  CloudPrefs prefs = device ? device->cloud : CloudPrefs{};
  bool unsent = false;
  if (device && prefs.sync) unsent = !prefs.sync_full_pushed || store_has_dirty_rows(s);
  OrderedJson j = OrderedJson::object();
  j["busy"] = nullptr;  // no cloud task ever runs in this build
  j["auto"] = prefs.auto_backup;
  j["last_success"] = optional_text(prefs.last_success);
  j["last_error"] = optional_text(prefs.last_error);
  j["sync"] = prefs.sync;
  j["last_sync"] = optional_text(prefs.last_sync);
  j["sync_error"] = optional_text(prefs.sync_error);
  j["unsent"] = unsent;
  return j;
}

void register_cloud_commands(CommandRegistry& registry) {
  registry.add_task("cloud_sync_now", standard_command(sync_now));
  registry.add_task("cloud_sync_before_close", standard_command(sync_before_close));
  registry.add_task("cloud_backup_state", standard_command(backup_state));
}

}  // namespace quorvel
