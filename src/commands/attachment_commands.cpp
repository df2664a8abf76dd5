// The attachment commands, attachment_preview and save_attachment_copy.
#include "commands/attachment_commands.h"

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/pending_files.h"
#include "core/attachments/attachment_changes.h"
#include "core/attachments/attachment_search.h"
#include "core/attachments/decrypted_copy.h"
#include "core/common/store_steps.h"
#include "core/preview/attachment_preview.h"
#include "store/data_dir.h"
#include "store/event_log.h"
#include "command_args/attachments.h"
#include "command_args/preview.h"

namespace quorvel {

namespace {

Result<OrderedJson> list_attachments(AppInner& s, std::string archive_id, std::string case_filter) {
  // The filter text becomes a case scope here, whereas search_attachments passes the same text on
  // unparsed.
  QV_ASSIGN(auto rows, query_attachments(store_context(s), archive_id, parse_case_scope(case_filter)));
  return records_json(rows, kAttachmentFields);
}

Result<OrderedJson> search_attachments(AppInner& s, std::string archive_id, std::string case_filter,
                                       std::string query) {
  QV_ASSIGN(auto ids, find_attachments(store_context(s), archive_id, case_filter, query));
  // The answer is a plain array of ids, not attachment records, so the page needs the rows from
  // list_attachments to show them.
  return OrderedJson(ids);
}

Result<OrderedJson> move_attachment(AppInner& s, std::string id, std::optional<std::string> case_id) {
  QV_ASSIGN(Attachment a, relocate_attachment(store_context(s), id, case_id));
  return record_json(a, kAttachmentFields);
}

Result<OrderedJson> copy_attachment(AppInner& s, std::string id, std::optional<std::string> case_id) {
  QV_ASSIGN(Attachment a, duplicate_attachment(store_context(s), id, case_id));
  return record_json(a, kAttachmentFields);
}

// Returns a bare Status, since no record is left to answer with.
Status delete_attachment(AppInner& s, std::string id) { return remove_attachment(store_context(s), id); }

// The sealed file's look-up and key, under the lock.
Result<AttachmentBlob> look_up_blob(AppState& state, const std::string& id) {
  auto guard = state.lock();
  // With the store locked this pointer is null, and the call below then gets a null database and
  // an empty key span, leaving the refusal to open_attachment_blob.
  const UnlockedStore* store = guard->unlocked ? &*guard->unlocked : nullptr;
  return open_attachment_blob(store ? &store->db : nullptr, store ? store->key.span() : std::span<const uint8_t>(),
                              guard->data_dir / data_names::kVault, id);
}

// The chosen target and the decrypted copy written beside it.
struct WrittenCopy {
  // The final path the user picked, which is also the path answered to the page.
  std::filesystem::path target;
  // The finished copy under its interim name, until place_with_entry gives it the target's name.
  std::filesystem::path written;
};

// The dialog, then the copy beside the target (never into the data folder); the file key is
// zeroed on every path when `blob` goes.
Result<std::optional<WrittenCopy>> choose_and_write(Shell& shell, AttachmentBlob& blob,
                                                    const std::filesystem::path& data_dir) {
  QV_ASSIGN(std::optional<std::filesystem::path> target, shell.save_file_dialog(SaveDialogRequest{blob.filename, {}}));
  // A cancelled dialog is a success with an empty optional, so the caller can tell it from a
  // failure.
  if (!target) return std::optional<WrittenCopy>();
  // This must precede the write: a refused target then leaves no decrypted file behind.
  QV_TRY(refuse_data_dir_destination(data_dir, *target));
  // The key moves into the reader, but the blob's other members stay usable, and the recorded hash
  // is needed on the next line.
  QV_ASSIGN(BlobReader reader, open_blob_file(blob.path, std::move(blob.file_key)));
  QV_ASSIGN(std::filesystem::path written, write_decrypted_sibling(reader, *target, blob.blake3));
  // The target is moved only now, after write_decrypted_sibling has used it to place the file.
  return std::optional<WrittenCopy>(WrittenCopy{std::move(*target), std::move(written)});
}

// The copy takes its name together with its `attachment_exported` entry: a store locked or an
// attachment deleted since the look-up leaves neither.
Status place_with_entry(AppState& state, const std::string& id, const WrittenCopy& copy) {
  auto guard = state.lock();
  // The context is built from the guarded state, so it must not be used after the guard is gone.
  const StoreContext ctx = store_context(*guard);
  return place_file_with_entry(ctx, copy.written, copy.target, true, [&]() -> Status {
    // The row is read again because the lock was free during the dialog and the decryption. If the
    // attachment is gone, the callback returns that error before any entry is logged.
    QV_ASSIGN(Attachment a, get_attachment_row(ctx, id));
    return log_event(ctx.db, *ctx.clock, a.archive_id, guard->open_session, event_kind::kAttachmentExported, a.id,
                     Json::object());
  });
}

// Works in three phases: a short lock to find the file and its key, the dialog and decryption
// without the lock, then a second lock to place the copy and log it. Holding one lock throughout
// would block other commands for as long as the dialog stays open.
void save_attachment_copy(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto id = call.arg(cmd::save_attachment_copy);
  if (!id) return;
  auto blob = look_up_blob(*state, *id);
  if (!blob) {
    call.reject(blob.error());
    return;
  }
  auto written = run_blocking(call.runtime(), [&] { return choose_and_write(call.shell(), *blob, state->data_dir()); });
  if (!written) {
    call.reject(written.error());
    return;
  }
  // Cancelling answers null and ends here, before the second lock, so nothing is placed or logged.
  if (!*written) {
    call.resolve(OrderedJson(nullptr));
    return;
  }
  auto placed = place_with_entry(*state, *id, **written);
  if (!placed) {
    call.reject(placed.error());
    return;
  }
  call.resolve(OrderedJson((*written)->target.string()));
}

// The row, its preview kind and the unwrapped key, under the lock; the sealed file is not opened.
Result<PreviewJob> look_up_preview(AppState& state, const std::string& id) {
  auto guard = state.lock();
  // The row and its file type are checked before the blob is opened, so an unknown id or an
  // unsupported type is refused without unwrapping a key.
  QV_ASSIGN(Attachment a, get_attachment_row(store_context(*guard), id));
  // The preview kind follows from the file name, not from the recorded MIME type, which is only
  // passed along in the job.
  const std::optional<PreviewKind> kind = preview_kind_of_ext(a.filename);
  if (!kind) return AppError::validation("no preview for this file type");
  const UnlockedStore* store = guard->unlocked ? &*guard->unlocked : nullptr;
  QV_ASSIGN(AttachmentBlob blob,
            open_attachment_blob(store ? &store->db : nullptr, store ? store->key.span() : std::span<const uint8_t>(),
                                 guard->data_dir / data_names::kVault, id));
  // The key and texts are moved into the job, which owns all that the preview needs once the lock
  // is released.
  return PreviewJob{std::move(blob.path), std::move(blob.file_key), blob.size, std::move(blob.blake3), *kind,
                    std::move(blob.mime), std::move(blob.filename)};
}

void attachment_preview(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto id = call.arg(cmd::attachment_preview);
  if (!id) return;
  auto job = look_up_preview(*state, *id);
  if (!job) {
    call.reject(job.error());
    return;
  }
  // Building and serializing both happen in the blocking task. The job is moved into the builder,
  // key included, so it must not be used after this call.
  auto answer = run_blocking(call.runtime(), [&]() -> Result<std::string> {
    QV_ASSIGN(AttachmentPreview preview, build_attachment_preview(std::move(job).value()));
    return attachment_preview_json(preview);
  });
  if (!answer) {
    call.reject(answer.error());
    return;
  }
  // The preview is already JSON text, so it goes through resolve_json instead of being wrapped as
  // a string value.
  call.resolve_json(std::move(answer).value());
}

}  // namespace

// One call also registers the annotation and pending-file groups, so a caller that registers those
// separately would add them twice.
void register_attachment_commands(CommandRegistry& registry) {
  registry.add(cmd::list_attachments, list_attachments);
  registry.add(cmd::search_attachments, search_attachments);
  registry.add(cmd::move_attachment, move_attachment);
  registry.add(cmd::copy_attachment, copy_attachment);
  registry.add(cmd::delete_attachment, delete_attachment);
  registry.add(cmd::save_attachment_copy, [](CommandCall& call) { return save_attachment_copy(call); });
  registry.add(cmd::attachment_preview, [](CommandCall& call) { return attachment_preview(call); });
  register_annotation_commands(registry);
  register_pending_file_commands(registry);
}

}  // namespace quorvel
