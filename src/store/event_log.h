// The event log: the database's append-only, hash-chained record of the user's changes and
// exports. Each entry's hash covers the previous entry's hash, so an altered, inserted or removed
// entry is found by walking the chain from seq 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/time.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

// The event kinds, one per kind of change.
namespace event_kind {
inline constexpr std::string_view kAnnotationCreated = "annotation_created";
inline constexpr std::string_view kAnnotationDeleted = "annotation_deleted";
inline constexpr std::string_view kAnnotationRevised = "annotation_revised";
inline constexpr std::string_view kArchiveCreated = "archive_created";
inline constexpr std::string_view kArchiveDeleted = "archive_deleted";
inline constexpr std::string_view kArchiveExported = "archive_exported";
inline constexpr std::string_view kArchivePhotoRemoved = "archive_photo_removed";
inline constexpr std::string_view kArchivePhotoSet = "archive_photo_set";
inline constexpr std::string_view kArchiveUpdated = "archive_updated";
inline constexpr std::string_view kAttachmentAdded = "attachment_added";
inline constexpr std::string_view kAttachmentCopied = "attachment_copied";
inline constexpr std::string_view kAttachmentDeleted = "attachment_deleted";
inline constexpr std::string_view kAttachmentExported = "attachment_exported";
inline constexpr std::string_view kAttachmentMoved = "attachment_moved";
inline constexpr std::string_view kBillingSettingsSaved = "billing_settings_saved";
inline constexpr std::string_view kCaseCreated = "case_created";
inline constexpr std::string_view kCaseDeleted = "case_deleted";
inline constexpr std::string_view kCaseStatusChanged = "case_status_changed";
inline constexpr std::string_view kCaseUpdated = "case_updated";
inline constexpr std::string_view kDocumentCopied = "document_copied";
inline constexpr std::string_view kDocumentCreated = "document_created";
inline constexpr std::string_view kDocumentDeleted = "document_deleted";
inline constexpr std::string_view kDocumentExported = "document_exported";
inline constexpr std::string_view kDocumentMoved = "document_moved";
inline constexpr std::string_view kDocumentRevised = "document_revised";
inline constexpr std::string_view kFieldDefaultSaved = "field_default_saved";
inline constexpr std::string_view kNoteCreated = "note_created";
inline constexpr std::string_view kNoteDeleted = "note_deleted";
inline constexpr std::string_view kNoteRevised = "note_revised";
inline constexpr std::string_view kReportExported = "report_exported";
inline constexpr std::string_view kResearchCopied = "research_copied";
inline constexpr std::string_view kResearchDeleted = "research_deleted";
inline constexpr std::string_view kResearchMoved = "research_moved";
inline constexpr std::string_view kResearchQuoteAdded = "research_quote_added";
inline constexpr std::string_view kResearchQuoteDeleted = "research_quote_deleted";
inline constexpr std::string_view kResearchQuoteUpdated = "research_quote_updated";
inline constexpr std::string_view kResearchSaved = "research_saved";
inline constexpr std::string_view kRevisionTypeSaved = "revision_type_saved";
inline constexpr std::string_view kSessionClosed = "session_closed";
inline constexpr std::string_view kSessionEdited = "session_edited";
inline constexpr std::string_view kSessionOpened = "session_opened";
inline constexpr std::string_view kTemplateDeleted = "template_deleted";
inline constexpr std::string_view kTemplateSaved = "template_saved";
}  // namespace event_kind

// All 43 kinds in byte order.
const std::array<std::string_view, 43>& event_kinds();
bool is_event_kind(std::string_view kind);

// The input of an append. The payload is an object (often empty); its members are stored in
// byte order of their names whatever order they were built in.
struct Event {
  std::string kind;
  std::optional<std::string> archive_id;
  std::optional<std::string> session_id;
  std::optional<std::string> ref_id;
  Json payload = Json::object();
};

// An entry as the activity list returns it (without its hashes).
struct EventEntry {
  int64_t seq = 0;
  std::string at;
  std::string kind;
  std::optional<std::string> archive_id;
  std::optional<std::string> session_id;
  std::optional<std::string> ref_id;
  Json payload;  // null when the stored text is not JSON
};

// The payload column follows the table's columns (its text is read apart: not JSON reads as null).
inline constexpr Field<EventEntry> kEventEntryFields[] = {
    field::integer<&EventEntry::seq>("seq", "seq"),
    field::text<&EventEntry::at>("at", "at"),
    field::text<&EventEntry::kind>("kind", "kind"),
    field::opt_text<&EventEntry::archive_id>("archive_id", "archive_id"),
    field::opt_text<&EventEntry::session_id>("session_id", "session_id"),
    field::opt_text<&EventEntry::ref_id>("ref_id", "ref_id"),
    field::json<&EventEntry::payload>("payload", "", "unknown"),
};

struct ChainCheck {
  bool ok = true;
  int64_t entries = 0;  // sound entries before the first unsound one
  std::optional<int64_t> first_invalid_seq;
  bool operator==(const ChainCheck&) const = default;
};

inline constexpr Field<ChainCheck> kChainCheckFields[] = {
    field::boolean<&ChainCheck::ok>("ok"),
    field::integer<&ChainCheck::entries>("entries"),
    field::opt_integer<&ChainCheck::first_invalid_seq>("first_invalid_seq"),
};

inline constexpr std::string_view kZeroHash = "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr int64_t kActivityLimit = 200;

// BLAKE3 hex of the compact JSON array [prev_hash, seq, at, kind, archive_id|null, session_id|null,
// ref_id|null, payload_text]; the payload enters as a string holding its compact text.
std::string event_hash(std::string_view prev_hash, int64_t seq, std::string_view at, std::string_view kind,
                       const std::optional<std::string>& archive_id, const std::optional<std::string>& session_id,
                       const std::optional<std::string>& ref_id, std::string_view payload_text);

// Appends one entry on `db` (inside the caller's transaction when one is open). `at` is RFC 3339
// UTC with whole seconds and "Z". Failures are `database`.
Status append_event(const Database& db, std::string_view at, const Event& event);

// The append for operations without a time of their own: `store` is the unlocked store's
// connection (null while locked: `locked`); the time comes from `clock`. Begins no transaction.
Status log_event(const Database* store, const Clock& clock, std::optional<std::string> archive_id,
                 std::optional<std::string> session_id, std::string_view kind, std::optional<std::string> ref_id,
                 Json payload);

// Walks the whole chain in seq order; a broken chain is an answer, not an error.
Result<ChainCheck> verify_event_chain(const Database* store);

// The archive's newest entries (at most 200), by time then seq, both descending.
Result<std::vector<EventEntry>> list_archive_activity(const Database* store, std::string_view archive_id);

}  // namespace quorvel
