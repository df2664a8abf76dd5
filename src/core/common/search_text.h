// Search normalisation shared by document search, attachment search and file-name clashes:
// lower case with the full Unicode mapping, combining marks dropped, Latin-1 letters folded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Each character lower-cased (full mapping, one character at a time, no context), then
// U+0300..U+036F dropped and à..ÿ folded to a, c, e, i, n, o, u, y (æ ð ÷ ø þ kept).
std::string normalize_text(std::string_view text);

// Each character lower-cased (full mapping, one character at a time, no context); nothing else
// changes. Invalid sequences become U+FFFD.
std::string lower_case_text(std::string_view text);

// The normalised query split at runs of Unicode white space; empty for a blank query.
std::vector<std::string> query_terms(std::string_view query);

// Every term is a substring of the normalised text (no terms: true); stops at the first miss.
bool matches_terms(std::string_view normalized, const std::vector<std::string>& terms);

}  // namespace quorvel
