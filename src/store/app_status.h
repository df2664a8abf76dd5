// The application status that the page decides its screen from, and the locale setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "store/config_file.h"
#include "store/database.h"

namespace quorvel {

enum class Stage { needs_setup, locked, unlocked };

std::string_view stage_text(Stage s);  // "needs_setup", "locked", "unlocked"

struct AppStatus {
  Stage stage = Stage::needs_setup;
  Locale locale = Locale::es;
  std::string app_version;
  std::optional<uint32_t> schema_version;  // only while unlocked
  uint32_t latest_schema_version = 0;
  std::string data_dir;
  LockPolicy lock;
  bool operator==(const AppStatus&) const = default;
};

// The caller holds the application lock. `store` is the unlocked store's connection, or null
// while locked. Reads config.json once, changes nothing on disk; a failure to read the schema
// version is `database`.
Result<AppStatus> read_app_status(const std::filesystem::path& data_dir, std::string_view app_version,
                                  const Database* store);

// {stage, locale, app_version, schema_version, latest_schema_version, data_dir, lock}
OrderedJson app_status_json(const AppStatus& s);

// The caller holds the application lock. Loads config.json, replaces the locale, keeps the lock
// policy and saves (creating the data folder before set-up).
Status store_locale(const std::filesystem::path& data_dir, Locale locale);

}  // namespace quorvel
