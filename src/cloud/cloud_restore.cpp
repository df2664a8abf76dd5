/*
 * Lists, fetches and deletes cloud backups, and decides whether this computer can share data with
 * the user's others. A fetched backup is downloaded into a work folder, verified, and moved into
 * the pending folder, where a token in PendingRestore may name it. Joining and sharing both run
 * check_keys, which fetches the newest backup of another computer and compares its keys with the
 * local ones. Matching keys, or no such backup, switch sharing on; otherwise joining offers the
 * backup as a restore and sharing fails. Whoever clears the pending folder first drops the token
 * that points into it.
 */
#include "cloud/cloud_restore.h"

#include <system_error>
#include <utility>

#include "cloud/cloud_backup.h"
#include "cloud/cloud_commands.h"
#include "cloud/cloud_download.h"
#include "cloud/cloud_state.h"
#include "commands/app_commands.h"
#include "commands/managed_states.h"
#include "platform/files.h"
#include "store/backup_keys.h"
#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "command_args/cloud.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The lock lasts only for this expression; the path is returned by value and can be used without
// it.
fs::path pending_folder(AppState& state) { return state.lock()->data_dir / data_names::kCloudRestore; }

// True only for a file directly in the folder: "/d/r/x" lies in "/d/r", "/d/r/s/x" does not. The
// comparison is by text alone, without following links on disk, and `folder` must not end in a
// slash, since the normal form keeps it.
bool lies_in(const fs::path& path, const fs::path& folder) {
  return path.lexically_normal().parent_path() == folder.lexically_normal();
}

// Drops a pending restore whose file lies in `folder`, so no token outlives the file it names.
void drop_pending_in(PendingRestore& pending, const fs::path& folder) {
  std::lock_guard<std::mutex> l(pending.mu);
  if (pending.file && lies_in(pending.file->path, folder)) pending.file.reset();
}

// Verified, the file moves from the work folder into the pending folder.
auto keep_job(fs::path file, fs::path folder, std::shared_ptr<PendingRestore> pending) {
  return [file = std::move(file), folder = std::move(folder), pending = std::move(pending)]() -> Result<FetchedBackup> {
    // Verified before anything is cleared: a damaged download leaves the earlier pending file and
    // its token usable.
    QV_ASSIGN(Manifest manifest, verify_backup_archive(file));
    // Before the reset, or for a moment a token could name a file that is already gone.
    if (pending) drop_pending_in(*pending, folder);
    QV_TRY(reset_cloud_folder(folder));
    fs::path kept = folder / kDownloadArchiveName;
    std::error_code ec;
    fs::rename(file, kept, ec);
    if (ec) return AppError::io(fmt::format("rename {}: {}", file.string(), ec.message()));
    return FetchedBackup{std::move(kept), std::move(manifest)};
  };
}

// Whether the fetched backup was made from this computer's key file.
auto compare_job(AppStateHandle state, fs::path backup) {
  return [state = std::move(state), backup = std::move(backup)]() -> Result<bool> {
    // The lock is held for the whole comparison, so other users of the state wait until it is
    // done.
    auto s = state->lock();
    return compare_backup_keys(s->data_dir, backup);
  };
}

// Runs between begin_cloud_task and end_cloud_task of its caller and reports failures only through
// its result. The work folder is reset at the start and removed on each way out after the
// download. `cancel` reaches only the download; the verification and the move after it run to
// their end.
Result<FetchedBackup> fetch_in_task(Application app, AppStateHandle state, std::shared_ptr<Cloud> cloud,
                                    std::string token, std::string id, CancelFlag cancel) {
  const fs::path work = cloud_work_dir(app);
  if (auto st = reset_cloud_folder(work); !st) return std::move(st).error();
  const fs::path target = work / kDownloadArchiveName;
  auto st = download_from_cloud(app.runtime, cloud->client, std::move(token), std::move(id), std::nullopt, target,
                                transfer_progress(app), cancel);
  if (!st) {
    remove_tree_quietly(work);
    return std::move(st).error();
  }
  auto kept = run_blocking(app.runtime, keep_job(target, pending_folder(*state), app.shell.state<PendingRestore>()));
  remove_tree_quietly(work);
  return kept;
}

// `auto` on in device.json, then sync switched on as `cloud_sync_set` does (a first pass starts).
Result<CloudStatus> switch_sharing_on(Application app, AppStateHandle state) {
  // Written first: when this fails, sync stays as it was and no pass starts.
  if (auto st = write_auto_backup(*state, true); !st) return std::move(st).error();
  return set_sync_enabled(app, true);
}

// The newest backup of another computer fetched and compared with this computer's key file:
// nothing when there is none to compare with, else whether the keys match and the fetched file.
struct KeyCheck {
  std::optional<CloudBackup> chosen;
  std::optional<FetchedBackup> fetched;
  bool same_keys = false;
};

// Downloads a whole backup to compare keys, so it can take long and shows up as a downloading
// task. On success `fetched` is set exactly when `chosen` is. Without a backup to compare,
// `same_keys` stays false, so callers must look at `chosen` before they read it as a mismatch.
Result<KeyCheck> check_keys(Application app, AppStateHandle state, std::shared_ptr<Cloud> cloud, const Device& device) {
  auto list = list_cloud_backups(app.runtime, cloud->client, device.token);
  if (!list) return std::move(list).error();
  KeyCheck check;
  auto index = choose_join_backup(list->backups);
  if (!index) return check;
  check.chosen = list->backups[*index];
  auto fetched = download_backup_from_cloud(app, check.chosen->id);
  if (!fetched) return std::move(fetched).error();
  auto same = run_blocking(app.runtime, compare_job(state, fetched->path));
  if (!same) return std::move(same).error();
  check.same_keys = *same;
  check.fetched = std::move(fetched).value();
  return check;
}

struct Handles {
  AppStateHandle state;
  std::shared_ptr<Cloud> cloud;
};

// When a state is missing, the commands return at once without a reject of their own.
std::optional<Handles> handles(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return std::nullopt;
  auto cloud = call.state<Cloud>("cloud");
  if (!cloud) return std::nullopt;
  return Handles{std::move(state), std::move(cloud)};
}

void list_command(CommandCall& call) {
  auto h = handles(call);
  if (!h) return;
  auto device = require_device(*h->state);
  if (!device.ok()) return call.reject(device.error());
  auto list = list_cloud_backups(call.runtime(), h->cloud->client, device->token);
  if (!list) return call.reject(list.error());
  call.resolve(record_json(*list, kCloudBackupsFields));
}

void fetch_command(CommandCall& call) {
  // The state and the argument are taken before the download, so that a missing one does not cost
  // a transfer.
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) return;
  auto id = call.arg(cmd::cloud_backup_fetch);
  if (!id) return;
  auto fetched = download_backup_from_cloud(call.app(), std::move(*id));
  if (!fetched) return call.reject(fetched.error());
  auto choice = set_pending_restore(*pending, fetched->path, fetched->manifest);
  if (!choice.ok()) return call.reject(choice.error());
  call.resolve(record_json(*choice, kRestoreChoiceFields));
}

void delete_command(CommandCall& call) {
  auto h = handles(call);
  if (!h) return;
  auto id = call.arg(cmd::cloud_backup_delete);
  if (!id) return;
  auto device = require_device(*h->state);
  if (!device.ok()) return call.reject(device.error());
  // The id comes from the page and becomes part of the request path, so it is checked before the
  // path is built.
  if (auto st = check_backup_id(*id); !st) return call.reject(st.error());
  auto answer = call_service(call.runtime(), h->cloud->client, ServiceMethod::del, fmt::format("/v1/backups/{}", *id),
                             device->token);
  if (!answer) return call.reject(answer.error());
  call.resolve_json("null");
}

void join_command(CommandCall& call) {
  auto h = handles(call);
  if (!h) return;
  auto pending = call.state<PendingRestore>("pending");
  if (!pending) return;
  auto device = require_device(*h->state);
  if (!device.ok()) return call.reject(device.error());
  auto check = check_keys(call.app(), h->state, h->cloud, *device);
  if (!check) return call.reject(check.error());
  // With no other computer's backup there is nothing to clash with, and with equal keys the data
  // already belongs together; in both cases nothing has to be restored.
  if (!check->chosen || check->same_keys) {
    if (check->fetched) {
      // The fetched copy only served the comparison. Its token goes before the folder does, so
      // none is left naming a removed file.
      drop_pending_in(*pending, check->fetched->path.parent_path());
      remove_tree_quietly(check->fetched->path.parent_path());
    }
    // The download's task has ended by now, so the first sync pass can claim the cloud for itself.
    auto shared = switch_sharing_on(call.app(), h->state);
    if (!shared) return call.reject(shared.error());
    return call.resolve_json(R"({"outcome":"joined"})");
  }
  // `fetched` holds a value here: a backup was chosen, and check_keys returns one only together
  // with its file. The file stays in the pending folder for the restore that the token stands for.
  auto choice = set_pending_restore(*pending, check->fetched->path, check->fetched->manifest, RestoreKind::join);
  if (!choice.ok()) return call.reject(choice.error());
  OrderedJson j = OrderedJson::object();
  j["outcome"] = "restore";
  j.update(
      record_json(JoinRestore{*choice, check->chosen->device_name, check->chosen->created_at}, kJoinRestoreFields));
  call.resolve(j);
}

void share_command(CommandCall& call) {
  auto shared = share_this_computer(call.app());
  if (!shared) return call.reject(shared.error());
  call.resolve(record_json(*shared, kCloudStatusFields));
}

}  // namespace

std::optional<size_t> choose_join_backup(const std::vector<CloudBackup>& backups) {
  std::optional<size_t> best;
  for (size_t i = 0; i < backups.size(); ++i) {
    if (backups[i].this_device) continue;
    // The times are compared as text, which gives the order in time only if the service writes
    // them all in one sortable format. On a tie the later entry wins: for times a, c, c at 0, 1
    // and 2 the answer is 2. An empty list, or one with only this computer's backups, gives
    // nothing.
    if (!best || backups[i].created_at >= backups[*best].created_at) best = i;
  }
  return best;
}

Result<FetchedBackup> download_backup_from_cloud(Application app, std::string id) {
  auto state = app.shell.state<AppState>();
  auto cloud = app.shell.state<Cloud>();
  if (!state || !cloud) return AppError::io("the application state is not ready");
  auto device = require_device(*state);
  if (!device.ok()) return std::move(device).error();
  // From here to end_cloud_task there must be no early return, or the task would stay claimed.
  // That is why the fallible steps sit in fetch_in_task and its result is returned only after the
  // task has ended and the status event is out.
  auto cancel = begin_cloud_task(*cloud, CloudPhase::downloading);
  if (!cancel.ok()) return std::move(cancel).error();
  emit_cloud_status(app, true);
  auto fetched = fetch_in_task(app, state, cloud, device->token, std::move(id), *cancel);
  end_cloud_task(*cloud);
  emit_cloud_status(app, true);
  return fetched;
}

Result<CloudStatus> share_this_computer(Application app) {
  auto state = app.shell.state<AppState>();
  auto cloud = app.shell.state<Cloud>();
  if (!state || !cloud) return AppError::io("the application state is not ready");
  auto device = require_device(*state);
  if (!device.ok()) return std::move(device).error();
  auto check = check_keys(app, state, cloud, *device);
  if (!check) return std::move(check).error();
  // The copy is removed whatever the comparison said, because sharing never offers a restore; only
  // join_command keeps the file.
  if (check->fetched) {
    if (auto pending = app.shell.state<PendingRestore>()) drop_pending_in(*pending, check->fetched->path.parent_path());
    remove_tree_quietly(check->fetched->path.parent_path());
  }
  // Other keys end the call before any setting is written, so automatic backup and sync stay as
  // they were.
  if (check->chosen && !check->same_keys) return AppError::sync_other_data();
  return switch_sharing_on(app, state);
}

void register_cloud_restore_commands(CommandRegistry& registry) {
  registry.add(cmd::cloud_backups, [](CommandCall& call) { return list_command(call); });
  registry.add(cmd::cloud_backup_fetch, [](CommandCall& call) { return fetch_command(call); });
  registry.add(cmd::cloud_backup_delete, [](CommandCall& call) { return delete_command(call); });
  registry.add(cmd::cloud_join, [](CommandCall& call) { return join_command(call); });
  registry.add(cmd::cloud_share, [](CommandCall& call) { return share_command(call); });
}

}  // namespace quorvel
