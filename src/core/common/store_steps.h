// Small steps shared by several areas: the binding of a soft delete and making an export folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "store/database.h"

namespace quorvel {

// Binds the row's id as ?1 and the time text as ?2 of a prepared soft delete
// ("UPDATE note SET deleted_at = ?2 WHERE id = ?1"); `database` unless it has exactly two
// parameters. The caller then runs it inside its own transaction.
Status execute_id_at(Statement& st, std::string_view id, std::string_view at);

// `folder`/`name`, created with every missing parent; an existing folder is no failure. `io`.
Result<std::filesystem::path> ensure_dir(const std::filesystem::path& folder, std::string_view name);

}  // namespace quorvel
