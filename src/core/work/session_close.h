// Closing a work session: the preview of its bill and the close that writes the billing snapshot,
// the billed lines and "session_closed" in one transaction. Also the session snapshot that the
// corrections keep before and after each change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "core/work/charges.h"
#include "core/work/sessions.h"
#include "core/work/work_types.h"
#include "platform/error.h"
#include "platform/json.h"

namespace quorvel {

inline constexpr size_t kMaxCloseLines = 8;
inline constexpr size_t kSummaryMaxChars = 2000;

struct ClosePreview {
  std::string session_id;
  std::string ends_at;
  int64_t duration_s = 0;
  std::string currency;
  bool orphaned = false;
  std::vector<ChargeOption> options;
  int64_t billed_minutes = 0;
  int64_t increment_minutes = 0;
  bool operator==(const ClosePreview&) const = default;
};

// Writes nothing; `session_closed` for a closed session.
Result<ClosePreview> preview_close(const StoreContext& ctx, std::string_view session_id);

// Closes the session ("user" now for this run's, "recovered" at its last heartbeat otherwise) and
// answers it as read back. Clears `ctx.open_session` after closing this run's session; the caller
// writes it back to the application state.
Result<Session> finish_session(StoreContext& ctx, std::string_view session_id, const std::vector<CloseLine>& lines,
                               const std::optional<std::string>& summary, const std::optional<std::string>& case_id);

// The work type of each line, in order; the first failure stops.
Result<std::vector<RevisionType>> resolve_close_lines(const StoreContext& ctx, const std::vector<CloseLine>& lines);

// More than 2000 characters.
bool summary_too_long(const std::optional<std::string>& summary);

// {amount_cents, billed_minutes, lines, pricing, rate_cents, revision_type_id, revision_type_name_en,
//  revision_type_name_es, summary}
Json session_snapshot_json(const Session& s);

// The lines' names joined by " + ".
std::string joined_names_es(const std::vector<SessionLine>& lines);
std::string joined_names_en(const std::vector<SessionLine>& lines);

OrderedJson close_preview_json(const ClosePreview& p);

}  // namespace quorvel
