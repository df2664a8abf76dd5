/*
 * Opens sessions, records their heartbeats and finds the one still open. `ctx.open_session` ties a
 * row to this run: an open row with another id counts as orphaned. `start_session` is the one
 * function here that changes it; the others only read it. Rows are read without lines, which
 * `load_session_lines` adds in a second step.
 */
#include "core/work/sessions.h"

#include "core/archives/archives.h"
#include "core/work/session_lines.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

Result<Session> read_session_row(const Statement& st, int first) {
  Session s;
  QV_TRY(read_fields(st, kSessionFields, s, first));
  return s;
}

// An id must appear only once in `sessions`: the lines are moved out of the map, so a second
// record with the same id would get an empty list.
Status load_session_lines(const Database& db, std::vector<Session>& sessions) {
  std::vector<std::string> ids;
  ids.reserve(sessions.size());
  for (const Session& s : sessions) ids.push_back(s.id);
  QV_ASSIGN(SessionLinesMap lines, read_session_lines(db, ids));
  for (Session& s : sessions) {
    auto it = lines.find(s.id);
    s.lines = it == lines.end() ? std::vector<SessionLine>{} : std::move(it->second);
  }
  return ok_status();
}

Result<Session> get_session(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kSessionFields>() + " FROM session s WHERE s.id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("session");
  QV_ASSIGN(Session session, read_session_row(st));
  // Wrapped in a list of one so that the loader for many sessions serves here too.
  std::vector<Session> one{std::move(session)};
  QV_TRY(load_session_lines(*db, one));
  return std::move(one.front());
}

Result<TimePoint> parse_timestamp(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return AppError::validation("bad timestamp " + std::string(text));
  return *t;
}

// An orphaned session ends at its last sign of life, not at the time it is dealt with: with a last
// heartbeat at 10:40 and recovery at 14:00, it ends at 10:40.
Result<SessionEnd> session_end_time(const StoreContext& ctx, const Session& s) {
  if (ctx.open_session && *ctx.open_session == s.id) {
    return SessionEnd{ctx.clock ? ctx.clock->now() : std::chrono::system_clock::now(), false};
  }
  QV_ASSIGN(TimePoint at, parse_timestamp(s.last_heartbeat_at));
  return SessionEnd{at, true};
}

// The opening time also serves as first heartbeat, so a session orphaned before any later one ends
// with zero length.
Status insert_session_row(const Database& db, std::string_view id, std::string_view archive_id, std::string_view at) {
  return db.execute("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)", id,
                    archive_id, at);
}

Result<std::optional<CurrentSession>> find_open_session(const StoreContext& ctx) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The comparison yields 1 for this run's session and 0 for others, so descending order puts it
  // first; `opened_at` decides among the rest. The session comes back without its lines.
  QV_ASSIGN(Statement st, db->prepare("SELECT (SELECT display_name FROM archive WHERE id = s.archive_id), " +
                                      table_columns<kSessionFields>() +
                                      "\nFROM session s WHERE s.closed_at IS NULL\n"
                                      "ORDER BY (s.id = ?1) DESC, s.opened_at ASC LIMIT 1"));
  st.bind(1, ctx.open_session.value_or(""));
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<CurrentSession>();
  QV_ASSIGN(std::string display_name, st.required_text(0));
  QV_ASSIGN(Session session, read_session_row(st, 1));
  CurrentSession c{std::move(session), std::move(display_name), false};
  c.orphaned = !ctx.open_session || *ctx.open_session != c.session.id;
  return std::optional<CurrentSession>(std::move(c));
}

// The archive is read first, so an unknown one fails before any state changes. Asking again for
// the archive already open answers the same session and writes nothing.
Result<CurrentSession> start_session(StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(Archive archive, get_archive_row(ctx, archive_id));
  if (ctx.open_session) {
    QV_ASSIGN(Session held, get_session(ctx, *ctx.open_session));
    if (!held.closed_at) {
      if (held.archive_id != archive_id) return AppError::session_already_open();
      return CurrentSession{std::move(held), archive.display_name, false};
    }
    // The held session was closed meanwhile, so it is forgotten and the call goes on as if none
    // were held.
    ctx.open_session.reset();
  }
  // A row still open at this point is not held by this run. Refusing to go on keeps a second open
  // session from being created beside it.
  QV_ASSIGN(std::optional<CurrentSession> open, find_open_session(ctx));
  if (open) return AppError::orphan_session_pending();
  const std::string now = now_text(ctx);
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_session_row(*db, id, archive_id, now));
    QV_TRY(append_event(*db, now,
                        Event{std::string(event_kind::kSessionOpened), std::string(archive_id), id, std::nullopt,
                              Json::object()}));
    QV_TRY(tx.commit());
  }
  // Set only now, since a rollback would otherwise leave the context naming a session that has no
  // row.
  ctx.open_session = id;
  QV_ASSIGN(Session s, get_session(ctx, id));
  return CurrentSession{std::move(s), archive.display_name, false};
}

// The `closed_at` condition keeps a late heartbeat from altering a closed session; matching no row
// still counts as success.
Status touch_session(const StoreContext& ctx) {
  if (!ctx.open_session) return ok_status();
  QV_ASSIGN(const Database* db, require_store(ctx));
  return db->execute("UPDATE session SET last_heartbeat_at = ?2 WHERE id = ?1 AND closed_at IS NULL", *ctx.open_session,
                     now_text(ctx));
}
}  // namespace quorvel
