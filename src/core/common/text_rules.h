// Text rules of the data core: optional texts (required ones: `require_text`, platform/text.h), the LIKE search pattern
// and the currency code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/text.h"

namespace quorvel {

// Trimmed; absent when absent or empty after trimming. No length limit.
std::optional<std::string> optional_text(const std::optional<std::string>& value);
// The same with a limit: `validation` "text is too long" above `max_chars` characters.
Result<std::optional<std::string>> optional_text_max(const std::optional<std::string>& value, size_t max_chars);

// The substring pattern of a search text for `LIKE ?  ESCAPE '\'`: trimmed, then "\" "%" "_"
// each preceded by "\" (backslashes first), wrapped in "%". Absent when the trimmed text is empty.
std::optional<std::string> like_pattern(const std::optional<std::string>& query);

// A currency code as saved: trimmed, upper-cased with the full Unicode case mapping, and then
// exactly three ASCII letters, else `validation` "currency must be a 3-letter ISO code".
Result<std::string> normalize_currency(std::string_view text);

}  // namespace quorvel
