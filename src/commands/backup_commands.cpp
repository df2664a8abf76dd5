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

namespace quorvel {

namespace {

// "Quorvel-respaldo-" + today's local date + ".quorvel".
std::string backup_file_name() {
  return fmt::format("Quorvel-respaldo-{}.{}", format_date_local(std::chrono::system_clock::now()), kBackupExtension);
}

// The copy takes the lock slice by slice, so other commands answer while it runs.
auto backup_now_job(AppStateHandle state) {
  return [state = std::move(state)]() -> Result<std::string> {
    QV_ASSIGN(auto path, backup_database_now(*state));
    return path.string();
  };
}

Task<void> backup_now(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) co_return;
  call.answer(co_await run_blocking(call.runtime(), backup_now_job(std::move(state))));
}

// The closures of the blocking steps, built outside the coroutine bodies (see bind_operation).
auto write_backup_job(AppStateHandle state, std::filesystem::path path) {
  return [state = std::move(state), path = std::move(path)]() -> Result<OrderedJson> {
    QV_TRY(refuse_data_dir_destination(state->lock()->data_dir, path));
    QV_ASSIGN(BackupSummary summary, backup_to_path(*state, path));
    OrderedJson j = OrderedJson::object();
    j["path"] = path.string();
    j["summary"] = backup_summary_json(summary);
    return j;
  };
}

auto pick_backup_job(Shell& shell) {
  return [&shell]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(auto picked, shell.pick_files_dialog({false, {FileFilter{"Quorvel", {kBackupExtension}}}}));
    if (!picked || picked->empty() || picked->front().empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(picked->front());
  };
}

auto verify_job(std::filesystem::path path) {
  return [path = std::move(path)]() { return verify_backup_archive(path); };
}

auto restore_job(AppStateHandle state, std::filesystem::path path, SecretString password) {
  return [state = std::move(state), path = std::move(path),
          password = std::move(password)]() mutable -> Result<std::optional<std::string>> {
    auto previous = restore_from_backup(*state, path, password.str());
    password.wipe();
    if (!previous.ok()) return std::move(previous).error();
    if (!*previous) return std::optional<std::string>();
    return std::optional<std::string>((*previous)->string());
  };
}

std::optional<std::filesystem::path> pending_path(PendingRestore& pending, uint64_t token) {
  std::lock_guard<std::mutex> l(pending.mu);
  if (!pending.file || pending.file->token != token) return std::nullopt;
  return pending.file->path;
}

Task<void> create_backup(CommandCall& call) {
  Application& app = call.app();
  auto state = call.state<AppState>("state");
  if (!state) co_return;
  auto chosen = co_await save_with_dialog(app, backup_file_name(), "Quorvel", kBackupExtension);
  if (!chosen.ok()) co_return call.reject(chosen.error());
  if (!*chosen) co_return call.resolve_json("null");
  auto written = co_await run_blocking(call.runtime(), write_backup_job(std::move(state), **chosen));
  call.answer(written);
}

Task<void> choose_backup(CommandCall& call) {
  Application& app = call.app();
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) co_return;
  auto picked = co_await run_blocking(call.runtime(), pick_backup_job(app.shell));
  if (!picked.ok()) co_return call.reject(picked.error());
  if (!*picked) co_return call.resolve_json("null");
  auto manifest = co_await run_blocking(call.runtime(), verify_job(**picked));
  if (!manifest.ok()) co_return call.reject(manifest.error());
  auto choice = set_pending_restore(*pending, **picked, *manifest);
  if (!choice.ok()) co_return call.reject(choice.error());
  call.resolve(serialize_restore_choice(*choice));
}

Task<void> restore_backup(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) co_return;
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) co_return;
  auto values = call.args(U64Arg{"token"}, secret_text("password"));
  if (!values) co_return;
  const uint64_t token = std::get<0>(*values);
  auto path = pending_path(*pending, token);
  if (!path) co_return call.reject(AppError::validation("backup selection expired"));
  auto restored =
      co_await run_blocking(call.runtime(), restore_job(std::move(state), std::move(*path), std::move(std::get<1>(*values))));
  if (restored.ok()) clear_pending_restore(*pending, token);
  call.answer(restored);
}

}  // namespace

OrderedJson backup_summary_json(const BackupSummary& s) {
  OrderedJson j = OrderedJson::object();
  j["created_at"] = s.created_at;
  j["app_version"] = s.app_version;
  j["schema_version"] = s.schema_version;
  j["firm_name"] = s.firm_name;
  j["attachments"] = s.attachments;
  j["total_size"] = s.total_size;
  return j;
}

OrderedJson serialize_restore_choice(const RestoreChoice& c) {
  OrderedJson j = OrderedJson::object();
  j["token"] = c.token;
  j["summary"] = backup_summary_json(c.summary);
  return j;
}

Result<RestoreChoice> set_pending_restore(PendingRestore& pending, std::filesystem::path path,
                                          const Manifest& manifest) {
  auto token = random_token53();
  if (!token.ok()) return AppError::crypto();
  {
    std::lock_guard<std::mutex> l(pending.mu);
    pending.file = PendingRestoreFile{*token, std::move(path)};
  }
  return RestoreChoice{*token, summarize_backup(manifest)};
}

void clear_pending_restore(PendingRestore& pending, uint64_t token) {
  std::lock_guard<std::mutex> l(pending.mu);
  if (pending.file && pending.file->token == token) pending.file.reset();
}

void register_backup_commands(CommandRegistry& registry) {
  registry.add_task("backup_now", [](CommandCall& call) { return backup_now(call); });
  registry.add_task("create_backup", [](CommandCall& call) { return create_backup(call); });
  registry.add_task("choose_backup", [](CommandCall& call) { return choose_backup(call); });
  registry.add_task("restore_backup", [](CommandCall& call) { return restore_backup(call); });
}

}  // namespace quorvel
