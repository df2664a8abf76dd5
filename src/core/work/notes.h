// Notes: free texts of an archive, general or in one of its cases, with every text they ever had
// kept in the append-only `note_revision`. Changes need this run's work session on the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/case_records.h"
#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kNoteBodyMaxChars = 100'000;

struct Note {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  std::string body;
  std::string created_at;
  std::string updated_at;
  int64_t revision_count = 0;
  bool operator==(const Note&) const = default;
};

inline constexpr Field<Note> kNoteFields[] = {
    field::text<&Note::id>("id", "n.id"),
    field::text<&Note::archive_id>("archive_id", "n.archive_id"),
    field::opt_text<&Note::case_id>("case_id", "n.case_id"),
    field::text<&Note::body>("body", "n.body"),
    field::text<&Note::created_at>("created_at", "n.created_at"),
    field::text<&Note::updated_at>("updated_at", "n.updated_at"),
    field::integer<&Note::revision_count>("revision_count",
                                          "(SELECT count(*) FROM note_revision WHERE note_id = n.id)"),
};

struct NoteRevision {
  std::string id;
  std::string note_id;
  std::string session_id;
  std::string body;
  std::string created_at;
  bool operator==(const NoteRevision&) const = default;
};

inline constexpr Field<NoteRevision> kNoteRevisionFields[] = {
    field::text<&NoteRevision::id>("id", "id"),
    field::text<&NoteRevision::note_id>("note_id", "note_id"),
    field::text<&NoteRevision::session_id>("session_id", "session_id"),
    field::text<&NoteRevision::body>("body", "body"),
    field::text<&NoteRevision::created_at>("created_at", "created_at"),
};

// The archive's live notes in the scope, most recently changed first (then id descending).
Result<std::vector<Note>> query_notes(const StoreContext& ctx, std::string_view archive_id, const CaseScope& scope);
// The live note; `not_found` "note".
Result<Note> get_note(const StoreContext& ctx, std::string_view note_id);
// The note with its first revision and "note_created".
Result<Note> add_note(const StoreContext& ctx, std::string_view archive_id, const std::optional<std::string>& case_id,
                      std::string_view body);
// A new revision and "note_revised"; nothing written when the trimmed text equals the stored one.
Result<Note> revise_note(const StoreContext& ctx, std::string_view note_id, std::string_view body);
// Soft deletion with "note_deleted"; the revisions stay.
Status remove_note(const StoreContext& ctx, std::string_view note_id);
// Oldest first; the note is not looked up (deleted notes' revisions are listed too).
Result<std::vector<NoteRevision>> list_note_revisions(const StoreContext& ctx, std::string_view note_id);

}  // namespace quorvel
