/*
 * Replaces the store in a data folder with the one in a backup, so that a failure or crash midway
 * can be rolled back. The backup is verified, unpacked into a staging folder beside the live store
 * and opened there with the password before the live store is touched. A journal is then written,
 * the old entries are renamed out and the new ones in, and removing the journal commits the
 * result. While the journal exists, recovery reads it and moves everything back, so recovery has
 * to run before another restore starts.
 */
#include "store/restore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/scope_guard.h"
#include "platform/unique_fd.h"
#include "store/backup_archive.h"
#include "store/backup_keys.h"
#include "store/backup_verify.h"
#include "store/data_dir.h"
#include "store/database.h"
#include "store/device_file.h"
#include "store/key_file.h"
#include "store/recovery_key_hold.h"
#include "store/unlock.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// The entries a restore replaces, in this order.
constexpr std::array<const char*, 4> kRestoredEntries = {data_names::kDatabase, data_names::kKeyFile,
                                                         data_names::kConfig, data_names::kVault};

// Null means no hook. It is atomic because it can be set while a restore on another thread reads
// it.
std::atomic<RestoreStepHook> g_hook{nullptr};

// Numbers the points one restore passes. The count depends on the entries: with three old and
// three new ones the last step is 13, and with no old ones it is 9, as the previous folder and its
// three renames drop out.
struct StepCounter {
  int n = 0;
  void operator()() {
    ++n;
    if (RestoreStepHook h = g_hook.load()) h(n);
  }
};

// The two device values a restore edits in place instead of moving, so undoing needs their earlier
// values.
struct SyncMembers {
  int64_t sync_cursor = 0;
  bool sync_full_pushed = false;
};

// What restore-journal.json records; folder names are relative to the data folder.
struct Journal {
  std::string staging;
  // Absent when the data folder held none of the restored entries, so there was nothing to set
  // aside.
  std::optional<std::string> previous;
  // Names found in the data folder before the first rename, and below it the names found in
  // staging. The two lists may differ, for example when only one side has a vault.
  std::vector<std::string> old_entries;
  std::vector<std::string> new_entries;
  // Absent when no device record was read; undoing then leaves the device values alone.
  std::optional<SyncMembers> device_before;
};

// Does not follow links, so a dangling link still counts as an entry.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A rename cannot cross file systems, which is why the staging and previous folders are created
// inside the data folder.
Status rename_entry(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return AppError::io_errno("rename " + from.string(), errno);
  return ok_status();
}

std::string journal_text(const Journal& j) {
  OrderedJson o = OrderedJson::object();
  o["staging"] = j.staging;
  // An absent value is written as null, not left out, because parse_journal refuses a journal
  // without this member or "device".
  o["previous"] = json_or_null(j.previous);
  o["old"] = j.old_entries;
  o["new"] = j.new_entries;
  if (j.device_before) {
    OrderedJson d = OrderedJson::object();
    d["sync_cursor"] = j.device_before->sync_cursor;
    d["sync_full_pushed"] = j.device_before->sync_full_pushed;
    o["device"] = std::move(d);
  } else {
    o["device"] = nullptr;
  }
  return pretty_json(o);
}

// A folder name written by this module: one component, no separators.
bool plain_name(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// The member `name` of `o` when it holds a value of the asked type; nothing otherwise.
const Json* member_of(const Json& o, const char* name, Json::value_t type) {
  // The type must match exactly. A JSON 42 parses as unsigned and -1 as signed, so parse_journal
  // looks up the cursor without this helper.
  auto it = o.find(name);
  return it != o.end() && it->type() == type ? &*it : nullptr;
}

// An empty array is a valid, empty list; a missing member, another type or a single non-text
// element gives nothing.
std::optional<std::vector<std::string>> text_list(const Json& o, const char* name) {
  const Json* list = member_of(o, name, Json::value_t::array);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *list) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// All or nothing: one bad member rejects the whole journal, so undo_moves never acts on a
// half-understood one.
std::optional<Journal> parse_journal(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  Journal j;
  const Json* staging = member_of(o, "staging", Json::value_t::string);
  if (!staging || !o.contains("previous") || !o.contains("device")) return std::nullopt;
  j.staging = staging->get<std::string>();
  if (!o["previous"].is_null()) {
    if (!o["previous"].is_string()) return std::nullopt;
    j.previous = o["previous"].get<std::string>();
  }
  auto old_entries = text_list(o, "old");
  auto new_entries = text_list(o, "new");
  if (!old_entries || !new_entries) return std::nullopt;
  j.old_entries = std::move(*old_entries);
  j.new_entries = std::move(*new_entries);
  if (const Json& device = o["device"]; !device.is_null()) {
    if (!device.is_object()) return std::nullopt;
    auto cursor = device.find("sync_cursor");
    const Json* pushed = member_of(device, "sync_full_pushed", Json::value_t::boolean);
    if (cursor == device.end() || !pushed || !(cursor->is_number_integer() || cursor->is_number_unsigned()))
      return std::nullopt;
    // A cursor such as 9223372036854775808 does not fit int64_t and would turn negative when
    // converted below.
    if (cursor->is_number_unsigned() && cursor->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    j.device_before = SyncMembers{cursor->get<int64_t>(), pushed->get<bool>()};
  }
  // These names are joined to the data folder and then renamed or removed, so something like
  // "../x" would reach outside it.
  if (!plain_name(j.staging) || (j.previous && !plain_name(*j.previous))) return std::nullopt;
  // undo_moves walks only the fixed entries and would silently pass over an unknown name, so such
  // a journal is refused.
  for (const auto* list : {&j.old_entries, &j.new_entries})
    for (const std::string& e : *list)
      if (std::find(kRestoredEntries.begin(), kRestoredEntries.end(), e) == kRestoredEntries.end()) return std::nullopt;
  return j;
}

// Without a device record nothing is changed and the call succeeds.
Status set_sync_members(const fs::path& data_dir, const SyncMembers& s) {
  auto r = update_device(data_dir, [&](std::optional<Device>& d) -> Status {
    if (!d) return ok_status();
    d->cloud.sync_cursor = s.sync_cursor;
    d->cloud.sync_full_pushed = s.sync_full_pushed;
    return ok_status();
  });
  if (!r.ok()) return std::move(r).error();
  return ok_status();
}

// Moves back whatever the journalled restore moved, then removes the journal. Each rename is
// atomic, so every entry is in exactly one place and the test below tells old from new: a name
// in the data folder is the restored one when the old one is in the previous folder (or there
// was no old one).
Status undo_moves(const fs::path& data_dir, const Journal& j) {
  const fs::path staging = data_dir / j.staging;
  const std::optional<fs::path> previous = j.previous ? std::optional(data_dir / *j.previous) : std::nullopt;
  for (const char* name : kRestoredEntries) {
    const fs::path here = data_dir / name;
    const bool was_old = contains(j.old_entries, name) && previous;
    // Say the database is in both lists. Stopped before its rename, the previous folder lacks it,
    // so the file here is the old one and stays. Stopped after the old one left, nothing is here
    // and only the second test acts. Stopped after the new one arrived, both act: new to staging,
    // old back. Running this again after an interruption therefore continues correctly.
    if (contains(j.new_entries, name) && has_entry(here) && (!was_old || has_entry(*previous / name))) {
      // Staging may already be gone, because the commit removes it before the journal.
      QV_TRY(create_private_dir(staging));
      // A rename onto a folder that is not empty fails, so a leftover of the same name goes first.
      remove_tree_quietly(staging / name);
      QV_TRY(rename_entry(here, staging / name));
    }
    if (was_old && has_entry(*previous / name) && !has_entry(here)) QV_TRY(rename_entry(*previous / name, here));
  }
  QV_TRY(fsync_dir(data_dir));
  // Done before the journal is removed, so an interruption here repeats the step at the next
  // recovery.
  if (j.device_before) QV_TRY(set_sync_members(data_dir, *j.device_before));
  remove_tree_quietly(staging);
  if (previous) {
    std::error_code ec;
    fs::remove(*previous, ec);  // only when empty: nothing of the old store is ever deleted
  }
  std::error_code ec;
  fs::remove(data_dir / kRestoreJournalName, ec);
  if (ec) return AppError::io("remove " + (data_dir / kRestoreJournalName).string() + ": " + ec.message());
  return fsync_dir(data_dir);
}

// Creates `target` and copies the entry into it while hashing, then flushes it to the device.
Status extract_entry(const BackupZip& zip, uint64_t index, const Entry& e, const fs::path& target) {
  QV_ASSIGN(UniqueFd fd, create_new_file(target));
  auto streamed = stream_backup_entry(zip, index, e.path, e.size, [&](std::span<const uint8_t> piece) -> Status {
    return write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()), target);
  });
  if (!streamed.ok()) return std::move(streamed).error();
  if (::fsync(fd.get()) != 0) return AppError::io_errno("sync " + target.string(), errno);
  // Closed by hand because the destructor could not report an error; release() keeps it from
  // closing the descriptor a second time.
  if (::close(fd.release()) != 0) return AppError::io_errno("close " + target.string(), errno);
  // Size and hash are known only after the whole entry is written, so a mismatch leaves the file
  // in staging for the caller's guard to remove.
  if (streamed->blake3 != e.blake3 || streamed->size != e.size) return AppError::validation("backup is damaged");
  return ok_status();
}

// Compares whole path components, so "/d/cloud2/a" is not inside "/d/cloud". The folder itself
// does not count as inside.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::absolute(inner, ec).lexically_normal();
  fs::path b = fs::absolute(outer, ec).lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return ai != a.end();
}

// The restore proper, with the lock held and a journal-free data folder.
Result<std::optional<fs::path>> restore_locked(AppInner& inner, const fs::path& backup, std::string_view password,
                                               RestoreKind kind) {
  StepCounter step;
  if (inner.open_session) return AppError::session_already_open();
  QV_ASSIGN(Manifest manifest, verify_backup_archive(backup));
  const fs::path& dd = inner.data_dir;
  QV_TRY(create_private_dir(dd));

  // The backup's key file must open with the password before anything is written.
  SecretBytes key;
  {
    QV_ASSIGN(BackupZip zip, open_backup_archive(backup));
    QV_ASSIGN(std::optional<std::string> key_text,
              read_backup_entry_text(zip, data_names::kKeyFile, kBackupKeyFileLimit));
    if (!key_text) return AppError::validation("backup is incomplete");
    QV_ASSIGN(KeyFile kf, parse_checked_key_file(*key_text));
    QV_ASSIGN(key, unwrap_with_password(kf, password));
  }

  QV_ASSIGN(fs::path staging, create_stamped_folder(dd, data_names::kRestoreStagingPrefix));
  // Runs on every return from here on. It is harmless after a failed undo, since staging holds
  // only copies from the backup and undo_moves recreates the folder.
  ScopeGuard staging_guard([&] { remove_tree_quietly(staging); });

  {
    QV_ASSIGN(BackupZip zip, open_backup_archive(backup));
    std::vector<fs::path> dirs{staging};
    for (const Entry& e : manifest.files) {
      fs::path target = staging / e.path;
      QV_TRY(create_private_dir(target.parent_path()));
      if (std::find(dirs.begin(), dirs.end(), target.parent_path()) == dirs.end()) dirs.push_back(target.parent_path());
      auto idx = zip.locate(e.path);
      if (!idx) return AppError::validation("backup is incomplete");
      QV_TRY(extract_entry(zip, *idx, e, target));
    }
    // Deepest first, so every folder's entry is durable in its parent.
    std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
      return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    // The unpacked files must be durable before the journal and the renames rely on them.
    for (const fs::path& d : dirs) QV_TRY(fsync_dir(d));
    QV_TRY(fsync_dir(dd));
  }
  step();

  {
    // A key file that changed since it was checked gives a key this database refuses.
    QV_ASSIGN(Database db, open_database((staging / data_names::kDatabase).string(), key.span()));
    // Runs on the staged copy, so a damaged database is refused while the live store is still in
    // place and unlocked.
    auto check = run_quick_check(db);
    if (!check.ok())
      return AppError::database(check.error().text().empty() ? describe(check.error()) : check.error().text());
    if (*check != "ok") return AppError::validation("backup database is damaged");
    if (kind == RestoreKind::join) {
      QV_ASSIGN(std::optional<SecretString> held, held_recovery_key(db));
      // Removed from the staged copy, before it becomes the live database. Any other kind of
      // restore keeps the held key.
      if (held) QV_TRY(release_recovery_key(db));
    }
  }

  // Lock the application; the store stays locked from here on.
  QV_TRY(lock_vault(inner));
  step();

  Journal j;
  j.staging = staging.filename().string();
  for (const char* name : kRestoredEntries) {
    std::error_code ec;
    (void)fs::status(dd / name, ec);
    if (!ec) j.old_entries.emplace_back(name);
    if (has_entry(staging / name)) j.new_entries.emplace_back(name);
  }
  std::optional<fs::path> previous;
  if (!j.old_entries.empty()) {
    QV_ASSIGN(fs::path p, create_stamped_folder(dd, data_names::kPreviousPrefix));
    previous = p;
    j.previous = p.filename().string();
    step();
  }
  if (auto device = read_device_file(dd))
    j.device_before = SyncMembers{device->cloud.sync_cursor, device->cloud.sync_full_pushed};
  // Must be durable before the first rename; otherwise a crash could leave moved entries with no
  // record of where they belong.
  QV_TRY(write_file_atomic(dd / kRestoreJournalName, journal_text(j)));
  QV_TRY(fsync_dir(dd));
  step();

  auto moves = [&]() -> Status {
    // All old entries leave before a new one arrives, so no rename lands on an old entry.
    for (const std::string& name : j.old_entries) {
      QV_TRY(rename_entry(dd / name, *previous / name));
      step();
    }
    if (previous) QV_TRY(fsync_dir(*previous));
    for (const std::string& name : j.new_entries) {
      QV_TRY(rename_entry(staging / name, dd / name));
      step();
    }
    QV_TRY(fsync_dir(dd));
    // With a cursor of 42 in the manifest the device gets 42 and true; without one it gets 0 and
    // false.
    QV_TRY(set_sync_members(dd, SyncMembers{manifest.sync_cursor.value_or(0), manifest.sync_cursor.has_value()}));
    step();
    return ok_status();
  }();
  if (!moves.ok()) {
    (void)undo_moves(dd, j);  // when this fails too, the journal stays for the next open
    return std::move(moves).error();
  }

  // Commit: the staging folder goes first, then the journal.
  remove_tree_quietly(staging);
  step();
  std::error_code ec;
  // This is the commit point. A stop before it makes the next recovery bring the old store back,
  // even though staging is already gone.
  fs::remove(dd / kRestoreJournalName, ec);
  (void)fsync_dir(dd);
  step();

  // Removes a cloud folder only when the backup was read from it; a backup kept elsewhere stays.
  // This waits until the commit, so a failed restore still has its source.
  for (const char* folder : {data_names::kCloud, data_names::kCloudRestore})
    if (lies_inside(backup, dd / folder)) remove_tree_quietly(dd / folder);
  // The folder holding the old store, which is kept, or nothing when there was no old store.
  return previous;
}

}  // namespace

void set_restore_step_hook(RestoreStepHook hook) { g_hook.store(hook); }

Status recover_interrupted_restore(const fs::path& data_dir) {
  const fs::path journal_path = data_dir / kRestoreJournalName;
  if (has_entry(journal_path)) {
    QV_ASSIGN(std::string text, read_file_text(journal_path, kSmallFileLimit));
    auto j = parse_journal(text);
    // Stops before the sweep below, leaving the journal and the staging folders as they are.
    if (!j) return AppError::io("unreadable restore journal " + journal_path.string());
    QV_TRY(undo_moves(data_dir, *j));
  }
  std::error_code ec;
  // Sweeps staging folders left by restores that stopped before writing a journal. Previous
  // folders have another prefix and are kept. A data folder that does not exist yet sets the
  // error, skips the loop and succeeds.
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(data_names::kRestoreStagingPrefix, 0) == 0) remove_tree_quietly(it->path());
  }
  return ok_status();
}

Result<std::optional<fs::path>> restore_from_backup(AppState& state, const fs::path& backup, std::string_view password,
                                                    RestoreKind kind) {
  auto guard = state.lock();
  // An earlier journal has to be settled first: restore_locked writes to the same name and would
  // lose the record of the earlier moves. The state lock is held across both calls.
  QV_TRY(recover_interrupted_restore(guard->data_dir));
  return restore_locked(*guard, backup, password, kind);
}

}  // namespace quorvel
