/*
 * Chooses the token for a research call and keeps the user's own one in the settings. A stored
 * token wins; the device file is consulted only when none is stored. Clearing is done by storing
 * an empty text, which the reading side treats as no token.
 */
#include "research/research_credentials.h"

#include <algorithm>

#include "core/common/store_context.h"
#include "core/work/billing.h"
#include "platform/text.h"
#include "store/device_file.h"

namespace quorvel {

Result<std::optional<std::string>> read_research_token(const AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  QV_ASSIGN(auto value, get_setting(inner.unlocked->db, kResearchTokenSetting));
  if (!value || value->empty()) return std::optional<std::string>();
  return value;
}

namespace {

// The stored token under the lock; device.json is read after it, without the lock.
Result<std::optional<std::string>> stored_token(const AppStateHandle& state) {
  // The guard is a temporary that ends with this statement, so the lock is free before a caller
  // reads the device file.
  return read_research_token(*state->lock());
}

}  // namespace

Result<ResearchCredential> load_research_credentials(const AppStateHandle& state) {
  // An error returns from here: a locked store gives locked and never falls back to the device
  // token.
  QV_ASSIGN(auto token, stored_token(state));
  if (token) return ResearchCredential(OwnToken{std::move(*token)});
  if (auto device = read_device_file(state->data_dir()))
    return ResearchCredential(DeviceToken{std::move(device->token)});
  return AppError::source_auth();
}

Result<ResearchTokens> load_research_settings(const AppStateHandle& state) {
  QV_ASSIGN(auto token, stored_token(state));
  return ResearchTokens{std::move(token), read_device_file(state->data_dir()).has_value()};
}

Status write_research_token(const AppStateHandle& state, const std::optional<std::string>& token) {
  auto guard = state->lock();
  std::string value;
  if (token) {
    value = std::string(trim_unicode(*token));
    // An empty text passes this test, so a token of spaces only is trimmed to nothing and clears
    // the setting.
    bool plain = std::all_of(value.begin(), value.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (value.size() > 200 || !plain) return AppError::validation("invalid token");
  }
  if (!guard->unlocked) return AppError::locked();
  return put_setting(guard->unlocked->db, kResearchTokenSetting, value, now_text(store_context(*guard)));
}

Result<ResearchCredential> resolve_research_credentials(Runtime& rt, AppStateHandle state) {
  return run_blocking(rt, [state = std::move(state)] { return load_research_credentials(state); });
}

}  // namespace quorvel
