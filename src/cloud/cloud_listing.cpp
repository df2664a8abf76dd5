/*
 * Asks the cloud service for its lists and turns the JSON answers into records, and writes the
 * sync marks to device.json. Each request goes through call_service_json, then a reader that takes
 * the answer apart field by field; entries that carry a link are checked before the caller gets
 * them. A failure at any step ends the call with that error, so no partial list is returned. Both
 * marks go through mark_device, which edits the device inside update_device.
 */
#include "cloud/cloud_listing.h"

#include <fmt/format.h>

namespace quorvel {

namespace {

Result<SyncChange> read_sync_change(const Json& v) {
  QV_ASSIGN(auto r, RecordReader::open(v, {"id", "seq", "device_name", "this_device", "size_bytes", "url"}));
  SyncChange c;
  QV_ASSIGN(c.id, r.text("id"));
  QV_ASSIGN(c.seq, r.i64("seq"));
  QV_ASSIGN(c.device_name, r.text("device_name"));
  QV_ASSIGN(c.this_device, r.boolean("this_device"));
  QV_ASSIGN(c.size_bytes, r.u64("size_bytes"));
  QV_ASSIGN(c.url, r.text("url"));
  return c;
}

Result<SyncBlob> read_sync_blob(const Json& v) {
  QV_ASSIGN(auto r, RecordReader::open(v, {"id", "name", "size_bytes", "url"}));
  SyncBlob b;
  QV_ASSIGN(b.id, r.text("id"));
  QV_ASSIGN(b.name, r.text("name"));
  QV_ASSIGN(b.size_bytes, r.u64("size_bytes"));
  QV_ASSIGN(b.url, r.text("url"));
  return b;
}

Result<CloudBackup> read_cloud_backup(const Json& v) {
  QV_ASSIGN(auto r, RecordReader::open(v, {"id", "device_name", "this_device", "created_at", "size_bytes"}));
  CloudBackup b;
  QV_ASSIGN(b.id, r.text("id"));
  QV_ASSIGN(b.device_name, r.text("device_name"));
  QV_ASSIGN(b.this_device, r.boolean("this_device"));
  QV_ASSIGN(b.created_at, r.text("created_at"));
  QV_ASSIGN(b.size_bytes, r.u64("size_bytes"));
  return b;
}

// Works for entries with both `url` and `id`, so for changes and blobs but not for CloudBackup,
// which has no link. One refused entry refuses the whole list.
template <typename T>
Status check_listed(const CloudServiceClient& client, const std::vector<T>& entries) {
  for (const auto& e : entries) {
    QV_TRY(check_link(client.is_local, e.url));
    QV_TRY(check_backup_id(e.id));
  }
  return ok_status();
}

// `edit` runs only when the file holds a device, and inside update_device, so it changes the
// values just read and not an older copy of the caller's.
Result<Device> mark_device(const std::filesystem::path& data_dir, const std::function<void(Device&)>& edit) {
  QV_ASSIGN(auto written, update_device(data_dir, [&](std::optional<Device>& d) -> Status {
              if (!d) return AppError::not_found("device");
              edit(*d);
              return ok_status();
            }));
  // The value is still an optional by type, so it is tested again before it is unwrapped.
  if (!written) return AppError::not_found("device");
  return std::move(*written);
}

}  // namespace

// Parses only. The links and ids are checked in list_sync_changes, so code that calls this reader
// directly gets them unchecked.
Result<SyncChanges> read_sync_changes(const Json& answer) {
  QV_ASSIGN(auto r, RecordReader::open(answer, {"changes", "last_seq"}));
  SyncChanges out;
  QV_ASSIGN(const Json* changes, r.required("changes"));
  QV_ASSIGN(out.changes, r.list<SyncChange>(changes, read_sync_change));
  QV_ASSIGN(out.last_seq, r.i64("last_seq"));
  return out;
}

Result<std::vector<SyncBlob>> read_sync_blobs(const Json& answer) {
  QV_ASSIGN(auto r, RecordReader::open(answer, {"blobs"}));
  QV_ASSIGN(const Json* blobs, r.required("blobs"));
  return r.list<SyncBlob>(blobs, read_sync_blob);
}

Result<CloudBackups> read_cloud_backups(const Json& answer) {
  QV_ASSIGN(auto r, RecordReader::open(answer, {"backups", "used_bytes", "quota_bytes", "max_bytes", "keep"}));
  CloudBackups out;
  QV_ASSIGN(const Json* backups, r.required("backups"));
  QV_ASSIGN(out.backups, r.list<CloudBackup>(backups, read_cloud_backup));
  QV_ASSIGN(out.used_bytes, r.u64("used_bytes"));
  QV_ASSIGN(out.quota_bytes, r.u64("quota_bytes"));
  QV_ASSIGN(out.max_bytes, r.u64("max_bytes"));
  QV_ASSIGN(out.keep, r.u32("keep"));
  return out;
}

// Makes a single request and does not ask for a following page; a caller that wants more has to
// call again with a later position.
Result<SyncChanges> list_sync_changes(Runtime& rt, const CloudServiceClient& client, std::string token, int64_t after) {
  auto json = call_service_json(rt, client, ServiceMethod::get, fmt::format("/v1/sync/changes?after={}", after),
                                std::move(token));
  if (!json) return std::move(json).error();
  auto page = read_sync_changes(*json);
  if (!page) return std::move(page).error();
  if (auto st = check_listed(client, page->changes); !st) return std::move(st).error();
  return std::move(page).value();
}

Result<std::vector<SyncBlob>> lookup_sync_blobs(Runtime& rt, const CloudServiceClient& client, std::string token,
                                                std::vector<std::string> names) {
  std::vector<SyncBlob> found;
  // 1200 names make three requests: 0 to 499, 500 to 999 and 1000 to 1199. `end` is capped at the
  // size so that the last group does not run past the names.
  for (size_t start = 0; start < names.size(); start += kBlobLookupGroup) {
    size_t end = std::min(names.size(), start + kBlobLookupGroup);
    Json body = Json::object();
    body["names"] = std::vector<std::string>(names.begin() + static_cast<ptrdiff_t>(start),
                                             names.begin() + static_cast<ptrdiff_t>(end));
    // The token is copied, not moved, because the next group needs it again.
    auto json = call_service_json(rt, client, ServiceMethod::post, "/v1/sync/blobs/lookup", token, std::move(body));
    if (!json) return std::move(json).error();
    auto blobs = read_sync_blobs(*json);
    if (!blobs) return std::move(blobs).error();
    if (auto st = check_listed(client, *blobs); !st) return std::move(st).error();
    // Entries are appended as the service lists them and are not matched with the requested names,
    // so callers must go by `name`, not by position.
    for (auto& b : *blobs) found.push_back(std::move(b));
  }
  return found;
}

Result<CloudBackups> list_cloud_backups(Runtime& rt, const CloudServiceClient& client, std::string token) {
  auto json = call_service_json(rt, client, ServiceMethod::get, "/v1/backups", std::move(token));
  if (!json) return std::move(json).error();
  return read_cloud_backups(*json);
}

// While this mark is unset, the check before closing counts a last pass as due without looking for
// unsent changes, unless a work session is open.
Result<Device> mark_full_pushed(const std::filesystem::path& data_dir) {
  return mark_device(data_dir, [](Device& d) { d.cloud.sync_full_pushed = true; });
}

Result<Device> record_pushed_change_set(const std::filesystem::path& data_dir, std::optional<int64_t> seq) {
  return mark_device(data_dir, [seq](Device& d) {
    d.cloud.sync_full_pushed = true;
    // With the cursor at 41, a pushed 42 moves it to 42, but a pushed 45 leaves it at 41: 42 to 44
    // have not been passed yet, and a listing after 45 would skip them. The test against INT64_MAX
    // keeps the + 1 from overflowing.
    if (seq && d.cloud.sync_cursor < INT64_MAX && *seq == d.cloud.sync_cursor + 1) d.cloud.sync_cursor = *seq;
  });
}

}  // namespace quorvel
