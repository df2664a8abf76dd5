// The export of whole archives into a folder the user picked: for each archive one folder of
// ordinary files (details, photo, session history and, per scope, the notes, the documents as
// PDF, the decrypted attachments and the research pages), with every name made safe and never
// one already in use. What an archive needs is read under the application lock; the rendering,
// decryption and writing run after it is released, and the events are appended under a second
// hold, so other commands and the activity thread never wait for the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/archives/archives.h"
#include "core/export/document_export.h"
#include "core/research/research_items.h"
#include "core/work/notes.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/app_state.h"
#include "store/record_fields.h"

namespace quorvel {

// What was written for one archive.
struct ArchiveExportSummary {
  std::string folder;  // the archive's folder, display form
  int64_t notes = 0;
  int64_t documents = 0;
  int64_t attachments = 0;
  int64_t research = 0;
  bool operator==(const ArchiveExportSummary&) const = default;
};

inline constexpr Field<ArchiveExportSummary> kArchiveExportSummaryFields[] = {
    field::text<&ArchiveExportSummary::folder>("folder"),
    field::integer<&ArchiveExportSummary::notes>("notes"),
    field::integer<&ArchiveExportSummary::documents>("documents"),
    field::integer<&ArchiveExportSummary::attachments>("attachments"),
    field::integer<&ArchiveExportSummary::research>("research"),
};

// A text safe as one file or folder name: \ / : * ? " < > | and control characters become
// spaces, bidirectional controls go, white space runs become single inner spaces, the first
// `limit` characters are kept, trailing dots and spaces go, and an empty or reserved device name
// (CON, PRN, AUX, NUL, COM1-3, LPT1-3, any case) gets a leading "_".
std::string sanitize_file_name(std::string_view text, size_t limit);

// The names of one folder, given out or found there, as `fold_file_name` compares them.
using TakenNames = std::set<std::string>;

// The entries already in `folder` (none when it does not exist); `io` when it cannot be listed.
Result<TakenNames> taken_names_in(const std::filesystem::path& folder);

// folder/name, or with " (2)", " (3)", ... before an extension of at most 8 bytes: the first
// candidate that neither has an entry in the folder (any entry, a dangling link included) nor is
// in `taken` (letter case and Unicode normalisation ignored), which it then joins. The stem is
// cut at a character boundary so that the name with its number and extension takes at most
// kMaxNameBytes. `io` when the folder cannot be looked at.
Result<std::filesystem::path> unique_file_name(const std::filesystem::path& folder, std::string_view name,
                                               TakenNames& taken);

// Writes a whole new file at `path`: under a hidden sibling's name until it is written and
// flushed, then renamed to `path` only when nothing is there (an entry, a link included, is `io`
// and is left alone); the sibling is removed on failure.
Status write_export_file(const std::filesystem::path& path, std::string_view bytes);

// ".png" for at least two bytes starting 89 50, else ".jpg".
std::string_view photo_extension(const std::vector<uint8_t>& photo);

// The details file: name, underline, reference, the details in member-name order, export date.
std::string archive_details_text(const ArchiveWithDetails& archive, std::string_view date, bool english);

// The notes file of a scope from notes listed newest first: oldest first, each as
// "— <updated_at> —", its trimmed body and an empty line.
std::string scope_notes_text(const std::vector<Note>& newest_first);

// The stand-alone page of one research item (the research client's renderer); required.
using ResearchPageRenderer = std::function<std::string(const ResearchItem& item, bool english)>;

struct ArchiveExportHooks {
  ResearchPageRenderer research_page;
  // Called without the lock before each file of the export is written, with its path.
  std::function<void(const std::filesystem::path& file)> before_file;
  // Renders a document as PDF in place of `render_document` when set.
  std::function<Result<std::string>(const DocumentExport& doc)> document_pdf;
};

// One archive into `destination`: reads it under the lock, writes its folder without the lock,
// then under the lock (the store still unlocked, else `locked`) appends the events of what was
// written: `report_exported`, one `document_exported` per document and, when all is written,
// `archive_exported`. A failure stops at that point; what was written stays, with its events.
Result<ArchiveExportSummary> export_archive_to_folder(AppState& state, std::string_view archive_id,
                                                      const std::filesystem::path& destination, std::string_view lang,
                                                      const ArchiveExportHooks& hooks);
// The same with the names already taken in `destination` (by earlier archives of one export).
Result<ArchiveExportSummary> export_archive_to_folder(AppState& state, std::string_view archive_id,
                                                      const std::filesystem::path& destination, std::string_view lang,
                                                      const ArchiveExportHooks& hooks, TakenNames& in_destination);

// The archives one after the other in the order of `ids`; the first failure ends the export and
// is the answer (the archives before it stay written). Holds off locks from start to end (a lock
// asked for meanwhile takes effect after it); `locked` while a lock already waits.
Result<std::vector<ArchiveExportSummary>> run_archive_export(AppState& state, const std::vector<std::string>& ids,
                                                             const std::filesystem::path& destination,
                                                             std::string_view lang, const ArchiveExportHooks& hooks);

}  // namespace quorvel
