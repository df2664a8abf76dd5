// config.json: the interface locale and the lock policy, known before the store is unlocked.
// Reading never fails (any fault gives the defaults); writing replaces the file atomically (0600).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace quorvel {

enum class Locale { es, en };

enum class LockMode { always, after, never };

struct LockPolicy {
  LockMode mode = LockMode::always;
  uint32_t minutes = 0;  // only meaningful for `after`

  static LockPolicy always() { return {LockMode::always, 0}; }
  static LockPolicy after(uint32_t minutes) { return {LockMode::after, minutes}; }
  static LockPolicy never() { return {LockMode::never, 0}; }
  bool operator==(const LockPolicy& o) const {
    return mode == o.mode && (mode != LockMode::after || minutes == o.minutes);
  }
};

struct Config {
  Locale locale = Locale::es;
  LockPolicy lock;
  bool operator==(const Config&) const = default;
};

std::string_view locale_text(Locale l);       // "es", "en"
std::string_view lock_mode_text(LockMode m);  // "always", "after", "never"

// Exact comparison (case matters, no trimming). Otherwise `serialization` with the unknown-variant
// text, e.g. "unknown variant `fr`, expected `es` or `en`".
Result<Locale> parse_locale(std::string_view text);
Result<LockMode> parse_lock_mode(std::string_view text);

// The lock object as written in config.json and answered in the status: {mode[, minutes]}.
OrderedJson lock_policy_json(const LockPolicy& p);

// The file's text: two-space layout, locale then lock, mode before minutes, no final line feed.
std::string serialize_config(const Config& c);
// Nothing when the text has any fault (not JSON, wrong type, unknown variant, repeated member,
// `after` without a u32 `minutes`); unknown members are skipped.
std::optional<Config> parse_config(std::string_view text);

// The settings of data_dir/config.json, or the defaults when it cannot be read or parsed.
Config load_config(const std::filesystem::path& data_dir);
// Creates the data folder when missing (`io`), then replaces config.json through config.tmp.
Status save_config(const std::filesystem::path& data_dir, const Config& c);
// Set-up's write: keeps the lock policy as read, replaces the locale.
Status ensure_config(const std::filesystem::path& data_dir, Locale locale);

}  // namespace quorvel
