// The checks of ids and paths that the page hands back or an answer carries: an opinion, cluster
// or docket id, a site-relative address of the case-law service and a relative path of a PDF in
// its file storage.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace quorvel {

// 1 to 12 ASCII digits (leading zeros allowed). Fails with `validation` "invalid id".
Status check_numeric_id(std::string_view id);
// Not empty, begins with "/" but not "//", at most 300 bytes, no "..", only A-Z a-z 0-9 "/._-".
// Fails with `validation` "invalid path".
Status check_relative_url(std::string_view path);
// 1 to 300 bytes, ends in ".pdf" in any letter case, no leading "/", every "/"-separated segment
// non-empty, neither "." nor "..", of A-Z a-z 0-9 "._-" only. Fails with `validation` "invalid file path".
Status check_pdf_path(std::string_view path);

}  // namespace quorvel
