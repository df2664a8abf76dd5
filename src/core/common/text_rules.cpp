#include "core/common/text_rules.h"

#include "platform/text.h"

namespace quorvel {

namespace {

// The full upper-case mapping of one character when it consists of ASCII letters only; the
// characters outside ASCII whose mapping is all ASCII are these ten. Empty for every other one.
std::string_view ascii_upper(char32_t cp, char& single) {
  if (cp >= 'a' && cp <= 'z') {
    single = static_cast<char>(cp - 'a' + 'A');
    return {&single, 1};
  }
  if (cp >= 'A' && cp <= 'Z') {
    single = static_cast<char>(cp);
    return {&single, 1};
  }
  switch (cp) {
    case 0x00DF: return "SS";  // sharp s
    case 0x0131: return "I";   // dotless i
    case 0x017F: return "S";   // long s
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return {};
  }
}

}  // namespace

std::optional<std::string> optional_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view t = trim_unicode(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<std::optional<std::string>> optional_text_max(const std::optional<std::string>& value, size_t max_chars) {
  std::optional<std::string> t = optional_text(value);
  if (t && utf8_length(*t) > max_chars) return AppError::validation("text is too long");
  return t;
}

std::optional<std::string> like_pattern(const std::optional<std::string>& query) {
  std::optional<std::string> t = optional_text(query);
  if (!t) return std::nullopt;
  std::string p = "%";
  for (char c : *t) {
    if (c == '\\' || c == '%' || c == '_') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

Result<std::string> normalize_currency(std::string_view text) {
  const AppError refused = AppError::validation("currency must be a 3-letter ISO code");
  std::string_view t = trim_unicode(text);
  std::string upper;
  size_t i = 0;
  while (i < t.size()) {
    char single = 0;
    std::string_view mapped = ascii_upper(next_utf8_char(t, i), single);
    // A character whose upper case is not all ASCII letters can never give a valid code.
    if (mapped.empty()) return refused;
    upper += mapped;
    if (upper.size() > 3) return refused;
  }
  if (upper.size() != 3) return refused;
  return upper;
}

}  // namespace quorvel
