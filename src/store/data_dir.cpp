/*
 * Finds the data folder from the environment, tests whether a store exists in it, and keeps
 * user-chosen destinations out of it. The containment test resolves both paths the same way and
 * then compares them component by component.
 */
#include "store/data_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace quorvel {

Result<std::filesystem::path> resolve_data_dir() {
  // A variable that is set but empty counts as unset and the next source is tried. This first one
  // is used as given, without the bundle id appended.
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

namespace {

// The absolute form with links resolved as far as the path exists, and `.` and `..` folded.
std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
  // If links cannot be resolved, for example because of a loop, the path is only made absolute and
  // folded as text.
  return ec ? std::filesystem::absolute(p, ec).lexically_normal() : out;
}

}  // namespace

bool is_inside_data_dir(const std::filesystem::path& data_dir, const std::filesystem::path& target) {
  std::filesystem::path dir = resolved(data_dir);
  if (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path();  // a final "/"
  const std::filesystem::path path = resolved(target);
  // Comparing components instead of characters keeps /data/app2 from counting as inside /data/app.
  // The target is inside when the folder's components run out first, which also holds when both
  // are equal. Passing both ends keeps a shorter target from being read past its end.
  return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

Status refuse_data_dir_destination(const std::filesystem::path& data_dir, const std::filesystem::path& target) {
  if (is_inside_data_dir(data_dir, target))
    return AppError::validation("choose a place outside the program's data folder");
  return ok_status();
}

}  // namespace quorvel
