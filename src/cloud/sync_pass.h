// One sync pass: take in the change sets the user's computers sent since this computer's cursor,
// fetch the attachment files that merged rows need, and send this computer's recorded changes as
// one sealed change set. A pass is a cloud task with the phase syncing; it never fails, every
// failure becomes its outcome and is recorded in device.json (`sync_error`), a success sets
// `last_sync`.
//
// The pass works in the folder "sync" inside the cloud work folder and removes only that at its
// end, so a fetched cloud backup waiting there for the user's confirmation stays.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/cloud_task.h"
#include "platform/error.h"
#include "platform/json.h"
#include "shell/page_events.h"
#include "shell/shell.h"
#include "store/device_file.h"
#include "store/record_fields.h"

namespace quorvel {

// Rows merged from one computer (by its name) in one pass.
struct MergedFrom {
  std::string device;
  uint64_t changes = 0;
  bool operator==(const MergedFrom&) const = default;
};

inline constexpr Field<MergedFrom> kMergedFromFields[] = {
    field::text<&MergedFrom::device>("device"),
    field::natural<&MergedFrom::changes>("changes"),
};

struct SyncReport {
  std::vector<MergedFrom> merged;
  bool sent = false;     // a change set went up and was committed
  uint64_t skipped = 0;  // change sets sealed under another data key, skipped
};

// A done pass's members after "outcome".
inline constexpr Field<SyncReport> kSyncReportFields[] = {
    field::records<&SyncReport::merged, kMergedFromFields>("merged"),
    field::boolean<&SyncReport::sent>("sent"),
    field::natural<&SyncReport::skipped>("skipped"),
};

struct SyncOutcome {
  enum class Kind { done, off, failed };
  Kind kind = Kind::off;
  SyncReport report;  // done
  std::string code;   // failed: the error's code text
};

// The pass's own folder inside the cloud work folder.
inline constexpr const char* kSyncWorkFolder = "sync";

// The device a pass runs for: device.json holds a device with credentials and sync on, and the
// store is unlocked. device.json is read without the AppState lock, the status under it.
std::optional<Device> load_sync_settings(AppState& state);
std::optional<Device> load_sync_settings(Application& app);

// {"outcome":"done","merged":[...],"sent":b,"skipped":n} | {"outcome":"off"} |
// {"outcome":"failed","code":c}
OrderedJson sync_outcome_json(const SyncOutcome& outcome);

// A pass whose cloud task is claimed (phase syncing, a forced status sent).
struct ClaimedPass {
  Device device;
  AppStateHandle state;
  std::shared_ptr<Cloud> cloud;
  CancelFlag cancel;
};
// The start of a pass: the outcome instead when sync is off or the claim fails.
std::variant<ClaimedPass, SyncOutcome> claim_sync_pass(Application& app);
// The rest of a claimed pass: the work, the record in device.json, the end of the task.
SyncOutcome run_claimed_pass(Application& app, ClaimedPass pass, bool pull, bool push);
// The whole pass, in the caller's task; `pull` off takes in nothing (the last pass before closing).
SyncOutcome run_sync_pass(Application& app, bool pull, bool push);

// Pull (change sets, then wanted files) and push, without the task claim and the record.
Result<SyncReport> sync_with_cloud(Application& app, const Device& device, CancelFlag cancel, bool pull, bool push);

}  // namespace quorvel
