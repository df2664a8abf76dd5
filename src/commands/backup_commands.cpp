// Local backups and restore: the manual database copy, the backup archive to a chosen file, the
// choice of a backup file as the pending restore, and the restore of that choice.
#include <chrono>

#include "commands/app_commands.h"
#include "commands/save_dialog.h"
#include "platform/random.h"
#include "platform/time.h"
#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "store/db_copies.h"
#include "store/restore.h"
#include "command_args/backups.h"

namespace quorvel {

namespace {

// "Quorvel-respaldo-" + today's local date + ".quorvel".
std::string backup_file_name() {
  return fmt::format("Quorvel-respaldo-{}.{}", format_date_local(std::chrono::system_clock::now()), kBackupExtension);
}

// The copy takes the lock slice by slice, so other commands answer while it runs.
void backup_now(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  // The captured state stays valid because the blocking call's result is needed before answer can
  // run.
  call.answer(run_blocking(call.runtime(), [&]() -> Result<std::string> {
    QV_ASSIGN(auto path, backup_database_now(*state));
    return path.string();
  }));
}

// Returns a copy taken under the mutex, so a long restore can run without holding it. If a choice
// with token 7 is replaced by one with token 9, a request carrying 7 gets nothing.
std::optional<PendingRestoreFile> pending_file(PendingRestore& pending, uint64_t token) {
  std::lock_guard<std::mutex> l(pending.mu);
  if (!pending.file || pending.file->token != token) return std::nullopt;
  return pending.file;
}

void create_backup(CommandCall& call) {
  Application& app = call.app();
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto chosen = save_with_dialog(app, backup_file_name(), "Quorvel", kBackupExtension);
  // A dialog failure is rejected, while a cancelled dialog is answered with null on the next line.
  if (!chosen.ok()) return call.reject(chosen.error());
  if (!*chosen) return call.resolve_json("null");
  const std::filesystem::path& path = **chosen;
  call.answer(run_blocking(call.runtime(), [&]() -> Result<OrderedJson> {
    // The target is checked before any backup work, so a path in the data folder is refused with
    // nothing written.
    QV_TRY(refuse_data_dir_destination(state->data_dir(), path));
    QV_ASSIGN(BackupSummary summary, backup_to_path(*state, path));
    return record_json(BackupCreated{path.string(), std::move(summary)}, kBackupCreatedFields);
  }));
}

void choose_backup(CommandCall& call) {
  Application& app = call.app();
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) return;
  auto picked = run_blocking(call.runtime(), [&]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(auto files, app.shell.pick_files_dialog({false, {FileFilter{"Quorvel", {kBackupExtension}}}}));
    // A cancelled dialog, an empty list and an empty first path all count as no choice, so the
    // code below sees a single case.
    if (!files || files->empty() || files->front().empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(files->front());
  });
  if (!picked.ok()) return call.reject(picked.error());
  if (!*picked) return call.resolve_json("null");
  // Verification comes before the choice is stored: a file that fails it leaves an earlier pending
  // choice and its token in force.
  auto manifest = run_blocking(call.runtime(), [&] { return verify_backup_archive(**picked); });
  if (!manifest.ok()) return call.reject(manifest.error());
  auto choice = set_pending_restore(*pending, **picked, *manifest);
  if (!choice.ok()) return call.reject(choice.error());
  call.resolve(record_json(*choice, kRestoreChoiceFields));
}

void restore_backup(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) return;
  auto values = call.args(cmd::restore_backup);
  if (!values) return;
  const uint64_t token = std::get<0>(*values);
  // From here on the local copy is used, so a new choice made during the restore cannot change the
  // path or kind being restored.
  auto file = pending_file(*pending, token);
  if (!file) return call.reject(AppError::validation("backup selection expired"));
  // A reference, so that the wipe below clears the argument tuple's own password and not a copy.
  SecretString& password = std::get<1>(*values);
  auto restored = run_blocking(call.runtime(), [&]() -> Result<std::optional<std::string>> {
    // The outcome is kept in a variable so the password can be wiped before either return, on
    // success and failure alike.
    auto previous = restore_from_backup(*state, file->path, password.str(), file->kind);
    password.wipe();
    if (!previous.ok()) return std::move(previous).error();
    // A restore that reports no previous path still succeeds; the optional stays empty.
    if (!*previous) return std::optional<std::string>();
    return std::optional<std::string>((*previous)->string());
  });
  // Only a successful restore uses up the choice. After a failure the same token still works, so
  // the user can try again without picking the file anew.
  if (restored.ok()) clear_pending_restore(*pending, token);
  call.answer(restored);
}

}  // namespace

Result<RestoreChoice> set_pending_restore(PendingRestore& pending, std::filesystem::path path, const Manifest& manifest,
                                          RestoreKind kind) {
  // The token is drawn before the mutex is taken, and a failure here leaves the current choice
  // untouched.
  auto token = random_token53();
  if (!token.ok()) return AppError::crypto();
  {
    std::lock_guard<std::mutex> l(pending.mu);
    // There is a single slot: a new choice overwrites the previous one, whose token then stops
    // matching.
    pending.file = PendingRestoreFile{*token, std::move(path), kind};
  }
  return RestoreChoice{*token, summarize_backup(manifest)};
}

void clear_pending_restore(PendingRestore& pending, uint64_t token) {
  std::lock_guard<std::mutex> l(pending.mu);
  // The comparison and the reset share one lock, so finishing an old restore cannot erase a choice
  // made in the meantime.
  if (pending.file && pending.file->token == token) pending.file.reset();
}

void register_backup_commands(CommandRegistry& registry) {
  registry.add(cmd::backup_now, [](CommandCall& call) { return backup_now(call); });
  registry.add(cmd::create_backup, [](CommandCall& call) { return create_backup(call); });
  registry.add(cmd::choose_backup, [](CommandCall& call) { return choose_backup(call); });
  registry.add(cmd::restore_backup, [](CommandCall& call) { return restore_backup(call); });
}

}  // namespace quorvel
