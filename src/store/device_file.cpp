/*
 * Converts a Device to JSON text and back, and carries that text to and from device.json. Reading
 * runs from the raw text through the strict parser and the typed member readers to parse_cloud,
 * and a fault on that path ends in an empty optional, except inside sync_unopened. Both public
 * writers take device_lock and then share write_unlocked, which takes no lock itself. Plain reads
 * take no lock either and rely on the file being replaced atomically.
 */
#include "store/device_file.h"

#include <limits>
#include <mutex>

#include "platform/files.h"
#include "platform/json.h"
#include "store/data_dir.h"

namespace quorvel {

namespace {

// Serialises every write and read-change-write of device.json in this process.
std::mutex& device_lock() {
  // Not recursive: a `change` callback that calls write_device_file or update_device would try to
  // take a lock its own thread already holds.
  static std::mutex m;
  return m;
}

// Readers of one member: false on a wrong type; an absent member keeps the default.
bool read_text(const Json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  // An absent member fails here, unlike in the readers below, which makes members read through
  // this one required.
  if (it == obj.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_bool(const Json& obj, const char* name, bool& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool read_opt_text(const Json& obj, const char* name, std::optional<std::string>& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_i64(const Json& obj, const char* name, int64_t& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return true;
  // A parsed non-negative number is stored as unsigned, so this branch takes negatives such as -5
  // and the next one takes 7.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<int64_t>();
    return true;
  }
  // The range test comes before the cast: 9223372036854775807 passes, while 9223372036854775808
  // would turn negative and is refused.
  if (it->is_number_unsigned() && it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  return false;
}

std::optional<CloudPrefs> parse_cloud(const Json& c) {
  // read_bool accepts an absent member, so the requirement for "auto" needs its own test.
  if (!c.is_object() || !c.contains("auto")) return std::nullopt;
  CloudPrefs p;
  bool ok = read_bool(c, "auto", p.auto_backup) && read_opt_text(c, "last_success", p.last_success) &&
            read_opt_text(c, "last_attempt", p.last_attempt) && read_opt_text(c, "last_error", p.last_error) &&
            read_bool(c, "sync", p.sync) && read_i64(c, "sync_cursor", p.sync_cursor) &&
            read_bool(c, "sync_full_pushed", p.sync_full_pushed) && read_opt_text(c, "last_sync", p.last_sync) &&
            read_opt_text(c, "sync_error", p.sync_error);
  if (!ok) return std::nullopt;
  if (auto it = c.find("sync_skipped"); it != c.end()) {
    // -1, 1.5 or a string here rejects the whole cloud object, and through parse_device the whole
    // device.
    if (!it->is_number_unsigned()) return std::nullopt;
    p.sync_skipped = it->get<uint64_t>();
  }
  if (auto it = c.find("sync_unopened"); it != c.end() && it->is_object()) {
    UnopenedSet u;
    // seq is also tested with contains because read_i64 reports success when it is absent. A
    // failure leaves sync_unopened empty and keeps the other preferences.
    if (read_i64(*it, "seq", u.seq) && it->contains("seq") && read_text(*it, "blake3", u.header_blake3))
      p.sync_unopened = std::move(u);
  }
  return p;
}

Status write_unlocked(const std::filesystem::path& data_dir, const Device& d) {
  QV_TRY(create_private_dir(data_dir));
  const auto target = data_dir / data_names::kDevice;
  // A stale device.tmp is removed and the sibling created anew by the atomic write itself.
  return write_file_atomic(target, serialize_device(d));
}

}  // namespace

std::string serialize_device(const Device& d) {
  OrderedJson cloud = OrderedJson::object();
  cloud["auto"] = d.cloud.auto_backup;
  cloud["last_success"] = json_or_null(d.cloud.last_success);
  cloud["last_attempt"] = json_or_null(d.cloud.last_attempt);
  cloud["last_error"] = json_or_null(d.cloud.last_error);
  cloud["sync"] = d.cloud.sync;
  cloud["sync_cursor"] = d.cloud.sync_cursor;
  cloud["sync_full_pushed"] = d.cloud.sync_full_pushed;
  cloud["last_sync"] = json_or_null(d.cloud.last_sync);
  cloud["sync_error"] = json_or_null(d.cloud.sync_error);
  if (d.cloud.sync_skipped > 0) cloud["sync_skipped"] = d.cloud.sync_skipped;
  if (d.cloud.sync_unopened) {
    OrderedJson u = OrderedJson::object();
    u["seq"] = d.cloud.sync_unopened->seq;
    u["blake3"] = d.cloud.sync_unopened->header_blake3;
    cloud["sync_unopened"] = std::move(u);
  }
  OrderedJson j = OrderedJson::object();
  j["device_id"] = d.device_id;
  j["token"] = d.token;
  j["name"] = d.name;
  j["cloud"] = std::move(cloud);
  return pretty_json(j);
}

std::optional<Device> parse_device(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  Device d;
  if (!read_text(j, "device_id", d.device_id) || !read_text(j, "token", d.token) || !read_text(j, "name", d.name)) {
    return std::nullopt;
  }
  // An absent "cloud" keeps the default preferences; one that is present but invalid rejects the
  // device.
  if (auto it = j.find("cloud"); it != j.end()) {
    auto cloud = parse_cloud(*it);
    if (!cloud) return std::nullopt;
    d.cloud = std::move(*cloud);
  }
  return d;
}

std::optional<Device> read_device_file(const std::filesystem::path& data_dir) {
  auto text = read_file_text(data_dir / data_names::kDevice, kSmallFileLimit);
  if (!text.ok()) return std::nullopt;
  return parse_device(*text);
}

Status write_device_file(const std::filesystem::path& data_dir, const Device& d) {
  std::lock_guard guard(device_lock());
  return write_unlocked(data_dir, d);
}

Result<std::optional<Device>> update_device(const std::filesystem::path& data_dir, const DeviceChange& change) {
  std::lock_guard guard(device_lock());
  // Read under the lock, so no other writer in this process can slip in between this and the
  // write.
  std::optional<Device> device = read_device_file(data_dir);
  QV_TRY(change(device));
  // An emptied `device` skips the write but does not delete an existing device.json.
  if (device) QV_TRY(write_unlocked(data_dir, *device));
  return device;
}

}  // namespace quorvel
