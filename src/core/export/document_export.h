// Document export: a drafted document as a PDF (typeset) or DOCX file, with the firm's name and
// the lawyer's identification on every page, and the `document_exported` entry of the event log.
//
// The work comes in three steps so that a caller may render without holding the application lock:
// `load_document_export` reads the store (under the lock), `render_document` only computes, and
// `log_document_exported` writes the event (under the lock). `export_document_file` runs all three
// and writes the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "core/documents/block_model.h"
#include "platform/error.h"
#include "platform/json.h"

namespace quorvel {

enum class ExportFormat { pdf, docx };

// "pdf" or "docx": the format's name and file extension.
std::string_view export_format_extension(ExportFormat format);

// The decoration of every page.
struct DocumentMeta {
  std::string title;
  std::string lang;                   // "en" or "es"
  std::optional<std::string> header;  // the firm's name
  std::optional<std::string> footer;  // "<name> · <bar label> <number> · <e-mail>"
  std::string page_label;             // "Page" / "Página"
  bool operator==(const DocumentMeta&) const = default;
};

// Everything a render needs, read from the store; holds no reference into it.
struct DocumentExport {
  std::string document_id;
  std::string archive_id;
  DocumentMeta meta;
  std::vector<Block> blocks;
  int64_t missing_fields = 0;  // distinct keys of unfilled fields
};

// The live document, its body as blocks and the practice profile; English only for exactly "en".
// `locked`, `not_found` "document", the body's `validation`, the profile's errors.
Result<DocumentExport> load_document_export(const StoreContext& ctx, std::string_view document_id,
                                            std::string_view lang);

// The file's bytes; touches no store and may run on any thread. `export` when it cannot be made.
Result<std::string> render_document(const DocumentExport& doc, ExportFormat format);

// Appends `document_exported` {format, missing_fields} for the document's archive and this run's
// open session, at the clock's time. `locked`, `database`.
Status log_document_exported(const StoreContext& ctx, const DocumentExport& doc, ExportFormat format);

// The block and the data file of the document template, members in byte order.
Json serialize_block(const Block& block);
Json document_data(const DocumentExport& doc);

// The path with the format's extension: kept when its last component already ends in it (ASCII
// case ignored); otherwise it replaces the extension of a document file (pdf, docx, doc, odt,
// rtf, txt, csv, html, htm) and is appended to any other name.
std::filesystem::path export_target_path(const std::filesystem::path& chosen, ExportFormat format);
// The suggested name with the format's extension, by the same rule.
std::string export_file_name(std::string_view suggested, ExportFormat format);

// Writes the bytes to a new sibling of `target` and places it there with the entry that `place`
// logs (see `place_file_with_entry`): on failure the folder and the log are as they were. The
// target is replaced only when `may_replace`; otherwise an existing file there is an `io` error
// and stays. `locked`, `io`, `database`, `place`'s error.
Status place_export_file(const StoreContext& ctx, const std::filesystem::path& target, bool may_replace,
                         std::string_view bytes, const std::function<Status()>& place);

// Loads, renders and writes the document to the chosen path with its extension corrected, and
// logs the export. A path that had to be corrected names a file the user never confirmed, so an
// existing file there is refused (`io`), never overwritten. Answers the path written.
Result<std::string> export_document_file(const StoreContext& ctx, std::string_view document_id, ExportFormat format,
                                         std::string_view lang, const std::filesystem::path& chosen);

}  // namespace quorvel
