/*
 * Import moves in and out of the lock: `prepare_import` checks and copies what is needed under it,
 * `seal_files` encrypts without it, and `record_sealed_files` finds older copies of the same
 * content, checks them unlocked and records the rows under the lock again. `ImportContext` carries
 * session, case and key between the steps, and recording asks for session and case once more
 * because both can change meanwhile. Blobs that rows stop naming are deleted only after the
 * commit; a failed recording deletes just the blobs sealed for it. Listing and lookup share one
 * column list and one row reader.
 */
#include "core/attachments/attachments.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// Errors ignored: a file that is gone is what the caller wanted.
void remove_blob(const std::filesystem::path& vault_dir, std::string_view blob) {
  std::error_code ec;
  std::filesystem::remove(blob_path(vault_dir, blob), ec);
}

void remove_blobs(const std::filesystem::path& vault_dir, const std::vector<VaultFile>& files) {
  for (const VaultFile& f : files) remove_blob(vault_dir, f.blob);
}

struct StoredBlob {
  std::string blob;
  std::string wrapped_key;
};

// Atomic because `check_earlier_copies` reads it without the lock; null, the initial value, means
// that nothing is called.
std::atomic<CopyCheckHook> g_copy_check_hook{nullptr};

// The whole-file check of a stored copy of content `size` bytes long. A key that does not unwrap
// passes the copy over: it may belong to a row that came by sync under another key.
CopyState check_copy(const ImportContext& import, const StoredBlob& copy, uint64_t size) {
  auto key = unwrap_file_key(copy.wrapped_key, import.data_key.span());
  if (!key) return CopyState::passed_over;
  auto reader = open_blob_file(blob_path(import.vault_dir, copy.blob), std::move(key).value());
  // The length is compared first, so a wrong size is settled without reading a chunk. The chunk
  // range includes its end: three chunks are checked as 0 to 2. A file that cannot be opened with
  // its key counts as damaged too.
  const bool whole = reader && reader->length() == size &&
                     check_blob_chunks(*reader, 0, reader->chunk_count() - 1).ok();
  return whole ? CopyState::whole : CopyState::damaged;
}

// The verdict of the check made without the lock, while row and file are as they were then.
std::optional<CopyState> checked_state(const std::vector<CheckedCopy>& checked, const StoredBlob& copy, uint64_t size,
                                       const FileStamp& stamp) {
  // Blob, key, length and stamp must all agree. One difference gives no verdict, and
  // `earlier_blobs` then runs `check_copy` itself under the lock.
  for (const CheckedCopy& c : checked)
    if (c.blob == copy.blob && c.wrapped_key == copy.wrapped_key && c.size == size && c.stamp == stamp) return c.state;
  return std::nullopt;
}

bool sealed_by_this_call(const std::vector<VaultFile>& files, std::string_view blob) {
  return std::any_of(files.begin(), files.end(), [&](const VaultFile& f) { return f.blob == blob; });
}

// The stored files of earlier rows of this hash: the first one whole (it exists, opens with its
// key and every chunk's tag holds), and the names of the damaged ones met before it. A missing
// file is neither: a row that arrived by sync may not have its file yet. A file sealed by this
// call is whole; one checked before the lock keeps its verdict while unchanged.
struct EarlierBlobs {
  std::optional<StoredBlob> whole;
  std::vector<std::string> damaged;
};

Result<EarlierBlobs> earlier_blobs(const Database& db, const ImportContext& import, const VaultFile& file,
                                   const std::vector<VaultFile>& files, const std::vector<CheckedCopy>& checked) {
  // There is no filter on archive or deletion: content is shared across archives, and the file of
  // a softly deleted row can still be reused. The rowid order makes the earliest whole copy win.
  QV_ASSIGN(Statement st, db.prepare("SELECT blob, wrapped_key FROM attachment WHERE blake3 = ?1 ORDER BY rowid"));
  st.bind(1, file.blake3);
  EarlierBlobs out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) return out;
    StoredBlob found;
    QV_ASSIGN(found.blob, st.required_text(0));
    QV_ASSIGN(found.wrapped_key, st.required_text(1));
    // Several rows can name one blob, so a file already found damaged is neither read nor listed a
    // second time.
    if (found.blob == file.blob || std::find(out.damaged.begin(), out.damaged.end(), found.blob) != out.damaged.end())
      continue;
    const std::optional<FileStamp> stamp = file_stamp(blob_path(import.vault_dir, found.blob));
    if (!stamp) continue;
    CopyState state = CopyState::whole;
    if (!sealed_by_this_call(files, found.blob)) {
      const std::optional<CopyState> known = checked_state(checked, found, file.size, *stamp);
      state = known ? *known : check_copy(import, found, file.size);
    }
    if (state == CopyState::whole) {
      out.whole = std::move(found);
      return out;
    }
    // A copy that was passed over falls through here: it is neither reused nor replaced, and the
    // scan goes on with the next row.
    if (state == CopyState::damaged) out.damaged.push_back(std::move(found.blob));
  }
}

Json added_payload(const VaultFile& f, const std::optional<std::string>& case_id) {
  Json p = Json::object();
  p["blake3"] = f.blake3;
  p["case_id"] = json_or_null<Json>(case_id);
  p["kind"] = std::string(attachment_kind_text(f.kind));
  p["size"] = f.size;
  return p;
}

// The rows inside one transaction; gives the ids, and the blobs now named by no row.
Result<std::vector<std::string>> insert_rows(const Database& db, const ImportContext& import,
                                             const std::vector<VaultFile>& files, std::string_view at,
                                             const std::vector<CheckedCopy>& checked,
                                             std::vector<std::string>& unused_blobs) {
  // Files are recorded one at a time, so each lookup sees the rows inserted before it. Take two
  // identical files sealed as b1 and b2: the first row names b1, the second lookup finds b1 whole,
  // and the second row takes b1 too while b2 goes to `unused_blobs`.
  std::vector<std::string> ids;
  for (const VaultFile& f : files) {
    QV_ASSIGN(EarlierBlobs earlier, earlier_blobs(db, import, f, files, checked));
    StoredBlob use;
    if (earlier.whole) {
      use = std::move(*earlier.whole);
      unused_blobs.push_back(f.blob);
    } else {
      use.blob = f.blob;
      // Only a kept blob needs its key wrapped here; a reused one brings the wrapped key stored
      // with its row.
      QV_ASSIGN(use.wrapped_key, wrap_file_key(f.file_key.span(), import.data_key.span()));
    }
    // The rows of a damaged copy take the sound one; the damaged file goes after the commit.
    for (std::string& damaged : earlier.damaged) {
      // Matching on the blob moves every row off the damaged file, which must hold before that
      // file may be removed. Blob and wrapped key change together, since a key opens only the file
      // it was made for.
      QV_TRY(db.execute("UPDATE attachment SET blob = ?1, wrapped_key = ?2 WHERE blob = ?3", use.blob, use.wrapped_key,
                        damaged));
      unused_blobs.push_back(std::move(damaged));
    }
    QV_ASSIGN(std::string id, new_uuid_v7());
    QV_TRY(db.execute(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12)",
        id, import.archive_id, import.case_id, import.session_id, attachment_kind_text(f.kind), f.filename, f.mime,
        static_cast<int64_t>(f.size), f.blake3, use.blob, use.wrapped_key, at));
    // Written in the same transaction as the row, so neither can be committed without the other.
    QV_TRY(append_event(db, at,
                        Event{std::string(event_kind::kAttachmentAdded), import.archive_id, import.session_id, id,
                              added_payload(f, import.case_id)}));
    ids.push_back(std::move(id));
  }
  return ids;
}

// The table's columns, then the kind.
constexpr auto& attachment_columns = table_columns<kAttachmentFields, "a.kind">;

Result<Attachment> read_attachment(const Statement& row) {
  Attachment a;
  // `kind` has no select expression in the field table, so it is selected last and its column is
  // the one after those `read_fields` has consumed.
  QV_ASSIGN(int kind_column, read_fields(row, kAttachmentFields, a));
  QV_ASSIGN(std::string kind, row.required_text(kind_column));
  a.kind = parse_attachment_kind(kind);
  a.preview = preview_kind_of_ext(a.filename);
  return a;
}

}  // namespace

AttachmentKind parse_attachment_kind(std::string_view text) {
  if (text == "pdf") return AttachmentKind::pdf;
  if (text == "image") return AttachmentKind::image;
  if (text == "video") return AttachmentKind::video;
  if (text == "audio") return AttachmentKind::audio;
  return AttachmentKind::other;
}

std::optional<PreviewKind> preview_kind_of_ext(std::string_view file_name) {
  // "report.final.CSV" has its last dot at 12 and gives "csv", a table. ".txt" has its only dot at
  // 0 and gives none, as does "notes.", whose extension is empty.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
  if (ext == "md" || ext == "txt" || ext == "log" || ext == "text") return PreviewKind::text;
  if (ext == "csv" || ext == "tsv") return PreviewKind::table;
  if (ext == "docx") return PreviewKind::document;
  return std::nullopt;
}

std::string_view preview_text(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::text: return "text";
    case PreviewKind::table: return "csv";
    case PreviewKind::document: return "docx";
  }
  // Reached only by a value outside the enum.
  return "text";
}

Result<std::vector<Attachment>> query_attachments(const StoreContext& ctx, std::string_view archive_id,
                                                  const CaseScope& scope) {
  // The alias has to be 'a', because the select expressions and the sort order are written with
  // it.
  return query_live_in_scope(ctx, attachment_columns(), "attachment", 'a', archive_id, scope,
                             "a.created_at DESC, a.id DESC", read_attachment);
}

Result<Attachment> get_attachment_row(const StoreContext& ctx, std::string_view attachment_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + attachment_columns() +
                                      " FROM attachment a WHERE a.id = ?1 AND a.deleted_at IS NULL"));
  st.bind(1, attachment_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("attachment");
  return read_attachment(st);
}

Result<ImportContext> prepare_import(const StoreContext& ctx, const std::filesystem::path& vault_dir,
                                     std::span<const uint8_t> data_key, std::string_view archive_id,
                                     const std::optional<std::string>& case_id) {
  QV_ASSIGN(std::string session_id, require_open_session(ctx, archive_id));
  QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
  // An import into the general files passes the case check without reaching the store, so the
  // store is asked for here as well.
  QV_TRY(require_store(ctx));
  if (data_key.size() != kFileKeyBytes) return AppError::locked();
  // The context owns copies of the id, the path and the key, so sealing can go on after the lock
  // is released.
  return ImportContext{std::string(archive_id), std::move(session_id), vault_dir, case_id, SecretBytes(data_key)};
}

Result<std::vector<VaultFile>> seal_files(const ImportContext& ctx, const std::vector<std::filesystem::path>& paths) {
  std::vector<VaultFile> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto sealed = encrypt_into_vault(ctx.vault_dir, path);
    if (!sealed) {
      // All or nothing: if the third of three paths fails, the blobs of the first two are removed,
      // as no row names them yet.
      remove_blobs(ctx.vault_dir, out);
      return std::move(sealed).error();
    }
    out.push_back(std::move(sealed).value());
  }
  return out;
}

// Answers a plain list and not an error, because a copy left out costs only time: `earlier_blobs`
// finds its row again and checks it under the lock.
std::vector<CheckedCopy> earlier_copies(const StoreContext& ctx, const std::vector<VaultFile>& files) {
  std::vector<CheckedCopy> out;
  auto db = require_store(ctx);
  if (!db) return out;
  auto st = (*db)->prepare("SELECT blob, wrapped_key FROM attachment WHERE blake3 = ?1");
  if (!st) return out;
  for (const VaultFile& f : files) {
    // One prepared statement serves all the hashes, so it must be reset before the next one is
    // bound.
    if (!st->reset()) return out;
    st->bind(1, f.blake3);
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      auto blob = st->required_text(0);
      auto wrapped_key = st->required_text(1);
      if (!blob || !wrapped_key || sealed_by_this_call(files, *blob)) continue;
      // Rows that share a blob and key would otherwise have the same file read once for each row.
      const bool listed = std::any_of(out.begin(), out.end(), [&](const CheckedCopy& c) {
        return c.blob == *blob && c.wrapped_key == *wrapped_key && c.size == f.size;
      });
      // Stamp and state are placeholders until `check_earlier_copies` fills them in.
      if (!listed) out.push_back(CheckedCopy{std::move(blob).value(), std::move(wrapped_key).value(), f.size, {}, {}});
    }
  }
  return out;
}

void check_earlier_copies(const ImportContext& import, std::vector<CheckedCopy>& copies) {
  std::vector<CheckedCopy> kept;
  for (CheckedCopy& c : copies) {
    const std::filesystem::path path = blob_path(import.vault_dir, c.blob);
    const std::optional<FileStamp> before = file_stamp(path);
    if (!before) continue;
    c.state = check_copy(import, StoredBlob{c.blob, c.wrapped_key}, c.size);
    c.stamp = *before;
    // The stamp is taken before and after the read; if they differ, the verdict may describe a mix
    // of two files, so the copy is dropped.
    const bool unchanged = file_stamp(path) == before;
    // Called after the second stamp, so a change made by the hook is not noticed here but by the
    // stamp comparison during recording.
    if (CopyCheckHook hook = g_copy_check_hook.load()) hook(path);
    if (unchanged) kept.push_back(std::move(c));
  }
  copies = std::move(kept);
}

void set_copy_check_hook(CopyCheckHook hook) { g_copy_check_hook.store(hook); }

Result<std::vector<Attachment>> record_sealed_files(AppState& state, const ImportContext& import,
                                                    std::vector<VaultFile> files) {
  // The guard is a temporary that ends with this statement, so the lock is already free when the
  // slow check below begins.
  std::vector<CheckedCopy> copies = earlier_copies(store_context(*state.lock()), files);
  check_earlier_copies(import, copies);
  auto guard = state.lock();
  return record_attachments(store_context(*guard), import, std::move(files), copies);
}

Result<std::vector<Attachment>> record_attachments(const StoreContext& ctx, const ImportContext& import,
                                                   std::vector<VaultFile> files,
                                                   const std::vector<CheckedCopy>& checked) {
  std::vector<std::string> unused_blobs;
  // The lambda gathers every failure before the commit in one result and ends the transaction's
  // scope before any file is removed.
  auto committed = [&]() -> Result<std::vector<std::string>> {
    QV_ASSIGN(std::string session_id, require_open_session(ctx, import.archive_id));
    // A different session opened on the archive during sealing is refused too, not just a closed
    // one.
    if (session_id != import.session_id) return AppError::no_open_session();
    // The case may have been deleted while the files were sealed.
    QV_TRY(require_case_in_archive(ctx, import.archive_id, import.case_id));
    // All rows of one call share this time, so among them the listing is ordered by id.
    const std::string at = now_text(ctx);
    QV_ASSIGN(const Database* db, require_store(ctx));
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_ASSIGN(std::vector<std::string> ids, insert_rows(*db, import, files, at, checked, unused_blobs));
    QV_TRY(tx.commit());
    return ids;
  }();
  // `unused_blobs` is ignored on this path: without the commit, rows still name the damaged files
  // listed there.
  if (!committed) {
    remove_blobs(import.vault_dir, files);
    return std::move(committed).error();
  }
  for (const std::string& blob : unused_blobs) remove_blob(import.vault_dir, blob);
  std::vector<Attachment> out;
  for (const std::string& id : *committed) {
    // A failure here comes after the commit, so the sealed files stay: rows name them now.
    QV_ASSIGN(Attachment a, get_attachment_row(ctx, id));
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace quorvel
