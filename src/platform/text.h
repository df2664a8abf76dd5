// UTF-8 text helpers: lossy decoding of UTF-8, UTF-16 and windows-1252, Unicode white space, trimming, character counts
// and the required-text rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvel {

// Invalid byte sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_unicode_space(char32_t c);

// Removes white space (White_Space) at both ends; the input must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// Whether any character of valid UTF-8 text is white space.
bool contains_unicode_space(std::string_view text);

// Removes white space (White_Space) at the end only; the input must be valid UTF-8.
std::string_view trim_end_unicode(std::string_view text);

// The character at byte `i` (which must be before the end), advancing `i` past it; an invalid
// sequence gives U+FFFD and advances past its maximal invalid subpart, as `utf8_lossy` does.
char32_t next_utf8_char(std::string_view text, size_t& i);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 (little or big endian) as the WHATWG decoder reads it, without byte-order-mark handling:
// an unpaired surrogate and a trailing odd byte each give U+FFFD.
std::string utf16_lossy(std::string_view bytes, bool big_endian);

// windows-1252 as the WHATWG index maps it (0x81, 0x8D, 0x8F, 0x90 and 0x9D to the C1 controls);
// every byte decodes.
std::string windows1252_to_utf8(std::string_view bytes);

// A-Z turned to a-z; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// A copy with each byte turned by ascii_lower.
std::string ascii_lower(std::string_view text);

// Decimal digits after at most one leading "+", as a 64-bit number; nothing for anything else
// (no digit, any other character, a value past 64 bits).
std::optional<uint64_t> parse_plus_decimal(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no copy is made).
bool is_valid_utf8(std::string_view bytes);

// Number of characters (code points) of valid UTF-8 text.
size_t utf8_length(std::string_view text);

// The longest start of valid UTF-8 text of at most `max_bytes` bytes that ends between characters.
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// The form under which two file names are the same name on a file system that ignores letter case
// or Unicode normalisation: canonically decomposed, case-folded and composed again. Invalid UTF-8
// is compared as it stands.
std::string fold_file_name(std::string_view name);

// Trimmed of Unicode white space; `validation` "<name> is required" when nothing is left and
// "<name> is too long" when it has more than `max_chars` characters (code points, not bytes).
Result<std::string> require_text(std::string_view name, std::string_view value, size_t max_chars);

}  // namespace quorvel
