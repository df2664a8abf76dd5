// The credential of a research call (the user's own token, else this computer's device token)
// and the token setting kept in the settings table.
#pragma once

#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/runtime.h"
#include "research/research_state.h"
#include "store/app_state.h"

namespace quorvel {

inline constexpr const char* kResearchTokenSetting = "research.courtlistener_token";

struct ResearchTokens {
  std::optional<std::string> token;
  bool has_device = false;
};

// The stored token (none when missing or empty); `locked` without an unlocked store. The caller
// holds the lock.
Result<std::optional<std::string>> read_research_token(const AppInner& inner);
// OwnToken with the stored token (read under the lock), else DeviceToken from device.json (read
// without it), else `source_auth` without detail.
Result<ResearchCredential> load_research_credentials(const AppStateHandle& state);
Result<ResearchTokens> load_research_settings(const AppStateHandle& state);
// Trims the token; more than 200 bytes or anything but ASCII letters and digits is `validation`
// "invalid token" (checked before the lock state). None or empty clears it.
Status write_research_token(const AppStateHandle& state, const std::optional<std::string>& token);

// `load_research_credentials` as a step of the calling task.
Result<ResearchCredential> resolve_research_credentials(Runtime& rt, AppStateHandle state);

}  // namespace quorvel
