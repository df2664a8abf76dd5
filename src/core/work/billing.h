// The settings table `app_setting` and the billing settings kept in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr std::string_view kCurrencyKey = "currency";
inline constexpr std::string_view kIncrementKey = "billing_increment_minutes";
inline constexpr std::string_view kDefaultCurrency = "USD";
inline constexpr int64_t kDefaultIncrementMinutes = 6;

struct BillingSettings {
  std::string currency;
  int64_t increment_minutes = 0;
  bool operator==(const BillingSettings&) const = default;
};

inline constexpr Field<BillingSettings> kBillingSettingsFields[] = {
    field::text<&BillingSettings::currency>("currency"),
    field::integer<&BillingSettings::increment_minutes>("increment_minutes"),
};

// The value of one key, nothing when it has no row. Does not test the lock state.
Result<std::optional<std::string>> get_setting(const Database& db, std::string_view key);
// Creates the row or replaces its value and `updated_at`; inside the caller's transaction.
Status put_setting(const Database& db, std::string_view key, std::string_view value, std::string_view at);

// A signed 64-bit decimal: an optional "+" or "-", then ASCII digits only; nothing otherwise.
std::optional<int64_t> parse_setting_int(std::string_view text);

// Currency "USD" and increment 6 where no readable value is stored; stored values unchanged.
Result<BillingSettings> read_billing_settings(const StoreContext& ctx);
// Validates (currency first), writes both keys and "billing_settings_saved" in one transaction and
// answers the settings as they now read.
Result<BillingSettings> store_billing_settings(const StoreContext& ctx, const BillingSettings& settings);

}  // namespace quorvel
