// Work sessions: the span during which one archive is open, what the practice bills. Opening,
// heartbeats, the open session of this run and orphaned ones (open rows of an earlier run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "core/work/charges.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr std::string_view kCloseReasonUser = "user";
inline constexpr std::string_view kCloseReasonRecovered = "recovered";

struct Session {
  std::string id;
  std::string archive_id;
  std::string opened_at;
  std::string last_heartbeat_at;
  std::optional<std::string> closed_at;
  std::optional<std::string> close_reason;
  std::optional<std::string> revision_type_id;
  std::optional<std::string> revision_type_name_es;
  std::optional<std::string> revision_type_name_en;
  std::optional<std::string> pricing;
  std::optional<int64_t> rate_cents;
  std::optional<std::string> currency;
  std::optional<int64_t> duration_s;
  std::optional<int64_t> billed_minutes;
  std::optional<int64_t> amount_cents;
  std::optional<std::string> summary;
  std::optional<std::string> case_id;
  int64_t edit_count = 0;
  std::vector<SessionLine> lines;
  bool operator==(const Session&) const = default;
};

// The columns of `session s`; the correction count and the lines are filled by the readers.
inline constexpr Field<Session> kSessionFields[] = {
    field::text<&Session::id>("id", "s.id"),
    field::text<&Session::archive_id>("archive_id", "s.archive_id"),
    field::text<&Session::opened_at>("opened_at", "s.opened_at"),
    field::text<&Session::last_heartbeat_at>("last_heartbeat_at", "s.last_heartbeat_at"),
    field::opt_text<&Session::closed_at>("closed_at", "s.closed_at"),
    field::opt_text<&Session::close_reason>("close_reason", "s.close_reason"),
    field::opt_text<&Session::revision_type_id>("revision_type_id", "s.revision_type_id"),
    field::opt_text<&Session::revision_type_name_es>("revision_type_name_es", "s.revision_type_name_es"),
    field::opt_text<&Session::revision_type_name_en>("revision_type_name_en", "s.revision_type_name_en"),
    field::opt_text<&Session::pricing>("pricing", "s.pricing"),
    field::opt_integer<&Session::rate_cents>("rate_cents", "s.rate_cents"),
    field::opt_text<&Session::currency>("currency", "s.currency"),
    field::opt_integer<&Session::duration_s>("duration_s", "s.duration_s"),
    field::opt_integer<&Session::billed_minutes>("billed_minutes", "s.billed_minutes"),
    field::opt_integer<&Session::amount_cents>("amount_cents", "s.amount_cents"),
    field::opt_text<&Session::summary>("summary", "s.summary"),
    field::opt_text<&Session::case_id>("case_id", "s.case_id"),
    field::integer<&Session::edit_count>("edit_count"),
    field::records<&Session::lines, kSessionLineFields>("lines"),
};

struct CurrentSession {
  Session session;
  std::string archive_name;
  bool orphaned = false;
  bool operator==(const CurrentSession&) const = default;
};

inline constexpr Field<CurrentSession> kCurrentSessionFields[] = {
    field::record<&CurrentSession::session, kSessionFields>("session"),
    field::text<&CurrentSession::archive_name>("archive_name"),
    field::boolean<&CurrentSession::orphaned>("orphaned"),
};

// The instant a session ends if closed now: now for this run's session, else its last heartbeat.
struct SessionEnd {
  TimePoint at;
  bool orphaned = false;
};

// The session columns (`select_list(kSessionFields)`, of `session s`) from column `first` on;
// `edit_count` 0, no lines.
Result<Session> read_session_row(const Statement& st, int first = 0);
// Fills each record's lines from one read (an empty list when it has none).
Status load_session_lines(const Database& db, std::vector<Session>& sessions);

// With its lines; `locked`, `not_found` "session", `database`.
Result<Session> get_session(const StoreContext& ctx, std::string_view id);

// RFC 3339 with an offset, as UTC; `validation` "bad timestamp <text>".
Result<TimePoint> parse_timestamp(std::string_view text);
Result<SessionEnd> session_end_time(const StoreContext& ctx, const Session& s);

Status insert_session_row(const Database& db, std::string_view id, std::string_view archive_id, std::string_view at);

// This run's open session first, else the oldest open one; nothing when none is open.
Result<std::optional<CurrentSession>> find_open_session(const StoreContext& ctx);

// Opens (or answers this run's open session on the same archive). Updates `ctx.open_session`:
// set after the commit, cleared when it named a session found closed; the caller writes it back
// to the application state whatever the result.
Result<CurrentSession> start_session(StoreContext& ctx, std::string_view archive_id);

// The heartbeat: moves `last_heartbeat_at` of this run's open session to now; nothing without one.
Status touch_session(const StoreContext& ctx);

}  // namespace quorvel
