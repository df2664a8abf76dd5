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

namespace quorvel {

// The 17 session columns in the order every session statement selects them.
inline constexpr std::string_view kSessionColumns =
    "id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, revision_type_id, "
    "revision_type_name_es, revision_type_name_en, pricing, rate_cents, currency, duration_s, billed_minutes, "
    "amount_cents, summary, case_id";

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

struct CurrentSession {
  Session session;
  std::string archive_name;
  bool orphaned = false;
  bool operator==(const CurrentSession&) const = default;
};

// The instant a session ends if closed now: now for this run's session, else its last heartbeat.
struct SessionEnd {
  TimePoint at;
  bool orphaned = false;
};

// Columns 0-16 of a row in `kSessionColumns` order, each of its checked type; `edit_count` 0, no lines.
Result<Session> read_session_row(const Statement& st);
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

// JSON forms with every member written (nulls included), in record order.
OrderedJson session_json(const Session& s);
OrderedJson current_session_json(const CurrentSession& c);

}  // namespace quorvel
