/*
 * Previews and performs the close of a work session. Both take the end instant, the duration and
 * the billing settings in the same way, but each computes them at its own call, so a bill can
 * differ from an earlier preview. The close checks its input before writing, splits the minutes
 * over the chosen types, and writes the session row, its lines and the event in one transaction.
 * Only after the commit does it clear the open session in the context. The snapshot for
 * corrections is built separately from a session already read.
 */
#include "core/work/session_close.h"

#include <set>

#include "core/cases/case_records.h"
#include "core/common/text_rules.h"
#include "core/work/billing.h"
#include "core/work/session_lines.h"
#include "platform/text.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

int64_t whole_seconds(TimePoint from, TimePoint to) {
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  // An end before the start, as after a clock change, counts as 0. Fractions are cut off: 59.9
  // seconds are 59.
  return s < 0 ? 0 : s;
}

// The end instant, the reason and the whole seconds of a session closed now.
struct Span {
  SessionEnd end;
  int64_t seconds = 0;
};

// Fails when the stored opening stamp does not parse, so neither a preview nor a close goes on
// without a duration.
Result<Span> span_of(const StoreContext& ctx, const Session& s) {
  QV_ASSIGN(SessionEnd end, session_end_time(ctx, s));
  QV_ASSIGN(TimePoint opened, parse_timestamp(s.opened_at));
  return Span{end, whole_seconds(opened, end.at)};
}

std::string join(const std::vector<SessionLine>& lines, bool spanish) {
  std::string out;
  for (const SessionLine& l : lines) {
    if (!out.empty()) out += " + ";
    out += spanish ? l.revision_type_name_es : l.revision_type_name_en;
  }
  return out;
}

}  // namespace

std::string joined_names_es(const std::vector<SessionLine>& lines) { return join(lines, true); }
std::string joined_names_en(const std::vector<SessionLine>& lines) { return join(lines, false); }

bool summary_too_long(const std::optional<std::string>& summary) {
  // An absent summary is not too long. The limit counts characters, not bytes, so accented letters
  // cost no more than plain ones.
  return summary && utf8_length(*summary) > kSummaryMaxChars;
}

Result<std::vector<RevisionType>> resolve_close_lines(const StoreContext& ctx, const std::vector<CloseLine>& lines) {
  std::vector<RevisionType> types;
  types.reserve(lines.size());
  for (const CloseLine& l : lines) {
    QV_ASSIGN(RevisionType t, get_revision_type(ctx, l.revision_type_id));
    // Result `k` belongs to line `k`; `split_billed_minutes` pairs the two lists by position.
    types.push_back(std::move(t));
  }
  return types;
}

Result<ClosePreview> preview_close(const StoreContext& ctx, std::string_view session_id) {
  QV_ASSIGN(Session s, get_session(ctx, session_id));
  if (s.closed_at) return AppError::session_closed();
  QV_ASSIGN(Span span, span_of(ctx, s));
  QV_ASSIGN(BillingSettings settings, read_billing_settings(ctx));
  QV_ASSIGN(std::vector<RevisionType> types, query_revision_types(ctx, false));
  ClosePreview p;
  p.session_id = s.id;
  p.ends_at = format_rfc3339(span.end.at);
  p.duration_s = span.seconds;
  p.currency = settings.currency;
  p.orphaned = span.end.orphaned;
  // Each option is priced as if it were the only type chosen.
  p.options = price_options(types, span.seconds, settings.increment_minutes);
  // The hourly-rounded total that several lines would share. It can differ from a flat option's
  // minutes: 1500 seconds at increment 6 give 30 here and 25 there.
  p.billed_minutes = rounded_billed_minutes(span.seconds, settings.increment_minutes);
  p.increment_minutes = settings.increment_minutes;
  return p;
}

Result<Session> finish_session(StoreContext& ctx, std::string_view session_id, const std::vector<CloseLine>& lines,
                               const std::optional<std::string>& summary, const std::optional<std::string>& case_id) {
  QV_ASSIGN(Session s, get_session(ctx, session_id));
  if (s.closed_at) return AppError::session_closed();
  QV_TRY(require_case_in_archive(ctx, s.archive_id, case_id));
  // At least one line is also what makes `billed.front()` below valid.
  if (lines.empty() || lines.size() > kMaxCloseLines) {
    return AppError::validation("choose between 1 and 8 types of work");
  }
  // The set holds views into the ids of `lines`, which outlives it, so no text is copied.
  std::set<std::string_view> seen;
  for (const CloseLine& l : lines) {
    if (!seen.insert(l.revision_type_id).second) return AppError::validation("a type of work was chosen twice");
  }
  QV_ASSIGN(std::vector<RevisionType> types, resolve_close_lines(ctx, lines));
  // Runs after all types are resolved, so an id that cannot be resolved is reported before an
  // inactive type.
  for (const RevisionType& t : types) {
    if (!t.active) return AppError::validation("revision type is inactive");
  }
  std::optional<std::string> text = optional_text(summary);
  // Measures the text that `optional_text` returned, the same one that is stored.
  if (summary_too_long(text)) return AppError::validation("summary is too long");
  QV_ASSIGN(Span span, span_of(ctx, s));
  QV_ASSIGN(BillingSettings settings, read_billing_settings(ctx));
  QV_ASSIGN(std::vector<SessionLine> billed,
            split_billed_minutes(types, lines, span.seconds, settings.increment_minutes));
  // The session row carries the sums over its lines. Amounts are added after each line was
  // rounded, so the total equals the sum of the lines shown.
  int64_t minutes = 0, amount = 0;
  for (const SessionLine& l : billed) {
    minutes += l.billed_minutes;
    amount += l.amount_cents;
  }
  // Stamps the event with the time of writing. `closed_at` is the session's end instant, which for
  // a recovered session lies at its last heartbeat.
  const std::string now = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  const std::string closed_at = format_rfc3339(span.end.at);
  const std::string_view reason = span.end.orphaned ? kCloseReasonRecovered : kCloseReasonUser;
  // The session row has room for one type id, pricing and rate, so the first line supplies them;
  // the names are joined from all lines, and the line rows keep the details.
  const SessionLine& first = billed.front();
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "UPDATE session SET closed_at = ?2, close_reason = ?3, revision_type_id = ?4, revision_type_name_es = ?5,\n"
        "revision_type_name_en = ?6, pricing = ?7, rate_cents = ?8, currency = ?9, duration_s = ?10,\n"
        "billed_minutes = ?11, amount_cents = ?12, summary = ?13, case_id = ?14\n"
        "WHERE id = ?1 AND closed_at IS NULL",
        s.id, closed_at, reason, first.revision_type_id, joined_names_es(billed), joined_names_en(billed),
        pricing_text(first.pricing), first.rate_cents, settings.currency, span.seconds, minutes, amount, text,
        case_id));
    // Inside the same transaction, so the stored lines and the totals in the session row change
    // together.
    QV_TRY(replace_session_lines(*db, s.id, billed));
    Json payload = Json::object();
    payload["amount_cents"] = amount;
    payload["billed_minutes"] = minutes;
    payload["case_id"] = json_or_null<Json>(case_id);
    payload["closed_at"] = closed_at;
    payload["currency"] = settings.currency;
    payload["duration_s"] = span.seconds;
    payload["lines"] = session_lines_json(billed);
    payload["pricing"] = pricing_json(first.pricing);
    payload["rate_cents"] = first.rate_cents;
    payload["reason"] = std::string(reason);
    QV_TRY(append_event(*db, now,
                        Event{std::string(event_kind::kSessionClosed), s.archive_id, s.id, first.revision_type_id,
                              std::move(payload)}));
    QV_TRY(tx.commit());
  }
  // Reached only after the commit: a failed close leaves the session open in the context. An
  // orphaned session is not this run's, so the context stays as it is.
  if (!span.end.orphaned) ctx.open_session.reset();
  return get_session(ctx, s.id);
}

Json session_snapshot_json(const Session& s) {
  // The values are matched by position and must follow the member order of `SessionSnapshot`. The
  // two names have the same type, so swapping them would still compile.
  const SessionSnapshot snapshot{
      s.amount_cents,          s.billed_minutes,        s.lines,  s.pricing, s.rate_cents, s.revision_type_id,
      s.revision_type_name_en, s.revision_type_name_es, s.summary};
  return Json(record_json(snapshot, kSessionSnapshotFields));
}

}  // namespace quorvel
