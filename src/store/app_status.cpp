/*
 * Gathers the status from the data folder, its config and an optional open connection, and renders
 * it as JSON. No state is kept between calls, so each status is a fresh reading.
 */
#include "store/app_status.h"

#include "store/data_dir.h"
#include "store/migrations.h"

namespace quorvel {

std::string_view stage_text(Stage s) {
  switch (s) {
    case Stage::locked: return "locked";
    case Stage::unlocked: return "unlocked";
    case Stage::needs_setup: break;
  }
  // Outside the switch, so a value that matches no case also gets a text.
  return "needs_setup";
}

Result<AppStatus> read_app_status(const std::filesystem::path& data_dir, std::string_view app_version,
                                  const Database* store) {
  AppStatus s;
  const bool set_up = is_set_up(data_dir);
  if (store) {
    QV_ASSIGN(uint32_t version, read_schema_version(*store));
    s.schema_version = version;
  }
  // One read gives both settings, so they always come from the same file.
  const Config config = load_config(data_dir);
  s.locale = config.locale;
  s.lock = config.lock;
  s.app_version = std::string(app_version);
  s.data_dir = data_dir.string();
  // The connection decides first: with one, the stage is unlocked whatever is_set_up() answered.
  // Without one, a set-up folder gives locked and any other needs_setup.
  s.stage = store ? Stage::unlocked : set_up ? Stage::locked : Stage::needs_setup;
  s.latest_schema_version = kLatestSchemaVersion;
  return s;
}

OrderedJson app_status_json(const AppStatus& s) {
  OrderedJson j = OrderedJson::object();
  j["stage"] = stage_text(s.stage);
  j["locale"] = locale_text(s.locale);
  j["app_version"] = s.app_version;
  j["schema_version"] = json_or_null(s.schema_version);
  j["latest_schema_version"] = s.latest_schema_version;
  j["data_dir"] = s.data_dir;
  j["lock"] = lock_policy_json(s.lock);
  return j;
}

Status store_locale(const std::filesystem::path& data_dir, Locale locale) { return ensure_config(data_dir, locale); }

}  // namespace quorvel
