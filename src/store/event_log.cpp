/*
 * Appends entries to the event_log table, each hashed over the one before it, and later recomputes
 * those hashes to find the first entry that does not fit. append_event continues from the last
 * row's seq and hash; verify_event_chain feeds the stored columns through the same event_hash, so
 * a change to that function's input breaks the check of existing rows. log_event is a front for
 * append_event that supplies the time. No transaction is begun here, so one opened by the caller
 * decides whether an entry commits together with the change it records.
 */
#include "store/event_log.h"

#include <algorithm>

#include "platform/blake3.h"

namespace quorvel {

namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The entry's columns, then its payload text (and the chain walk's hashes).
constexpr auto& entry_columns = table_columns<kEventEntryFields, "payload">;

}  // namespace

const std::array<std::string_view, 43>& event_kinds() {
  namespace k = event_kind;
  // Order matters: is_event_kind searches by bisection, so a new kind goes in at its sorted place.
  // The size must grow with it, and a size too large would leave empty names at the end and break
  // the order.
  static const std::array<std::string_view, 43> kinds = {
      k::kAnnotationCreated,  k::kAnnotationDeleted,  k::kAnnotationRevised,    k::kArchiveCreated,
      k::kArchiveDeleted,     k::kArchiveExported,    k::kArchivePhotoRemoved,  k::kArchivePhotoSet,
      k::kArchiveUpdated,     k::kAttachmentAdded,    k::kAttachmentCopied,     k::kAttachmentDeleted,
      k::kAttachmentExported, k::kAttachmentMoved,    k::kBillingSettingsSaved, k::kCaseCreated,
      k::kCaseDeleted,        k::kCaseStatusChanged,  k::kCaseUpdated,          k::kDocumentCopied,
      k::kDocumentCreated,    k::kDocumentDeleted,    k::kDocumentExported,     k::kDocumentMoved,
      k::kDocumentRevised,    k::kFieldDefaultSaved,  k::kNoteCreated,          k::kNoteDeleted,
      k::kNoteRevised,        k::kReportExported,     k::kResearchCopied,       k::kResearchDeleted,
      k::kResearchMoved,      k::kResearchQuoteAdded, k::kResearchQuoteDeleted, k::kResearchQuoteUpdated,
      k::kResearchSaved,      k::kRevisionTypeSaved,  k::kSessionClosed,        k::kSessionEdited,
      k::kSessionOpened,      k::kTemplateDeleted,    k::kTemplateSaved,
  };
  return kinds;
}

bool is_event_kind(std::string_view kind) {
  const auto& kinds = event_kinds();
  return std::binary_search(kinds.begin(), kinds.end(), kind);
}

std::string event_hash(std::string_view prev_hash, int64_t seq, std::string_view at, std::string_view kind,
                       const std::optional<std::string>& archive_id, const std::optional<std::string>& session_id,
                       const std::optional<std::string>& ref_id, std::string_view payload_text) {
  // A JSON array keeps the field borders in the hash: "ab","c" differs from "a","bc", and an
  // absent id enters as null, not as an empty string.
  Json input =
      Json::array({std::string(prev_hash), seq, std::string(at), std::string(kind), json_or_null<Json>(archive_id),
                   json_or_null<Json>(session_id), json_or_null<Json>(ref_id), std::string(payload_text)});
  return blake3_hex(canonical_json(input));
}

Status append_event(const Database& db, std::string_view at, const Event& event) {
  // Values for an empty table: the first entry gets seq 1 and the zero hash, where
  // verify_event_chain also starts.
  int64_t seq = 1;
  std::string prev_hash(kZeroHash);
  {
    // The inner block destroys this statement before the insert runs.
    QV_ASSIGN(Statement last, db.prepare("SELECT seq, hash FROM event_log ORDER BY seq DESC LIMIT 1"));
    QV_ASSIGN(bool row, last.step());
    if (row) {
      QV_ASSIGN(int64_t last_seq, last.required_int(0));
      QV_ASSIGN(prev_hash, last.required_text(1));
      seq = last_seq + 1;
    }
  }
  const std::string payload = canonical_json(event.payload);
  const std::string hash =
      event_hash(prev_hash, seq, at, event.kind, event.archive_id, event.session_id, event.ref_id, payload);
  return db.execute(kInsertSql, seq, at, event.kind, event.archive_id, event.session_id, event.ref_id, payload,
                    prev_hash, hash);
}

Status log_event(const Database* store, const Clock& clock, std::optional<std::string> archive_id,
                 std::optional<std::string> session_id, std::string_view kind, std::optional<std::string> ref_id,
                 Json payload) {
  if (!store) return AppError::locked();
  Event e{std::string(kind), std::move(archive_id), std::move(session_id), std::move(ref_id), std::move(payload)};
  return append_event(*store, format_rfc3339(clock.now()), e);
}

Result<ChainCheck> verify_event_chain(const Database* store) {
  if (!store) return AppError::locked();
  QV_ASSIGN(Statement st,
            store->prepare("SELECT " + entry_columns() + ", prev_hash, hash FROM event_log ORDER BY seq"));
  std::string expected_prev(kZeroHash);
  int64_t count = 0;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    EventEntry r;
    // read_fields returns the column of the payload text; the two hashes sit right after it, as in
    // the SELECT.
    QV_ASSIGN(int payload_column, read_fields(st, kEventEntryFields, r));
    QV_ASSIGN(std::string payload_text, st.required_text(payload_column));
    QV_ASSIGN(std::string prev_hash, st.required_text(payload_column + 1));
    QV_ASSIGN(std::string hash, st.required_text(payload_column + 2));
    // With seq 3 removed, the row with seq 4 arrives while count is 2; 4 is not 3, so the answer
    // is {false, 2, 4}.
    bool sound = r.seq == count + 1 && prev_hash == expected_prev;
    if (sound) {
      // The stored text is re-serialised; text that is not JSON enters as a JSON string.
      auto parsed = parse_json_strict(payload_text);
      Json payload = parsed.ok() ? std::move(*parsed) : Json(payload_text);
      sound = event_hash(expected_prev, count + 1, r.at, r.kind, r.archive_id, r.session_id, r.ref_id,
                         canonical_json(payload)) == hash;
    }
    if (!sound) return ChainCheck{false, count, r.seq};
    ++count;
    // The hash just confirmed is what the next row must name as its prev_hash.
    expected_prev = std::move(hash);
  }
  // An empty log ends here too, as sound with 0 entries.
  return ChainCheck{true, count, std::nullopt};
}

Result<std::vector<EventEntry>> list_archive_activity(const Database* store, std::string_view archive_id) {
  if (!store) return AppError::locked();
  // `at` is text, and its fixed UTC form sorts by time; seq orders entries of the same second.
  QV_ASSIGN(Statement st, store->prepare("SELECT " + entry_columns() +
                                         " FROM event_log\n"
                                         "WHERE archive_id = ?1 ORDER BY at DESC, seq DESC LIMIT ?2"));
  st.bind(1, archive_id).bind(2, kActivityLimit);
  return collect_rows(st, [](const Statement& row) -> Result<EventEntry> {
    EventEntry e;
    QV_ASSIGN(int payload_column, read_fields(row, kEventEntryFields, e));
    QV_ASSIGN(std::string payload_text, row.required_text(payload_column));
    e.payload = parse_json_or_null(payload_text);
    return e;
  });
}

}  // namespace quorvel
