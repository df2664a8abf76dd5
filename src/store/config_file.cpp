/*
 * Turns the interface locale and lock policy into JSON text and back. Parsing is all or nothing:
 * one bad member discards the whole file, and loading then falls back to the defaults. Saving
 * rewrites the complete file from a Config, so unknown members skipped while reading are gone
 * after the next save.
 */
#include "store/config_file.h"

#include <limits>

#include "platform/files.h"
#include "store/data_dir.h"

namespace quorvel {

namespace {

// A member that must be an unsigned 32-bit integer (no fraction, no exponent, no sign).
std::optional<uint32_t> as_u32(const Json& v) {
  // The JSON library stores non-negative integers from a text as unsigned and negative ones as
  // signed; 5.0 and 5e0 become floating point and match neither branch. 4294967295 is accepted,
  // 4294967296 is not.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    if (n >= 0 && n <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n);
  }
  return std::nullopt;
}

std::optional<LockPolicy> parse_lock(const Json& lock) {
  if (!lock.is_object()) return std::nullopt;
  auto mode_it = lock.find("mode");
  // The type is tested before get_ref, which throws on a member that is not a string.
  if (mode_it == lock.end() || !mode_it->is_string()) return std::nullopt;
  auto mode = parse_lock_mode(mode_it->get_ref<const std::string&>());
  if (!mode.ok()) return std::nullopt;
  // For the other modes `minutes` is not even looked at, so {"mode":"never","minutes":"x"} is
  // accepted and gives 0 minutes.
  if (*mode != LockMode::after) return LockPolicy{*mode, 0};
  auto minutes_it = lock.find("minutes");
  if (minutes_it == lock.end()) return std::nullopt;
  auto minutes = as_u32(*minutes_it);
  if (!minutes) return std::nullopt;
  return LockPolicy::after(*minutes);
}

}  // namespace

std::string_view locale_text(Locale l) { return l == Locale::en ? "en" : "es"; }

std::string_view lock_mode_text(LockMode m) {
  switch (m) {
    case LockMode::after: return "after";
    case LockMode::never: return "never";
    case LockMode::always: break;
  }
  return "always";
}

Result<Locale> parse_locale(std::string_view text) {
  if (text == "es") return Locale::es;
  if (text == "en") return Locale::en;
  return AppError::serialization("unknown variant `" + std::string(text) + "`, expected `es` or `en`");
}

Result<LockMode> parse_lock_mode(std::string_view text) {
  if (text == "always") return LockMode::always;
  if (text == "after") return LockMode::after;
  if (text == "never") return LockMode::never;
  return AppError::serialization("unknown variant `" + std::string(text) +
                                 "`, expected one of `always`, `after`, `never`");
}

OrderedJson lock_policy_json(const LockPolicy& p) {
  OrderedJson j = OrderedJson::object();
  j["mode"] = lock_mode_text(p.mode);
  // Minutes are written just for `after`, the one mode for which parse_lock demands them, so the
  // text written here reads back as an equal policy.
  if (p.mode == LockMode::after) j["minutes"] = p.minutes;
  return j;
}

std::string serialize_config(const Config& c) {
  OrderedJson j = OrderedJson::object();
  j["locale"] = locale_text(c.locale);
  j["lock"] = lock_policy_json(c.lock);
  return pretty_json(j);
}

std::optional<Config> parse_config(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  // Starts from the defaults, so a missing member keeps its default while a present but faulty one
  // fails the whole parse. `{}` therefore gives the default Config.
  Config c;
  if (auto it = j.find("locale"); it != j.end()) {
    if (!it->is_string()) return std::nullopt;
    auto locale = parse_locale(it->get_ref<const std::string&>());
    if (!locale.ok()) return std::nullopt;
    c.locale = *locale;
  }
  if (auto it = j.find("lock"); it != j.end()) {
    auto lock = parse_lock(*it);
    if (!lock) return std::nullopt;
    c.lock = *lock;
  }
  return c;
}

Config load_config(const std::filesystem::path& data_dir) {
  auto text = read_file_text(data_dir / data_names::kConfig, kSmallFileLimit);
  if (!text.ok()) return Config{};
  return parse_config(*text).value_or(Config{});
}

Status save_config(const std::filesystem::path& data_dir, const Config& c) {
  // The folder has to exist first, since the atomic write makes its temporary file inside it.
  QV_TRY(create_private_dir(data_dir));
  return write_file_atomic(data_dir / data_names::kConfig, serialize_config(c));
}

Status ensure_config(const std::filesystem::path& data_dir, Locale locale) {
  // If the present file is unreadable or faulty, the load gives defaults, and the lock policy
  // written back is then `always`.
  Config c = load_config(data_dir);
  c.locale = locale;
  return save_config(data_dir, c);
}

}  // namespace quorvel
