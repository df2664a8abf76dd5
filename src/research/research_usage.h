// The usage report of the user's account at the case-law service, which also teaches the request
// window the account's per-minute limit, and the settings answer with its token hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "research/research_credentials.h"
#include "research/research_state.h"

namespace quorvel {

struct UsageRow {
  std::string rate;
  int64_t used = 0;
  int64_t limit = 0;
  int64_t remaining = 0;
  int64_t window_seconds = 0;
  std::optional<std::string> reset_at;
  bool operator==(const UsageRow&) const = default;
};

struct UsageReport {
  bool own_account = false;
  std::vector<UsageRow> rows;
  std::optional<std::string> membership;
  std::optional<uint64_t> paused_for;
};

inline constexpr uint64_t kResearchMaxPerMinute = 60;

// A counter of scope "user" (trimmed), else nothing.
std::optional<UsageRow> read_usage_row(const Json& element);
std::vector<UsageRow> read_usage_rows(const Json& current_usage);

// Under the window lock: the per-minute limit becomes the least positive limit of the 60-second
// rows (at most 60) when there is one; answers the whole seconds left of a pause (at least 1).
std::optional<uint64_t> apply_usage(ResearchWindow& window, MonotonicTime now, const std::vector<UsageRow>& rows);

// With the own token one usage request; with the device token none.
Result<UsageReport> research_usage(Runtime& rt, const Research& research, ResearchCredential credential);

OrderedJson usage_report_json(const UsageReport& report);
// {has_token, token_hint, has_builtin_token}; the hint is "…" and the token's last four
// characters, and the ellipsis alone for a token of four characters or fewer.
OrderedJson research_settings_json(const ResearchSettings& settings);

}  // namespace quorvel
