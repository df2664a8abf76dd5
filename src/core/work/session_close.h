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

inline constexpr Field<ClosePreview> kClosePreviewFields[] = {
    field::text<&ClosePreview::session_id>("session_id"),
    field::text<&ClosePreview::ends_at>("ends_at"),
    field::integer<&ClosePreview::duration_s>("duration_s"),
    field::text<&ClosePreview::currency>("currency"),
    field::boolean<&ClosePreview::orphaned>("orphaned"),
    field::records<&ClosePreview::options, kChargeOptionFields>("options"),
    field::integer<&ClosePreview::billed_minutes>("billed_minutes"),
    field::integer<&ClosePreview::increment_minutes>("increment_minutes"),
};

// What a correction keeps of a session before and after it (stored as canonical JSON).
struct SessionSnapshot {
  std::optional<int64_t> amount_cents;
  std::optional<int64_t> billed_minutes;
  std::vector<SessionLine> lines;
  std::optional<std::string> pricing;
  std::optional<int64_t> rate_cents;
  std::optional<std::string> revision_type_id;
  std::optional<std::string> revision_type_name_en;
  std::optional<std::string> revision_type_name_es;
  std::optional<std::string> summary;
};

inline constexpr Field<SessionSnapshot> kSessionSnapshotFields[] = {
    field::opt_integer<&SessionSnapshot::amount_cents>("amount_cents"),
    field::opt_integer<&SessionSnapshot::billed_minutes>("billed_minutes"),
    field::records<&SessionSnapshot::lines, kSessionLineFields>("lines"),
    field::opt_text<&SessionSnapshot::pricing>("pricing"),
    field::opt_integer<&SessionSnapshot::rate_cents>("rate_cents"),
    field::opt_text<&SessionSnapshot::revision_type_id>("revision_type_id"),
    field::opt_text<&SessionSnapshot::revision_type_name_en>("revision_type_name_en"),
    field::opt_text<&SessionSnapshot::revision_type_name_es>("revision_type_name_es"),
    field::opt_text<&SessionSnapshot::summary>("summary"),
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

// The session's snapshot, members in name order.
Json session_snapshot_json(const Session& s);

// The lines' names joined by " + ".
std::string joined_names_es(const std::vector<SessionLine>& lines);
std::string joined_names_en(const std::vector<SessionLine>& lines);

}  // namespace quorvel
