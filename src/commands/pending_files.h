// The pending-file flow: files picked in the dialog or dropped on the window are kept in `Pending`
// under a random token until `import_pending` seals and records them; and the import itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/frame.h"
#include "commands/managed_states.h"
#include "core/attachments/attachments.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kImportMaxFiles = 100;

// The token of a pending set and one name per path, in order.
struct PendingFiles {
  int64_t token = 0;               // below 2^53
  std::vector<std::string> names;  // last path component, invalid UTF-8 replaced; "" when none
  bool operator==(const PendingFiles&) const = default;
};

inline constexpr Field<PendingFiles> kPendingFilesFields[] = {
    field::integer<&PendingFiles::token>("token"),
    field::texts<&PendingFiles::names>("names"),
};

// A sent name (at `index` of the names) whose clash key equals that of an existing attachment.
struct NameClash {
  int64_t index = 0;
  std::string name;
  std::string existing_id;
  std::string existing_name;
  std::string existing_created_at;
};

inline constexpr Field<NameClash> kNameClashFields[] = {
    field::integer<&NameClash::index>("index"),
    field::text<&NameClash::name>("name"),
    field::text<&NameClash::existing_id>("existing_id"),
    field::text<&NameClash::existing_name>("existing_name"),
    field::text<&NameClash::existing_created_at>("existing_created_at"),
};

// Replaces the pending set of `app` with `paths` under a fresh token (below 2^53). Filters
// nothing: callers pass regular files only. Nothing when the random source fails or no `Pending`
// state is registered; `Pending` is then untouched.
std::optional<PendingFiles> register_pending_files(Application& app, std::vector<std::filesystem::path> paths);

// The compact text of the record (the payload of "files-dropped").
std::string serialize_pending_files(const PendingFiles& files);

// Takes the set out when its token is `token`; otherwise leaves it and fails with `validation`
// "files expired".
Result<std::vector<std::filesystem::path>> take_pending_paths(Pending& pending, uint64_t token);
// The paths whose indexes are not in `skip`, in order.
std::vector<std::filesystem::path> without_skipped(std::vector<std::filesystem::path> paths,
                                                   const std::vector<uint64_t>& skip);

// The whole import, on a blocking thread: the checks under the lock, sealing without it, the
// recording under it again. A failure leaves no row and no sealed file of the call behind.
Result<std::vector<Attachment>> import_files(AppState& state, const std::string& archive_id,
                                             const std::optional<std::string>& case_id,
                                             const std::vector<std::filesystem::path>& paths);

// pick_files, attachment_name_clashes, import_pending.
void register_pending_file_commands(CommandRegistry& registry);

}  // namespace quorvel
