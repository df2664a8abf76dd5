/*
 * Lists, creates, updates and deletes the cases of an archive. The list is a plain read, while
 * each change hands change_archive a lambda that writes the row and returns the event to log, so
 * row and event share one transaction. Update and delete load the live case first, because its
 * archive id is what the session check needs. Create and update read the case again after the
 * commit, so the caller gets the row as stored.
 */
#include "core/cases/cases.h"

#include "core/common/store_steps.h"
#include "core/common/text_rules.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// The date is the first ten characters of the time text: "2024-03-05T10:00:00Z" gives
// "2024-03-05", a UTC day and not the user's local one.
std::string today_of(std::string_view now) { return std::string(now.substr(0, 10)); }

}  // namespace

// Limits count characters, not bytes, and the reference has none. A blank reference or description
// becomes absent, which lets modify_case see a blank field and an absent one as equal.
Result<CaseInput> validate_case_input(const CaseInput& input) {
  std::string_view title = trim_unicode(input.title);
  if (title.empty()) return AppError::validation("title is required");
  if (utf8_length(title) > kCaseTitleMaxChars) return AppError::validation("text is too long");
  if (input.description && utf8_length(*input.description) > kCaseDescriptionMaxChars)
    return AppError::validation("text is too long");
  return CaseInput{std::string(title), optional_text(input.reference), optional_text(input.description), input.status};
}

std::optional<std::string> next_closed_on(CaseStatus stored_status, const std::optional<std::string>& stored,
                                          CaseStatus new_status, std::string_view today) {
  if (new_status != CaseStatus::closed) return std::nullopt;
  // Editing a closed case a week later keeps its date. Reopening clears it, so closing the case
  // again takes the new day.
  if (stored_status == CaseStatus::closed) return stored;
  return std::string(today);
}

Result<std::vector<LegalCase>> query_cases(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The field table's expressions name the alias c, so the table must carry that alias here. The
  // same field table drives read_record, which keeps columns and members in step.
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kLegalCaseFields>() +
                                      " FROM legal_case c WHERE c.archive_id = ?1 AND c.deleted_at IS NULL "
                                      "ORDER BY c.number"));
  st.bind(1, archive_id);
  return collect_rows(st, [](const Statement& row) { return read_record(row, kLegalCaseFields); });
}

Result<LegalCase> add_case(const StoreContext& ctx, std::string_view archive_id, const CaseInput& input) {
  // Made outside the lambda because get_case needs the id after the commit.
  QV_ASSIGN(std::string case_id, new_uuid_v7());
  QV_TRY(change_archive(ctx, archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    // Validated inside the change, so a missing session is reported before a bad title.
    QV_ASSIGN(CaseInput in, validate_case_input(input));
    const std::string opened_on = today_of(c.at);
    // With numbers 1, 2 and a deleted 3 the next is 4; an archive without cases gives 0 + 1 = 1.
    QV_ASSIGN(Statement next,
              c.db.prepare("SELECT coalesce(max(number), 0) + 1 FROM legal_case WHERE archive_id = ?1"));
    next.bind(1, archive_id);
    QV_ASSIGN(bool row, next.step());
    if (!row) return AppError::database("no case number");
    QV_ASSIGN(const int64_t number, next.required_int(0));
    // A case may be created already closed; it then opens and closes on the same day.
    const std::optional<std::string> closed_on = in.status == CaseStatus::closed ? std::optional<std::string>(opened_on)
                                                                                 : std::nullopt;
    QV_TRY(c.db.execute(
        "INSERT INTO legal_case (id, archive_id, number, title, reference, description, status, opened_on, closed_on, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)",
        case_id, archive_id, number, in.title, in.reference, in.description, case_status_text(in.status), opened_on,
        closed_on, c.at));
    Json payload = Json::object();
    payload["number"] = number;
    payload["status"] = case_status_text(in.status);
    return ChangeEvent{event_kind::kCaseCreated, case_id, std::move(payload)};
  }));
  return get_case(ctx, case_id);
}

Result<LegalCase> modify_case(const StoreContext& ctx, std::string_view case_id, const CaseInput& input) {
  QV_ASSIGN(LegalCase stored, get_case(ctx, case_id));
  // change_archive checks the session too, but unchanged input returns before reaching it. Without
  // this call such an update would succeed with no session.
  QV_TRY(require_open_session(ctx, stored.archive_id));
  QV_ASSIGN(CaseInput in, validate_case_input(input));
  const std::string at = now_text(ctx);
  const std::optional<std::string> closed_on = next_closed_on(stored.status, stored.closed_on, in.status, today_of(at));
  // Nothing changed: nothing is written, logged or sent.
  if (in.title == stored.title && in.reference == stored.reference && in.description == stored.description &&
      in.status == stored.status && closed_on == stored.closed_on)
    return stored;
  QV_TRY(change_archive(ctx, stored.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_TRY(
        c.db.execute("UPDATE legal_case SET title = ?2, reference = ?3, description = ?4, status = ?5, closed_on = ?6, "
                     "updated_at = ?7 WHERE id = ?1",
                     case_id, in.title, in.reference, in.description, case_status_text(in.status), closed_on, c.at));
    // One event covers the whole update: a status change replaces the kind and adds both statuses,
    // even when texts changed as well.
    ChangeEvent e{event_kind::kCaseUpdated, stored.id};
    if (in.status != stored.status) {
      e.kind = event_kind::kCaseStatusChanged;
      e.payload["from"] = case_status_text(stored.status);
      e.payload["to"] = case_status_text(in.status);
    }
    return e;
  }));
  return get_case(ctx, case_id);
}

Status remove_case(const StoreContext& ctx, std::string_view case_id) {
  QV_ASSIGN(LegalCase stored, get_case(ctx, case_id));
  return change_archive(ctx, stored.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    if (stored.note_count + stored.document_count >= 1) return AppError::validation("case is not empty");
    // The row stays in the table, which keeps its number taken when add_case looks for the highest
    // one.
    QV_TRY(c.db.execute("UPDATE legal_case SET deleted_at = ?2 WHERE id = ?1", stored.id, c.at));
    Json payload = Json::object();
    payload["number"] = stored.number;
    return ChangeEvent{event_kind::kCaseDeleted, stored.id, std::move(payload)};
  });
}

}  // namespace quorvel
