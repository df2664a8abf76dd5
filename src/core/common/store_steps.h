// Small steps shared by several areas: the binding of a soft delete, making an export folder and
// placing an exported file with the entry that logs it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "platform/json.h"
#include "store/database.h"

namespace quorvel {

// Binds the row's id as ?1 and the time text as ?2 of a prepared soft delete
// ("UPDATE note SET deleted_at = ?2 WHERE id = ?1"); `database` unless it has exactly two
// parameters. The caller then runs it inside its own transaction.
Status execute_id_at(Statement& st, std::string_view id, std::string_view at);

// One change of an archive's contents by this run's work session on it, as `change_archive` hands
// it to the step that writes it.
struct ArchiveChange {
  const Database& db;
  std::string session_id;
  std::string at;  // the change's time text
};
// The event that logs a change: its kind, the changed row and the payload.
struct ChangeEvent {
  std::string_view kind;
  std::optional<std::string> ref_id;
  Json payload = Json::object();
};
// The change skeleton: checks this run's open session on `archive_id` (`no_open_session`), then
// runs `write` and appends the event it returns in one transaction, committed only when both
// succeed. `write` makes its own further checks first (a case of the archive, a text's bounds).
Status change_archive(const StoreContext& ctx, std::string_view archive_id,
                      const std::function<Result<ChangeEvent>(const ArchiveChange&)>& write);

// `folder`/`name`, created with every missing parent; an existing folder is no failure. `io`.
Result<std::filesystem::path> ensure_dir(const std::filesystem::path& folder, std::string_view name);

// Moves the new file `written` to `target` and commits `record` (the entry that logs it) in one
// transaction of `ctx`'s store, so that no failure leaves the file without its entry or the entry
// without the file. `target` is replaced only when `may_replace` (otherwise an existing file there
// is `io` and stays); a replaced file comes back when the commit fails and is removed once it
// succeeds. `written` is gone afterwards either way. `locked`, `io`, `database`, `record`'s error.
Status place_file_with_entry(const StoreContext& ctx, const std::filesystem::path& written,
                             const std::filesystem::path& target, bool may_replace,
                             const std::function<Status()>& record);

}  // namespace quorvel
