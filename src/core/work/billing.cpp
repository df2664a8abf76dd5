/*
 * Keeps settings as text rows in `app_setting` and builds the billing settings from two of them.
 * Reading takes a default for each key on its own, so an empty table still gives a complete
 * result. Storing validates before it writes, puts both rows and the event in one transaction,
 * then answers through the same read path, so the caller sees what later readers will see.
 */
#include "core/work/billing.h"

#include <charconv>

#include "core/common/text_rules.h"
#include "store/event_log.h"

namespace quorvel {

Result<std::optional<std::string>> get_setting(const Database& db, std::string_view key) {
  QV_ASSIGN(Statement st, db.prepare("SELECT value FROM app_setting WHERE key = ?1"));
  st.bind(1, key);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  QV_ASSIGN(std::string value, st.required_text(0));
  return std::optional<std::string>(std::move(value));
}

Status put_setting(const Database& db, std::string_view key, std::string_view value, std::string_view at) {
  // `excluded` is the row the insert tried to add, so a second write to a key replaces its value
  // and stamp where a plain insert would hit the conflict.
  return db.execute(
      "INSERT INTO app_setting (key, value, updated_at) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, value, at);
}

std::optional<int64_t> parse_setting_int(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    // The sign goes first, so a lone "+" or "-" ends up empty and yields nothing. The plus must go
    // for good, because `from_chars` accepts a minus but no plus.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the lowest value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  // Digits beyond 64 bits set `ec`: "9223372036854775808" yields nothing, while
  // "-9223372036854775808" still parses.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

Result<BillingSettings> read_billing_settings(const StoreContext& ctx) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(std::optional<std::string> currency, get_setting(*db, kCurrencyKey));
  QV_ASSIGN(std::optional<std::string> increment, get_setting(*db, kIncrementKey));
  BillingSettings s;
  s.currency = currency ? *currency : std::string(kDefaultCurrency);
  // Text that does not parse counts like a missing row. A number is taken as stored, since the 1
  // to 60 range is tested only when storing.
  std::optional<int64_t> minutes = increment ? parse_setting_int(*increment) : std::nullopt;
  s.increment_minutes = minutes ? *minutes : kDefaultIncrementMinutes;
  return s;
}

Result<BillingSettings> store_billing_settings(const StoreContext& ctx, const BillingSettings& settings) {
  QV_ASSIGN(std::string currency, normalize_currency(settings.currency));
  if (settings.increment_minutes < 1 || settings.increment_minutes > 60) {
    return AppError::validation("increment must be 1-60 minutes");
  }
  // One stamp serves both rows and the event.
  std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  QV_TRY(put_setting(*db, kCurrencyKey, currency, at));
  QV_TRY(put_setting(*db, kIncrementKey, std::to_string(settings.increment_minutes), at));
  Event ev;
  ev.kind = std::string(event_kind::kBillingSettingsSaved);
  ev.payload = Json{{"currency", currency}, {"increment_minutes", settings.increment_minutes}};
  QV_TRY(append_event(*db, at, ev));
  QV_TRY(tx.commit());
  return read_billing_settings(ctx);
}

}  // namespace quorvel
