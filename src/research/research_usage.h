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
#include "store/record_fields.h"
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

inline constexpr Field<UsageRow> kUsageRowFields[] = {
    field::text<&UsageRow::rate>("rate"),
    field::integer<&UsageRow::used>("used"),
    field::integer<&UsageRow::limit>("limit"),
    field::integer<&UsageRow::remaining>("remaining"),
    field::integer<&UsageRow::window_seconds>("window_seconds"),
    field::opt_text<&UsageRow::reset_at>("reset_at"),
};

struct UsageReport {
  bool own_account = false;
  std::vector<UsageRow> rows;
  std::optional<std::string> membership;
  std::optional<int64_t> paused_for;  // whole seconds
};

inline constexpr Field<UsageReport> kUsageReportFields[] = {
    field::boolean<&UsageReport::own_account>("own_account"),
    field::records<&UsageReport::rows, kUsageRowFields>("rows"),
    field::opt_text<&UsageReport::membership>("membership"),
    field::opt_integer<&UsageReport::paused_for>("paused_for"),
};

// The `research_settings` answer.
struct ResearchSettings {
  bool has_token = false;
  std::optional<std::string> token_hint;
  bool has_builtin_token = false;
};

inline constexpr Field<ResearchSettings> kResearchSettingsFields[] = {
    field::boolean<&ResearchSettings::has_token>("has_token"),
    field::opt_text<&ResearchSettings::token_hint>("token_hint"),
    field::boolean<&ResearchSettings::has_builtin_token>("has_builtin_token"),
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

// The hint is "…" and the token's last four characters, and the ellipsis alone for a token of
// four characters or fewer.
ResearchSettings research_settings_of(const ResearchTokens& tokens);

}  // namespace quorvel
