// Attachments: the record with its row reader and JSON form, listing and lookup, the preview kind
// of a file name, and the import (checks under the lock, sealing outside it, recording under it
// again with de-duplication by hash). Kind and MIME type come from the store's extension table
// (`kind_and_mime_for`, store/vault.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/case_records.h"
#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/secret.h"
#include "store/record_fields.h"
#include "store/vault.h"

namespace quorvel {

enum class PreviewKind { text, table, document };

// The texts of `AttachmentKind` and of `PreviewKind`, in the enums' order.
inline constexpr std::string_view kAttachmentKindTexts[] = {"pdf", "image", "video", "audio", "other"};
inline constexpr std::string_view kPreviewKindTexts[] = {"text", "csv", "docx"};

struct Attachment {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  AttachmentKind kind = AttachmentKind::other;
  std::string filename;
  std::string mime;
  int64_t size = 0;
  std::string blake3;
  std::string created_at;
  int64_t annotation_count = 0;
  std::optional<PreviewKind> preview;
  bool operator==(const Attachment&) const = default;
};

// The select list reads the row under the alias a; `kind` is read after the table's columns (any
// unknown text is `other`) and `preview` comes from the file name.
inline constexpr Field<Attachment> kAttachmentFields[] = {
    field::text<&Attachment::id>("id", "a.id"),
    field::text<&Attachment::archive_id>("archive_id", "a.archive_id"),
    field::opt_text<&Attachment::case_id>("case_id", "a.case_id"),
    field::one_of<&Attachment::kind, kAttachmentKindTexts>("kind"),
    field::text<&Attachment::filename>("filename", "a.filename"),
    field::text<&Attachment::mime>("mime", "a.mime"),
    field::integer<&Attachment::size>("size", "a.size"),
    field::text<&Attachment::blake3>("blake3", "a.blake3"),
    field::text<&Attachment::created_at>("created_at", "a.created_at"),
    field::integer<&Attachment::annotation_count>(
        "annotation_count", "(SELECT count(*) FROM annotation WHERE attachment_id = a.id AND deleted_at IS NULL)"),
    field::opt_one_of<&Attachment::preview, kPreviewKindTexts>("preview"),
};

// "pdf", "image", "video", "audio" as themselves; any other text is `other`.
AttachmentKind parse_attachment_kind(std::string_view text);
// From the extension (after the last dot that is not the first character), ASCII case ignored:
// md/txt/log/text -> text, csv/tsv -> table, docx -> document, anything else none.
std::optional<PreviewKind> preview_kind_of_ext(std::string_view file_name);
// "text", "csv" or "docx".
std::string_view preview_text(PreviewKind kind);

// The archive's live attachments in the scope, newest first (created_at, then id, descending).
Result<std::vector<Attachment>> query_attachments(const StoreContext& ctx, std::string_view archive_id,
                                                  const CaseScope& scope);
// The live attachment; `not_found` "attachment".
Result<Attachment> get_attachment_row(const StoreContext& ctx, std::string_view attachment_id);

// What the checks under the lock hand to the sealing outside it.
struct ImportContext {
  std::string archive_id;
  std::string session_id;
  std::filesystem::path vault_dir;
  std::optional<std::string> case_id;
  SecretBytes data_key;  // a copy, zeroed when the context goes
};

// This run's session on the archive, the case check, the unlocked store; under the lock.
// `data_key` is the unlocked store's key (empty while locked).
Result<ImportContext> prepare_import(const StoreContext& ctx, const std::filesystem::path& vault_dir,
                                     std::span<const uint8_t> data_key, std::string_view archive_id,
                                     const std::optional<std::string>& case_id);

// Seals each path in order, without the lock. The first failure ends the sealing; the files
// sealed before it are removed from the store.
Result<std::vector<VaultFile>> seal_files(const ImportContext& ctx, const std::vector<std::filesystem::path>& paths);

// What the whole-file check of a stored copy found: whole, damaged, or passed over (its key does
// not unwrap under this store's key).
enum class CopyState { whole, damaged, passed_over };

// An earlier row's stored copy of a sealed file's content with the verdict of its whole-file
// check, made without the lock. Recording takes the verdict only while a row still names the blob
// with that wrapped key and the file has the stamp it had when checked; anything else it checks
// again under the lock. Sealed files are never changed in place, so an unchanged stamp is the
// file that was checked.
struct CheckedCopy {
  std::string blob;
  std::string wrapped_key;
  uint64_t size = 0;  // the content's length
  FileStamp stamp;
  CopyState state = CopyState::passed_over;
};

// Under the lock: the stored copies that earlier rows of the files' hashes name, not yet checked.
// A store that cannot be read gives none (recording then answers the fault).
std::vector<CheckedCopy> earlier_copies(const StoreContext& ctx, const std::vector<VaultFile>& files);
// Without the lock: checks each copy whole (about one read of it); a copy that is missing, or that
// changes while it is checked, is dropped.
void check_earlier_copies(const ImportContext& import, std::vector<CheckedCopy>& copies);
// Tests only: called with each copy's path once it is checked, before recording takes the lock.
using CopyCheckHook = void (*)(const std::filesystem::path& copy);
void set_copy_check_hook(CopyCheckHook hook);

// Records the sealed files in one transaction, with their "attachment_added" events, under the
// lock. The session must still be the context's (`no_open_session`) and the case still a live
// case of the archive. A file whose hash an earlier row has takes that row's blob and wrapped key
// when that blob is whole, every chunk's tag checked (its fresh copy is removed after the commit);
// otherwise it keeps its own. The rows of a damaged earlier copy take the blob this file uses, and
// the damaged file is removed after the commit. Copies in `checked` that are unchanged are not
// read again. On any failure before the commit every file of the call is removed from the store.
Result<std::vector<Attachment>> record_attachments(const StoreContext& ctx, const ImportContext& import,
                                                   std::vector<VaultFile> files,
                                                   const std::vector<CheckedCopy>& checked = {});
// The recording with the whole-file checks out of the lock: `earlier_copies` under `state`'s lock,
// `check_earlier_copies` without it, then `record_attachments` under it again.
Result<std::vector<Attachment>> record_sealed_files(AppState& state, const ImportContext& import,
                                                    std::vector<VaultFile> files);

}  // namespace quorvel
