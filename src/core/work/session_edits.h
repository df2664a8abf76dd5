// Corrections of closed work sessions: new lines (types, minutes, amounts) and summary, or only new
// amounts; each change keeps its before and after in the append-only `session_revision`.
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

inline constexpr size_t kReasonMaxChars = 500;
inline constexpr int64_t kMaxAmountCents = 10'000'000'000;

struct LineEdit {
  std::string revision_type_id;
  int64_t billed_minutes = 0;
  int64_t amount_cents = 0;
};

struct SessionEdit {
  std::vector<LineEdit> lines;
  std::optional<std::string> summary;
  std::optional<std::string> reason;
};

struct SessionRevision {
  std::string id;
  std::string edited_at;
  Json before;  // null when the stored text does not parse
  Json after;
  std::optional<std::string> reason;
  bool operator==(const SessionRevision&) const = default;
};

// The columns of `session_revision`; the snapshots are read beside them.
inline constexpr Field<SessionRevision> kSessionRevisionFields[] = {
    field::text<&SessionRevision::id>("id", "id"),
    field::text<&SessionRevision::edited_at>("edited_at", "edited_at"),
    field::json<&SessionRevision::before>("before", "", "SessionSnapshot"),
    field::json<&SessionRevision::after>("after", "", "SessionSnapshot"),
    field::opt_text<&SessionRevision::reason>("reason", "reason"),
};

// Both answer the session as the list shows it (unchanged when nothing differs).
Result<Session> amend_session(const StoreContext& ctx, std::string_view session_id, const SessionEdit& edit);
Result<Session> amend_session_amounts(const StoreContext& ctx, std::string_view session_id,
                                      const std::vector<int64_t>& amounts_cents,
                                      const std::optional<std::string>& reason);

// Newest first (edited_at, then id); the session is not looked up.
Result<std::vector<SessionRevision>> list_session_revisions(const StoreContext& ctx, std::string_view session_id);

struct SessionRevisionOf {
  std::string session_id;
  SessionRevision revision;
};
// The corrections of many sessions in one statement (the ids bound as one JSON array), newest
// first as above; none and the store untouched for an empty list. Does not test the lock state.
Result<std::vector<SessionRevisionOf>> list_revisions_of_sessions(const Database& db,
                                                                  const std::vector<std::string>& session_ids);

// As `list_archive_sessions` gives it; `not_found` "session".
Result<Session> load_listed_session(const StoreContext& ctx, std::string_view session_id);
// Also `validation` "only closed sessions can be edited" (open, or closed without lines).
Result<Session> load_closed_session(const StoreContext& ctx, std::string_view session_id);

// A type already on the session keeps its billed names, pricing and rate; another takes the work
// type's (active or not; `not_found` "revision type"). Minutes and amounts as sent.
Result<std::vector<SessionLine>> build_edited_lines(const std::vector<LineEdit>& edits,
                                                    const std::vector<SessionLine>& current,
                                                    const std::vector<RevisionType>& types);

// Compares the snapshots and, when they differ, writes the row, the lines, the revision and
// "session_edited" in one transaction.
Result<Session> apply_session_edit(const StoreContext& ctx, const Session& session, std::vector<SessionLine> lines,
                                   const std::optional<std::string>& summary, const std::optional<std::string>& reason);

}  // namespace quorvel
