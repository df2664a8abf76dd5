#include "store/data_dir.h"

#include <sys/stat.h>

#include <cstdlib>

namespace quorvel {

Result<std::filesystem::path> resolve_data_dir() {
  if (const char* over = std::getenv("QUORVEL_DATA_DIR"); over && *over) return std::filesystem::path(over);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / kBundleId;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return AppError::io("the home folder is unknown (HOME is not set)");
  return std::filesystem::path(home) / ".local" / "share" / kBundleId;
}

bool is_set_up(const std::filesystem::path& dir) {
  struct stat st;
  if (::stat((dir / data_names::kKeyFile).c_str(), &st) != 0) return false;
  if (::stat((dir / data_names::kDatabase).c_str(), &st) != 0) return false;
  return true;
}

}  // namespace quorvel
