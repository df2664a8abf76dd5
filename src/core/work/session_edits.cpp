/*
 * Corrects the lines, amounts and summary of closed sessions and reads back the history of those
 * corrections. Both amend calls load the session through the closed test, check the input and
 * build a complete new set of lines, then hand over to `apply_session_edit`. That derives the
 * session row from the lines, compares snapshots from before and after, and writes row, lines,
 * revision and event in one transaction. The answer is read again after the commit. The two
 * history queries share one row reader, told at which column the revision starts.
 */
#include "core/work/session_edits.h"

#include <algorithm>
#include <set>

#include "core/common/text_rules.h"
#include "core/work/session_close.h"
#include "core/work/session_lines.h"
#include "core/work/session_lists.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// The message spells out its bounds, so it has to change together with `kMaxCloseLines`.
Status check_line_count(size_t n) {
  if (n == 0 || n > kMaxCloseLines) return AppError::validation("choose between 1 and 8 types of work");
  return ok_status();
}

// The columns of `kSessionRevisionFields`, then the snapshots'.
constexpr auto& revision_columns = table_columns<kSessionRevisionFields, "before_json", "after_json">;

// A revision from the row's columns `revision_columns()`, from `first` on.
Result<SessionRevision> read_session_revision_row(const Statement& st, int first) {
  // Parses without throwing and turns unreadable text into null, so one bad snapshot does not fail
  // the whole history.
  auto parsed = [](const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json(nullptr) : j;
  };
  SessionRevision r;
  // `read_fields` gives the column after the last one it read, which is where `revision_columns`
  // puts the snapshots. Id, edited_at and reason take three columns, so a start at 0 finds the
  // snapshots at 3 and 4, a start at 1 at 4 and 5.
  QV_ASSIGN(int col, read_fields(st, kSessionRevisionFields, r, first));
  QV_ASSIGN(std::string before, st.required_text(col));
  r.before = parsed(before);
  QV_ASSIGN(std::string after, st.required_text(col + 1));
  r.after = parsed(after);
  return r;
}

}  // namespace

// Looks up the archive and picks the session out of its full list instead of calling
// `get_session`, which leaves `edit_count` at 0. The price is reading all sessions of that
// archive.
Result<Session> load_listed_session(const StoreContext& ctx, std::string_view session_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT archive_id FROM session WHERE id = ?1"));
  st.bind(1, session_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("session");
  QV_ASSIGN(const std::string archive_id, st.required_text(0));
  QV_ASSIGN(std::vector<Session> listed, list_archive_sessions(ctx, archive_id));
  for (Session& s : listed) {
    if (s.id == session_id) return std::move(s);
  }
  return AppError::not_found("session");
}

// The closed test is made here and `apply_session_edit` does not repeat it, so a caller of that
// function has to load the session this way first.
Result<Session> load_closed_session(const StoreContext& ctx, std::string_view session_id) {
  QV_ASSIGN(Session s, load_listed_session(ctx, session_id));
  if (!s.closed_at || s.lines.empty()) return AppError::validation("only closed sessions can be edited");
  return s;
}

// The result follows the order of `edits`, not of `current`. That order becomes the stored
// positions and decides which line is first, and so which type the session row carries. A type
// sent twice is not noticed here; `amend_session` refuses it beforehand.
Result<std::vector<SessionLine>> build_edited_lines(const std::vector<LineEdit>& edits,
                                                    const std::vector<SessionLine>& current,
                                                    const std::vector<RevisionType>& types) {
  std::vector<SessionLine> out;
  out.reserve(edits.size());
  for (const LineEdit& e : edits) {
    // Zero and the maximum itself are accepted. One edit out of range fails the whole call.
    if (e.billed_minutes < 0 || e.billed_minutes > kMaxBilledMinutes || e.amount_cents < 0 ||
        e.amount_cents > kMaxAmountCents) {
      return AppError::validation("time or amount out of range");
    }
    SessionLine line;
    auto same = std::find_if(current.begin(), current.end(),
                             [&](const SessionLine& l) { return l.revision_type_id == e.revision_type_id; });
    if (same != current.end()) {
      // Copying the billed line protects it from later changes of the work type: a line billed at
      // a rate of 5000 stays at 5000 even if the type now says 6000.
      line = *same;
    } else {
      auto type =
          std::find_if(types.begin(), types.end(), [&](const RevisionType& t) { return t.id == e.revision_type_id; });
      if (type == types.end()) return AppError::not_found("revision type");
      line.revision_type_id = type->id;
      line.revision_type_name_es = type->name_es;
      line.revision_type_name_en = type->name_en;
      line.pricing = type->pricing;
      line.rate_cents = type->rate_cents;
    }
    // The amount is not worked out from minutes and rate. With 60 minutes at an hourly rate of
    // 5000 and 4200 sent, 4200 is stored.
    line.billed_minutes = e.billed_minutes;
    line.amount_cents = e.amount_cents;
    out.push_back(std::move(line));
  }
  return out;
}

// The edit replaces lines and summary as a whole: a type left out of `edit.lines` disappears from
// the session.
Result<Session> amend_session(const StoreContext& ctx, std::string_view session_id, const SessionEdit& edit) {
  QV_ASSIGN(Session s, load_closed_session(ctx, session_id));
  QV_TRY(check_line_count(edit.lines.size()));
  // The views point into `edit.lines`, which outlives the set. Without this test two edits of one
  // type would both copy the same current line and bill it twice.
  std::set<std::string_view> seen;
  for (const LineEdit& l : edit.lines) {
    if (!seen.insert(l.revision_type_id).second) return AppError::validation("a type of work was chosen twice");
  }
  QV_ASSIGN(std::optional<std::string> summary, optional_text_max(edit.summary, kSummaryMaxChars));
  QV_ASSIGN(std::optional<std::string> reason, optional_text_max(edit.reason, kReasonMaxChars));
  // Passing true includes inactive types, so a correction can still use a type no longer offered.
  QV_ASSIGN(std::vector<RevisionType> types, query_revision_types(ctx, true));
  QV_ASSIGN(std::vector<SessionLine> lines, build_edited_lines(edit.lines, s.lines, types));
  return apply_session_edit(ctx, s, std::move(lines), summary, reason);
}

Result<Session> amend_session_amounts(const StoreContext& ctx, std::string_view session_id,
                                      const std::vector<int64_t>& amounts_cents,
                                      const std::optional<std::string>& reason) {
  QV_ASSIGN(Session s, load_closed_session(ctx, session_id));
  // Amounts are matched to lines by index, in position order. For lines of 3000 and 2000, sending
  // 2500 and 2000 changes the first line only, so a shorter or longer list has no clear meaning.
  if (amounts_cents.size() != s.lines.size()) return AppError::validation("one amount per type of work");
  for (int64_t a : amounts_cents) {
    if (a < 0 || a > kMaxAmountCents) return AppError::validation("amount out of range");
  }
  QV_ASSIGN(std::optional<std::string> why, optional_text_max(reason, kReasonMaxChars));
  std::vector<SessionLine> lines = s.lines;
  for (size_t k = 0; k < lines.size(); ++k) lines[k].amount_cents = amounts_cents[k];
  // The summary is passed on unchanged, because `apply_session_edit` overwrites it with whatever
  // it receives.
  return apply_session_edit(ctx, s, std::move(lines), s.summary, why);
}

Result<Session> apply_session_edit(const StoreContext& ctx, const Session& session, std::vector<SessionLine> lines,
                                   const std::optional<std::string>& summary,
                                   const std::optional<std::string>& reason) {
  // `front()` below needs at least one line, and this function can be called without the count
  // test of `amend_session`.
  if (lines.empty()) return AppError::validation("choose between 1 and 8 types of work");
  Session after = session;
  // The row has room for one type, pricing and rate, so these come from the first line, while the
  // names are joined from all lines and the totals are summed.
  const SessionLine& first = lines.front();
  after.revision_type_id = first.revision_type_id;
  after.pricing = std::string(pricing_text(first.pricing));
  after.rate_cents = first.rate_cents;
  after.revision_type_name_es = joined_names_es(lines);
  after.revision_type_name_en = joined_names_en(lines);
  // Lines of 30 and 45 minutes at 2500 and 4000 cents give a row of 75 minutes and 6500 cents.
  // These sums keep the row in agreement with its lines.
  int64_t minutes = 0, amount = 0;
  for (const SessionLine& l : lines) {
    minutes += l.billed_minutes;
    amount += l.amount_cents;
  }
  after.billed_minutes = minutes;
  after.amount_cents = amount;
  after.summary = summary;
  after.lines = std::move(lines);
  const Json before_json = session_snapshot_json(session);
  const Json after_json = session_snapshot_json(after);
  // Leaves before anything is written, so saving the same values again adds no revision and no
  // event. The reason belongs to neither snapshot, so a new reason alone does not count as a
  // change.
  if (before_json == after_json) return session;

  const std::string now = now_text(ctx);
  // The session open in this run while the correction is made, not the one being corrected; it may
  // be absent.
  const std::optional<std::string> editing = ctx.open_session;
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  {
    // A failed step returns early and drops `tx`, which rolls back the steps before it, so the
    // totals cannot be stored without their lines and revision.
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "UPDATE session SET billed_minutes = ?2, revision_type_id = ?3, revision_type_name_es = ?4, revision_type_name_en = ?5,\n"
        "pricing = ?6, rate_cents = ?7, amount_cents = ?8, summary = ?9 WHERE id = ?1",
        session.id, minutes, after.revision_type_id, after.revision_type_name_es, after.revision_type_name_en,
        after.pricing, after.rate_cents, amount, after.summary));
    QV_TRY(replace_session_lines(*db, session.id, after.lines));
    QV_TRY(db->execute(
        "INSERT INTO session_revision (id, session_id, edited_at, editing_session_id, before_json, after_json, reason)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        revision_id, session.id, now, editing, canonical_json(before_json), canonical_json(after_json), reason));
    Json payload = Json::object();
    payload["after"] = after_json;
    payload["before"] = before_json;
    payload["reason"] = json_or_null<Json>(reason);
    QV_TRY(append_event(*db, now,
                        Event{std::string(event_kind::kSessionEdited), session.archive_id, editing, session.id,
                              std::move(payload)}));
    QV_TRY(tx.commit());
  }
  // The list counts the `session_revision` rows, so this answer includes the correction just made,
  // while `after` still holds the old count.
  return load_listed_session(ctx, session.id);
}

Result<std::vector<SessionRevision>> list_session_revisions(const StoreContext& ctx, std::string_view session_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // Version 7 ids are ordered by time, so the second sort key keeps a sensible order among
  // revisions with equal `edited_at`.
  QV_ASSIGN(Statement st,
            db->prepare("SELECT " + revision_columns() +
                        " FROM session_revision WHERE session_id = ?1\nORDER BY edited_at DESC, id DESC"));
  st.bind(1, session_id);
  return collect_rows(st, [](const Statement& row) { return read_session_revision_row(row, 0); });
}

// Rows are ordered by time across all sessions, not grouped by session, so each result carries its
// `session_id` for the caller to sort out.
Result<std::vector<SessionRevisionOf>> list_revisions_of_sessions(const Database& db,
                                                                  const std::vector<std::string>& session_ids) {
  std::vector<SessionRevisionOf> out;
  if (session_ids.empty()) return out;
  std::string ids;
  // Building JSON from text that is not valid UTF-8 can throw; the exception ends here as an error
  // result like the other failures.
  try {
    ids = canonical_json(Json(session_ids));
  } catch (const std::exception& e) {
    return AppError::serialization(e.what());
  }
  QV_ASSIGN(Statement st,
            db.prepare("SELECT session_id, " + revision_columns() +
                       " FROM session_revision\n"
                       "WHERE session_id IN (SELECT value FROM json_each(?1)) ORDER BY edited_at DESC, id DESC"));
  st.bind(1, ids);
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    SessionRevisionOf r;
    QV_ASSIGN(r.session_id, st.required_text(0));
    // Column 0 is the session id, so the revision starts at 1.
    QV_ASSIGN(r.revision, read_session_revision_row(st, 1));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace quorvel
