#include "core/common/store_steps.h"

#include <system_error>

#include "platform/files.h"

namespace quorvel {

Status execute_id_at(Statement& st, std::string_view id, std::string_view at) {
  int params = st.parameter_count();
  if (params != 2) {
    return AppError::database("wrong number of parameters: expected 2, statement has " + std::to_string(params));
  }
  st.bind(1, id).bind(2, at);
  return ok_status();
}

Result<std::filesystem::path> ensure_dir(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path dir = folder / std::filesystem::path(std::string(name));
  QV_TRY(create_private_dir(dir));
  return dir;
}

}  // namespace quorvel
