/*
 * Brings the local store and the cloud level: it imports the change sets after the stored cursor,
 * fetches the attachment files still wanted, then seals and uploads local changes. A pass first
 * claims the cloud task, then does this work, clears its folder, writes the outcome to device.json
 * and ends the task, in that order. One Pass object carries the handles, the cancel flag and the
 * growing report through the steps, while the cursor lives in device.json and is read again for
 * each page. The AppState lock is taken for short steps and is not held across listing, downloads
 * or uploads.
 */
#include "cloud/sync_pass.h"

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "cloud/cloud_download.h"
#include "cloud/cloud_listing.h"
#include "cloud/cloud_state.h"
#include "cloud/cloud_upload.h"
#include "commands/frame.h"
#include "core/common/store_context.h"
#include "core/sync/change_export.h"
#include "core/sync/change_import.h"
#include "core/sync/change_set.h"
#include "core/sync/row_access.h"
#include "platform/blake3.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "store/app_status.h"
#include "store/data_dir.h"
#include "store/vault.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// Both parts are needed: a device with an id but an empty token counts as having no credentials,
// and sync is then off for it.
bool has_credentials(const Device& d) { return !d.device_id.empty() && !d.token.empty(); }

// Keeps one entry per device name, in order of first appearance. Sets of 3 and then 4 changes from
// the same name give one entry of 7, and two computers that share a name are counted together.
void add_merged(std::vector<MergedFrom>& merged, const std::string& device, uint64_t changes) {
  for (auto& m : merged) {
    if (m.device == device) {
      m.changes += changes;
      return;
    }
  }
  merged.push_back({device, changes});
}

// Everything one pass needs, fixed at its start.
struct Pass {
  Application& app;
  AppStateHandle state;
  std::shared_ptr<Cloud> cloud;
  // A reference to the settings as they were when the pass was claimed, so the caller must keep
  // them alive. Values that move during the pass, such as the cursor, are read from device.json
  // instead.
  const Device& device;
  CancelFlag cancel;
  fs::path dir;  // the pass's own folder inside the cloud work folder
  SyncReport report;

  Runtime& rt() { return app.runtime; }
  const CloudServiceClient& client() { return cloud->client; }
  // An empty flag means the pass cannot be cancelled. The flag is polled between items here and is
  // also handed to the transfers.
  bool cancelled() const { return cancel && cancel->load(); }
};

// Without a device file the cursor is 0, the start of the change list.
int64_t read_cursor(const AppState& state) {
  auto device = read_device_file(state.data_dir());
  return device ? device->cloud.sync_cursor : 0;
}

Result<SyncChanges> list_changes(Pass& p, int64_t after) {
  return with_rate_limit_retries<SyncChanges>(p.rt(), p.client(), [&] {
    return list_sync_changes(p.rt(), p.client(), p.device.token, after);
  });
}

Result<std::vector<SyncBlob>> lookup_blobs(Pass& p, const std::vector<std::string>& names) {
  return with_rate_limit_retries<std::vector<SyncBlob>>(p.rt(), p.client(), [&] {
    return lookup_sync_blobs(p.rt(), p.client(), p.device.token, names);
  });
}

// An empty optional is a successful call without an upload record. The caller decides what that
// means: push_sealed accepts it for an attachment file but not for a change set.
Result<std::optional<Uploaded>> upload(Pass& p, const UploadKind& kind, const fs::path& path) {
  const CloudProgress progress = transfer_progress(p.app);
  return with_rate_limit_retries<std::optional<Uploaded>>(p.rt(), p.client(), [&] {
    return upload_to_cloud(p.rt(), p.client(), p.device.token, kind, path, progress, p.cancel);
  });
}

Status download(Pass& p, const std::string& id, DownloadLink link, fs::path file) {
  return download_from_cloud(p.rt(), p.client(), p.device.token, id, std::move(link), std::move(file),
                             transfer_progress(p.app), p.cancel);
}

// The BLAKE3 hash of a downloaded change set's magic, header length and header (at most
// 1 MiB): what decides whether two downloads failed to open the same way.
Result<std::string> header_fingerprint(const fs::path& file) {
  QV_ASSIGN(UniqueFd fd, open_regular_file(file));
  std::string head(8 + sync::kMaxHeaderBytes, '\0');
  size_t got = 0;
  // A single read may return fewer bytes than asked for, so the loop goes on until the buffer is
  // full or the file ends. A read interrupted by a signal is repeated.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AppError::io_errno("read " + file.string(), errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  // Bytes 4 to 7 hold the header length, high byte first. With 00 00 01 2C the length is 300, so
  // the first 308 bytes are hashed and the body after them has no influence. A length beyond what
  // was read keeps all the bytes read, and a file shorter than 8 bytes is hashed whole.
  if (got >= 8) {
    const auto* b = reinterpret_cast<const unsigned char*>(head.data());
    const uint64_t length = (uint64_t{b[4]} << 24) | (uint64_t{b[5]} << 16) | (uint64_t{b[6]} << 8) | b[7];
    head.resize(static_cast<size_t>(std::min<uint64_t>(got, 8 + length)));
  }
  return blake3_hex(head);
}

// A set that twice in one pass did not open under this data key (`sync_other_data`). It counts as
// another data key's only when an earlier pass recorded the same header for it: then the cursor
// moves past it and the skip is counted. Otherwise this download is recorded and the answer is
// false: the pass stops before the set and a later pass fetches it afresh.
Result<bool> skip_if_unopened_before(const AppState& state, int64_t seq, const fs::path& file) {
  QV_ASSIGN(std::string fingerprint, header_fingerprint(file));
  bool skipped = false;
  auto written = update_device(state.data_dir(), [&](std::optional<Device>& d) -> Status {
    if (!d) return ok_status();
    const UnopenedSet seen{seq, fingerprint};
    // Both the position and the fingerprint must match. If set 41 fails in one pass, its pair is
    // stored and the answer is false; if the next pass finds the same pair, the cursor goes to 41
    // and the answer is true. A different header for 41 replaces the record and the count starts
    // again.
    if (d->cloud.sync_unopened != seen) {
      d->cloud.sync_unopened = seen;
      return ok_status();
    }
    d->cloud.sync_unopened.reset();
    // The maximum keeps the cursor from moving back if device.json already holds a later position.
    d->cloud.sync_cursor = std::max(d->cloud.sync_cursor, seq);
    d->cloud.sync_skipped += 1;
    skipped = true;
    return ok_status();
  });
  // `skipped` is trusted only after the write succeeded. Otherwise the pass would go on past a set
  // that the stored cursor has not passed.
  if (!written.ok()) return written.error();
  return skipped;
}

// A fresh download of the change set, then its import.
Result<sync::ApplySummary> fetch_and_import(Pass& p, const SyncChange& change, fs::path file) {
  if (auto got = download(p, change.id, DownloadLink{change.url, change.size_bytes}, file); !got.ok())
    return got.error();
  const sync::ImportInput input{file, change.seq, change.this_device};
  return run_blocking(p.rt(), [&] { return sync::import_change_set(*p.state, input); });
}

// Pulls pages of change sets from the cursor. `stopped` is set when a work session of this run
// was found open before a change set: pulling then ends quietly.
Status pull_change_sets(Pass& p, bool& stopped) {
  for (;;) {
    // The position is read from device.json for each page, so the next request starts from what
    // was recorded while the previous page was handled.
    const int64_t position = read_cursor(*p.state);
    auto page = list_changes(p, position);
    if (!page.ok()) return page.error();
    if (page->changes.empty()) return ok_status();
    // A page must lead past the position it was asked for, or the pass would list for ever.
    if (page->changes.back().seq <= position)
      return AppError::server(fmt::format("the change list did not move past {}", position));
    for (const SyncChange& change : page->changes) {
      if (p.cancelled()) return AppError::cancelled();
      // The lock lasts only for this test, so a session can open between two sets; that is why the
      // test is repeated before each one. Sets already imported stay imported.
      if (p.state->lock()->open_session) {
        stopped = true;
        return ok_status();
      }
      if (auto st = create_private_dir(p.dir); !st) return st;
      const fs::path file = p.dir / "incoming.changes";
      auto imported = fetch_and_import(p, change, file);
      // A key damaged on the way looks like another data key's: the set is fetched again.
      if (!imported.ok() && imported.error().code() == ErrorCode::sync_other_data)
        imported = fetch_and_import(p, change, file);
      if (!imported.ok()) {
        if (imported.error().code() != ErrorCode::sync_other_data) return imported.error();
        // The file now holds the second download, and its header is the one compared with the
        // earlier pass.
        auto skipped = run_blocking(p.rt(), [&] { return skip_if_unopened_before(*p.state, change.seq, file); });
        if (!skipped.ok()) return skipped.error();
        // On the first sighting the pass ends with the original error, so later sets are not
        // imported ahead of this one.
        if (!*skipped) return imported.error();
        ++p.report.skipped;
        continue;
      }
      // Sets this computer sent itself, and sets that changed nothing, are left out of the report.
      const uint64_t changes = imported->changes();
      if (changes > 0 && !change.this_device) add_merged(p.report.merged, change.device_name, changes);
    }
    // With last_seq 75, a page ending at 60 leads to another request, while one ending at 75 ends
    // the pull without asking for an empty page.
    if (page->changes.back().seq >= page->last_seq) return ok_status();
  }
}

// The wanted names whose files are missing; the others (and malformed names) leave the table.
Result<std::vector<std::string>> scan_wanted(AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  const Database& db = inner.unlocked->db;
  QV_ASSIGN(Statement st, db.prepare("SELECT blob FROM sync_blob_wanted ORDER BY blob"));
  // The names are collected before the loop, because the loop deletes from the table they come
  // from.
  QV_ASSIGN(auto names, collect_rows(st, [](const Statement& row) { return row.required_text(0); }));
  const fs::path vault = inner.data_dir / data_names::kVault;
  std::vector<std::string> fetch;
  for (const auto& name : names) {
    if (sync::is_blob_name(name) && !path_exists(blob_path(vault, name))) {
      fetch.push_back(name);
    } else {
      QV_TRY(db.execute("DELETE FROM sync_blob_wanted WHERE blob = ?1", name));
    }
  }
  return fetch;
}

// Checks a fetched file against its attachment row (key, structure, every chunk and the hash of
// the plaintext) and moves it into the store; a file that fails stays out and its name wanted.
Status place_fetched_file(const std::string& name, const fs::path& downloaded, AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  const Database& db = inner.unlocked->db;
  QV_ASSIGN(Statement st, db.prepare("SELECT wrapped_key, blake3 FROM attachment WHERE blob = ?1 LIMIT 1"));
  st.bind(1, name);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("attachment");
  QV_ASSIGN(auto wrapped, st.nullable_text(0));
  QV_ASSIGN(auto hash, st.nullable_text(1));
  if (!wrapped || !hash) return AppError::not_found("attachment");
  QV_ASSIGN(SecretBytes file_key, unwrap_file_key(*wrapped, inner.unlocked->key.span()));
  {
    QV_ASSIGN(BlobReader reader, open_blob_file(downloaded, std::move(file_key)));
    QV_TRY(verify_blob_plaintext(reader, *hash));
  }
  const fs::path target = blob_path(inner.data_dir / data_names::kVault, name);
  QV_TRY(create_private_dir(target.parent_path()));
  std::error_code ec;
  // The move comes before the row is deleted. If the delete fails, the name stays wanted, and the
  // next scan finds the file in place and drops the name. In the opposite order a failed move
  // would leave the file missing and no longer wanted.
  fs::rename(downloaded, target, ec);
  if (ec) return AppError::io(fmt::format("move {}: {}", target.string(), ec.message()));
  return db.execute("DELETE FROM sync_blob_wanted WHERE blob = ?1", name);
}

// The lock is taken once for the scan and once per file for placing it, so the store stays usable
// during downloads. Names the service does not return are left in the table and are asked for
// again by a later pass.
Status fetch_wanted_files(Pass& p) {
  AppStateHandle state = p.state;
  auto fetch = with_state_lock(p.rt(), state, scan_wanted);
  if (!fetch.ok()) return fetch.error();
  if (fetch->empty()) return ok_status();
  auto blobs = lookup_blobs(p, *fetch);
  if (!blobs.ok()) return blobs.error();
  if (auto st = create_private_dir(p.dir); !st) return st;
  for (const SyncBlob& blob : *blobs) {
    if (p.cancelled()) return AppError::cancelled();
    // The name comes from the service and becomes part of a path, so it is checked before the path
    // is built.
    if (!sync::is_blob_name(blob.name)) return AppError::validation("invalid file name");
    const fs::path file = p.dir / fmt::format("{}.blob", blob.name);
    if (auto got = download(p, blob.id, DownloadLink{blob.url, blob.size_bytes}, file); !got.ok()) return got.error();
    auto placed =
        with_state_lock(p.rt(), state, [&](AppInner& inner) { return place_fetched_file(blob.name, file, inner); });
    // After a successful move nothing is left at this path; after a failed check this removes the
    // rejected copy.
    remove_tree_quietly(file);
    // A damaged copy on the service waits, still wanted, for a later pass; the rest goes on.
    if (!placed.ok() && placed.error().code() != ErrorCode::crypto) return placed.error();
  }
  return ok_status();
}

Status push_sealed(Pass& p, const sync::Sealed& sealed) {
  // The service check: a request that must succeed before anything goes up.
  auto check = list_changes(p, std::numeric_limits<int64_t>::max());
  if (!check.ok()) return check.error();
  // Attachment files go up before the change set that refers to them, so another computer that
  // merges the set can already find them. Files the service holds are not sent again, and those
  // missing from the local store are passed over.
  if (!sealed.blob_files.empty()) {
    std::vector<std::string> names;
    for (const auto& [name, path] : sealed.blob_files) names.push_back(name);
    auto held = lookup_blobs(p, names);
    if (!held.ok()) return held.error();
    std::set<std::string> on_service;
    for (const auto& b : *held) on_service.insert(b.name);
    for (const auto& [name, path] : sealed.blob_files) {
      if (on_service.count(name) || !path_exists(path)) continue;
      if (p.cancelled()) return AppError::cancelled();
      if (auto sent = upload(p, UploadKind::blob(name), path); !sent.ok()) return sent.error();
    }
  }
  if (p.cancelled()) return AppError::cancelled();
  auto sent = upload(p, UploadKind::change(), sealed.file);
  if (!sent.ok()) return sent.error();
  if (!*sent) return AppError::server("change set refused");
  const std::optional<int64_t> seq = (*sent)->seq;
  // The bound was fixed at export. The upload runs without the AppState lock, so the commit must
  // not reach changes recorded in the meantime.
  const int64_t upto = sealed.dirty_upto;
  // What the change set carried is committed, then the cursor rule of a pushed set applied.
  auto committed =
      with_state_lock(p.rt(), p.state, [&](AppInner& inner) { return sync::commit_sent_changes(inner, upto); });
  if (!committed.ok()) return committed.error();
  if (auto recorded = run_blocking(p.rt(), [&] { return record_pushed_change_set(p.state->data_dir(), seq); });
      !recorded.ok())
    return recorded.error();
  p.report.sent = true;
  return ok_status();
}

Status push_changes(Pass& p) {
  AppStateHandle state = p.state;
  // Until a full push is recorded, the export is asked for the whole store and not only for recent
  // changes.
  const bool full = !p.device.cloud.sync_full_pushed;
  sync::ExportInput input{p.dir, p.device.name, full};
  auto exported = run_blocking(p.rt(), [&] { return sync::export_change_set(*state, input); });
  if (!exported.ok()) return exported.error();
  // An open work session is no failure: the pass succeeds with `sent` false, and a later pass can
  // send the changes.
  if (std::holds_alternative<sync::SessionOpen>(*exported)) return ok_status();
  if (std::holds_alternative<sync::NothingToSend>(*exported)) {
    // A full export with nothing in it still counts as done and is recorded, or each later pass
    // would ask for a full one again.
    if (!full) return ok_status();
    auto marked = run_blocking(p.rt(), [&] { return mark_full_pushed(state->data_dir()); });
    if (!marked.ok()) return marked.error();
    return ok_status();
  }
  const auto& sealed = std::get<sync::Sealed>(*exported);
  Status pushed = push_sealed(p, sealed);
  // The sealed file is removed after a failed push too, since the next pass exports afresh.
  remove_tree_quietly(sealed.file);
  return pushed;
}

// The pass's record in device.json; a write that fails is dropped.
void record_outcome(AppState& state, const Status& result) {
  if (!result.ok() && result.error().code() == ErrorCode::cancelled) return;
  // The time is taken first, so the AppState lock is already released when device.json is updated.
  const std::string now = now_text(store_context(*state.lock()));
  (void)update_device(state.data_dir(), [&](std::optional<Device>& d) -> Status {
    if (!d) return ok_status();
    if (result.ok()) {
      d->cloud.last_sync = now;
      d->cloud.sync_error.reset();
    } else {
      d->cloud.sync_error = std::string(app_error_code(result.error()));
    }
    return ok_status();
  });
}

}  // namespace

// The device file is tested first, so the lock is not taken when sync is off. A status that cannot
// be read counts as off, like a locked store.
std::optional<Device> load_sync_settings(AppState& state) {
  auto device = read_device_file(state.data_dir());
  if (!device || !has_credentials(*device) || !device->cloud.sync) return std::nullopt;
  auto guard = state.lock();
  auto status = read_app_status(guard->data_dir, guard->app_version, guard->unlocked ? &guard->unlocked->db : nullptr);
  if (!status.ok() || status->stage != Stage::unlocked) return std::nullopt;
  return device;
}

std::optional<Device> load_sync_settings(Application& app) {
  auto state = app.shell.state<AppState>();
  if (!state) return std::nullopt;
  return load_sync_settings(*state);
}

OrderedJson sync_outcome_json(const SyncOutcome& o) {
  OrderedJson j = OrderedJson::object();
  switch (o.kind) {
    case SyncOutcome::Kind::done:
      j["outcome"] = "done";
      // The report's members are merged beside "outcome", not nested under a key of their own.
      j.update(record_json(o.report, kSyncReportFields));
      break;
    case SyncOutcome::Kind::off: j["outcome"] = "off"; break;
    case SyncOutcome::Kind::failed:
      j["outcome"] = "failed";
      j["code"] = o.code;
      break;
  }
  return j;
}

// Pulling comes before pushing. An error at any step ends the work and drops the report, but sets
// imported before it stay imported.
Result<SyncReport> sync_with_cloud(Application& app, const Device& device, CancelFlag cancel, bool pull, bool push) {
  Pass p{app,    app.shell.state<AppState>(), app.shell.state<Cloud>(),
         device, std::move(cancel),           cloud_work_dir(app) / kSyncWorkFolder,
         {}};
  if (!p.state || !p.cloud) return AppError::locked();
  if (pull) {
    bool stopped = false;
    if (auto st = pull_change_sets(p, stopped); !st) return st.error();
    // An open session skips the wanted files only. The push still runs and makes its own check for
    // a session during export.
    if (!stopped) {
      if (auto st = fetch_wanted_files(p); !st) return st.error();
    }
  }
  if (push) {
    if (auto st = push_changes(p); !st) return st.error();
  }
  return std::move(p.report);
}

// A caller that receives a ClaimedPass holds the cloud task and must hand it to run_claimed_pass,
// which ends the task. A failed claim is reported but not written to device.json.
std::variant<ClaimedPass, SyncOutcome> claim_sync_pass(Application& app) {
  SyncOutcome out;
  auto device = load_sync_settings(app);
  auto cloud = app.shell.state<Cloud>();
  auto state = app.shell.state<AppState>();
  if (!device || !cloud || !state) return out;  // off
  auto cancel = begin_cloud_task(*cloud, CloudPhase::syncing);
  if (!cancel.ok()) {
    out.kind = SyncOutcome::Kind::failed;
    out.code = std::string(app_error_code(cancel.error()));
    return out;
  }
  emit_cloud_status(app, true);
  return ClaimedPass{std::move(*device), std::move(state), std::move(cloud), std::move(*cancel)};
}

SyncOutcome run_sync_pass(Application& app, bool pull, bool push) {
  auto claimed = claim_sync_pass(app);
  if (auto* out = std::get_if<SyncOutcome>(&claimed)) return std::move(*out);
  return run_claimed_pass(app, std::get<ClaimedPass>(std::move(claimed)), pull, push);
}

SyncOutcome run_claimed_pass(Application& app, ClaimedPass pass, bool pull, bool push) {
  SyncOutcome out;
  const auto& state = pass.state;
  const auto& cloud = pass.cloud;
  Result<SyncReport> result = AppError::io("the sync pass ended early");
  // An exception becomes an ordinary failure here, so the clean-up, the record and the end of the
  // task below still run.
  try {
    result = sync_with_cloud(app, pass.device, pass.cancel, pull, push);
  } catch (const std::exception& e) {
    result = AppError::io(fmt::format("the sync pass failed: {}", e.what()));
  }
  const fs::path work = cloud_work_dir(app);
  // The folder is cleared and the outcome recorded while the task is still claimed. The status is
  // sent last, when device.json and the task are both in their final state.
  remove_tree_quietly(work / kSyncWorkFolder);
  {
    std::error_code ec;
    fs::remove(work, ec);  // only when nothing else waits there
  }
  record_outcome(*state, result.ok() ? ok_status() : Status(result.error()));
  end_cloud_task(*cloud);
  emit_cloud_status(app, true);

  if (!result.ok()) {
    out.kind = SyncOutcome::Kind::failed;
    out.code = std::string(app_error_code(result.error()));
    return out;
  }
  out.kind = SyncOutcome::Kind::done;
  out.report = std::move(*result);
  if (!out.report.merged.empty()) {
    // The pass is already recorded as done, so a failure to send the event must not change its
    // outcome.
    try {
      app.shell.emit(kSyncMergedEvent, records_text(out.report.merged, kMergedFromFields));
    } catch (...) {}
  }
  return out;
}

}  // namespace quorvel
