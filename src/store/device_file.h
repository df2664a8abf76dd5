// device.json: this computer's cloud identity (device id, service token, name) and its cloud
// preferences. Reading is tolerant (any fault gives nothing); writing replaces the file through
// device.tmp with permission bits 0600. Every write, and every read-change-write through
// `update_device`, is serialised by one process-wide lock, so commands and cloud work cannot lose
// each other's changes. The token is a secret: never log it or put it in an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvel {

// A change set that did not open under this data key on a pass, with the BLAKE3 hash of the
// download's header: the set counts as another data key's only when a later pass's fresh download
// fails the same way.
struct UnopenedSet {
  int64_t seq = 0;
  std::string header_blake3;
  bool operator==(const UnopenedSet&) const = default;
};

struct CloudPrefs {
  bool auto_backup = false;  // member "auto"
  std::optional<std::string> last_success;
  std::optional<std::string> last_attempt;
  std::optional<std::string> last_error;
  bool sync = false;
  int64_t sync_cursor = 0;
  bool sync_full_pushed = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> sync_error;
  // Change sets of the service sealed under another data key that passes skipped; written only
  // when above 0, absent reads as 0.
  uint64_t sync_skipped = 0;
  // Member "sync_unopened" {seq, blake3}; written only when present, a malformed one reads as none.
  std::optional<UnopenedSet> sync_unopened = std::nullopt;
  bool operator==(const CloudPrefs&) const = default;
};

struct Device {
  std::string device_id;
  std::string token;
  std::string name;
  CloudPrefs cloud;
  bool operator==(const Device&) const = default;
};

// The file's text: members in the written order, every member present, two-space layout,
// no final line feed.
std::string serialize_device(const Device& d);
// Nothing for any fault: not JSON, a missing required member, a wrong type, a repeated member,
// a non-integer or out-of-range sync_cursor, a cloud object without "auto". Unknown members skip.
std::optional<Device> parse_device(std::string_view text);

// data_dir/device.json, or nothing when it is missing, unreadable or not a valid device file.
std::optional<Device> read_device_file(const std::filesystem::path& data_dir);
// Creates the data folder when missing, removes a stale device.tmp and replaces device.json
// (0600). Failures are `io`; device.json is then unchanged.
Status write_device_file(const std::filesystem::path& data_dir, const Device& d);

// Reads device.json, lets `change` edit it and writes it back, holding the device-file lock
// throughout. `change` receives nothing when there is no valid file; when it leaves nothing (or
// fails) nothing is written. Answers the device as written (or nothing).
using DeviceChange = std::function<Status(std::optional<Device>&)>;
Result<std::optional<Device>> update_device(const std::filesystem::path& data_dir, const DeviceChange& change);

}  // namespace quorvel
