// The work-session commands and the session corrections. The id of the session this run opened
// is written back to the inner state after the operations that set or clear it.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/member_reader.h"
#include "commands/session_commands.h"
#include "core/work/session_close.h"
#include "core/work/session_lists.h"
#include "core/work/sessions.h"
#include "command_args/sessions.h"

namespace quorvel {

namespace {

// Works on a named context rather than a temporary, because `start_session` may change its
// `open_session` and the new value has to be copied back afterwards.
Result<OrderedJson> open_archive(AppInner& s, std::string id) {
  StoreContext ctx = store_context(s);
  auto opened = start_session(ctx, id);
  // Must come before `QV_ASSIGN`, which returns on failure. Placed after it, a change made by a
  // start that then failed would be lost and the inner state would keep the old id.
  s.open_session = ctx.open_session;
  QV_ASSIGN(CurrentSession c, std::move(opened));
  return record_json(c, kCurrentSessionFields);
}

// Having no open session is a normal answer, JSON null, and not an error.
Result<OrderedJson> current_session(AppInner& s) {
  QV_ASSIGN(std::optional<CurrentSession> c, find_open_session(store_context(s)));
  return c ? record_json(*c, kCurrentSessionFields) : OrderedJson(nullptr);
}

// Takes no session id: the session to touch is found through the context alone.
Status heartbeat(AppInner& s) { return touch_session(store_context(s)); }

Result<OrderedJson> close_preview(AppInner& s, std::string session_id) {
  QV_ASSIGN(ClosePreview p, preview_close(store_context(s), session_id));
  return record_json(p, kClosePreviewFields);
}

// The counterpart of `open_archive`, with the same named context, since closing may clear the id
// of the open session.
Result<OrderedJson> close_session(AppInner& s, std::string session_id, std::vector<CloseLine> lines,
                                  std::optional<std::string> summary, std::optional<std::string> case_id) {
  StoreContext ctx = store_context(s);
  auto closed = finish_session(ctx, session_id, lines, summary, case_id);
  // Copied back before the result is looked at, for the same reason as in `open_archive`: the
  // early return on failure would skip it.
  s.open_session = ctx.open_session;
  QV_ASSIGN(Session session, std::move(closed));
  return record_json(session, kSessionFields);
}

Result<OrderedJson> list_sessions(AppInner& s, std::string archive_id) {
  QV_ASSIGN(auto rows, list_archive_sessions(store_context(s), archive_id));
  return records_json(rows, kSessionFields);
}

// The context is a temporary here, so a change to its `open_session` would be dropped. That fits a
// correction, which is not among the operations that write the id back.
Result<OrderedJson> edit_session(AppInner& s, std::string session_id, SessionEdit edit) {
  QV_ASSIGN(Session session, amend_session(store_context(s), session_id, edit));
  return record_json(session, kSessionFields);
}

// The amounts are bare integers with no revision type beside them, so their order is all that can
// tie them to lines. `edit_session` takes full lines instead.
Result<OrderedJson> set_session_amounts(AppInner& s, std::string session_id, std::vector<int64_t> amounts,
                                        std::optional<std::string> reason) {
  QV_ASSIGN(Session session, amend_session_amounts(store_context(s), session_id, amounts, reason));
  return record_json(session, kSessionFields);
}

Result<OrderedJson> session_revisions(AppInner& s, std::string session_id) {
  QV_ASSIGN(auto rows, list_session_revisions(store_context(s), session_id));
  return records_json(rows, kSessionRevisionFields);
}

// A line of a correction must state both figures: {"revision_type_id": "a", "billed_minutes": 30}
// is refused for want of `amount_cents`, though `read_close_line` would accept it.
ArgRead<LineEdit> read_line_edit(const Json& o) {
  // List elements may be of any JSON type, so the type is checked before the reader looks for
  // members.
  if (!o.is_object()) return ArgRead<LineEdit>::fail(invalid_type(o, "a map"));
  MemberReader r(o);
  LineEdit l;
  r.required("revision_type_id", text("revision_type_id"), l.revision_type_id);
  r.required("billed_minutes", integer("billed_minutes"), l.billed_minutes);
  r.required("amount_cents", integer("amount_cents"), l.amount_cents);
  // The reads above go unchecked because the reader remembers a failure; `finish` turns it, or the
  // filled record, into the answer.
  return finish(r, std::move(l));
}

}  // namespace

ArgRead<CloseLine> read_close_line(const Json& o) {
  if (!o.is_object()) return ArgRead<CloseLine>::fail(invalid_type(o, "a map"));
  MemberReader r(o);
  CloseLine l;
  r.required("revision_type_id", text("revision_type_id"), l.revision_type_id);
  // The one member that may be left out, and the only figure a closing line carries; amounts are
  // not read here.
  r.optional("billed_minutes", integer("billed_minutes"), l.billed_minutes);
  return finish(r, std::move(l));
}

ArgRead<SessionEdit> read_session_edit(const Json& o) {
  MemberReader r(o);
  SessionEdit e;
  // Each element goes through `read_line_edit`, so one bad line refuses the whole edit.
  r.required("lines", list_of("lines", record<LineEdit>("lines", read_line_edit)), e.lines);
  r.optional_text("summary", e.summary);
  r.optional_text("reason", e.reason);
  return finish(r, std::move(e));
}

// `read_close_line` and `read_session_edit` are not registered, as they read arguments and are not
// commands.
void register_session_commands(CommandRegistry& registry) {
  registry.add(cmd::open_archive, open_archive);
  registry.add(cmd::current_session, current_session);
  registry.add(cmd::heartbeat, heartbeat);
  registry.add(cmd::close_preview, close_preview);
  registry.add(cmd::close_session, close_session);
  registry.add(cmd::list_sessions, list_sessions);
  registry.add(cmd::edit_session, edit_session);
  registry.add(cmd::set_session_amounts, set_session_amounts);
  registry.add(cmd::session_revisions, session_revisions);
}

}  // namespace quorvel
