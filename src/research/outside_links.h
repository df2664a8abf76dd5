// The outside pages that the research view opens in the user's browser, and the system's URL
// opener that opens them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "research/research_state.h"

namespace quorvel {

// Opens an address with the user's default handler; answers once the opener has started, without
// waiting for it to end.
using UrlOpener = std::function<Status(const std::string& address)>;

inline constexpr const char* kCourtListenerApiHelpUrl = "https://www.courtlistener.com/help/api/rest/";
inline constexpr const char* kCourtListenerRegisterUrl = "https://www.courtlistener.com/register/";
inline constexpr const char* kRamaJudicialUrl = "https://poderjudicial.pr/";

// The address that `target` (with `path` where the target needs one) names, after the path
// checks: `validation` "unknown link", "path is required", "invalid path", "invalid file path".
Result<std::string> research_link_address(const Research& research, std::string_view target,
                                          const std::optional<std::string>& path);

// Chooses the address, hands it to `opener` and answers it; nothing is opened on a refusal.
Result<std::string> open_research_link(const Research& research, std::string_view target,
                                       const std::optional<std::string>& path, const UrlOpener& opener);

// The system's opener: `xdg-open` with the address as its one argument (no shell), in a session
// of its own; fails with `io` when it cannot be started. It is not waited for (a slow handler
// would hold the window's commands), so how it ends is not reported.
Status open_url_with_system(const std::string& address);

}  // namespace quorvel
