/*
 * Accepts or refuses ids and paths as plain text, without decoding or normalizing them or touching
 * a file. Each check keeps no state and hands back only ok or a validation error, so a caller must
 * go on with the very string it had checked. Both path checks share one set of letters, digits and
 * marks, which has no percent sign, backslash, question mark or space.
 */
#include "research/path_checks.h"

#include <algorithm>

#include "platform/text.h"

namespace quorvel {

namespace {

bool plain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool ends_with_pdf(std::string_view path) {
  constexpr std::string_view kExt = ".pdf";
  if (path.size() < kExt.size()) return false;
  std::string_view tail = path.substr(path.size() - kExt.size());
  return std::equal(tail.begin(), tail.end(), kExt.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

}  // namespace

Status check_numeric_id(std::string_view id) {
  if (id.empty() || id.size() > 12 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return AppError::validation("invalid id");
  return ok_status();
}

Status check_relative_url(std::string_view path) {
  bool ok = !path.empty() && path.front() == '/' && !path.starts_with("//") && path.size() <= 300 &&
            path.find("..") == std::string_view::npos &&
            std::all_of(path.begin(), path.end(), [](char c) { return c == '/' || plain_char(c); });
  if (!ok) return AppError::validation("invalid path");
  return ok_status();
}

Status check_pdf_path(std::string_view path) {
  const auto refuse = [] { return AppError::validation("invalid file path"); };
  if (path.empty() || path.size() > 300 || path.front() == '/' || !ends_with_pdf(path)) return refuse();
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? path.size() - start : slash - start);
    // "a//b.pdf" gives an empty middle segment and is refused. Only a whole segment of two dots
    // counts, so "a..b.pdf" passes here, though `check_relative_url` refuses ".." anywhere.
    if (segment.empty() || segment == "." || segment == ".." ||
        !std::all_of(segment.begin(), segment.end(), plain_char)) {
      return refuse();
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return ok_status();
}

}  // namespace quorvel
