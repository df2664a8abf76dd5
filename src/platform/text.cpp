#include "platform/text.h"

#include <cstdint>

namespace quorvel {

namespace {

// Decodes one character at `i`; on an invalid sequence returns false with `len` the number of
// bytes of its maximal valid prefix (at least 1).
bool decode_at(std::string_view s, size_t i, char32_t& cp, size_t& len) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  len = 1;
  if (c < 0x80) {
    cp = c;
    return true;
  }
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return false;
    uint8_t t = b(i + k);
    if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return false;
    cp = (cp << 6) | (t & 0x3F);
    len = k + 1;
  }
  return true;
}

char32_t decode_back(std::string_view s, size_t end, size_t& len) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  char32_t cp = 0;
  size_t l = 0;
  if (!decode_at(s, start, cp, l) || start + l != end) {
    len = 1;
    return static_cast<uint8_t>(s[end - 1]);
  }
  len = l;
  return cp;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    size_t len;
    if (decode_at(bytes, i, cp, len)) {
      out.append(bytes.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += len;
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    size_t len;
    if (!decode_at(text, start, cp, len) || !is_unicode_space(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    size_t len;
    char32_t cp = decode_back(text, end, len);
    if (!is_unicode_space(cp)) break;
    end -= len;
  }
  return text.substr(start, end - start);
}

std::string_view trim_end_unicode(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t len;
    char32_t cp = decode_back(text, end, len);
    if (!is_unicode_space(cp)) break;
    end -= len;
  }
  return text.substr(0, end);
}

char32_t next_utf8_char(std::string_view text, size_t& i) {
  char32_t cp;
  size_t len;
  bool valid = decode_at(text, i, cp, len);
  i += len;
  return valid ? cp : char32_t{0xFFFD};
}

bool contains_unicode_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    size_t len;
    if (decode_at(text, i, cp, len) && is_unicode_space(cp)) return true;
    i += len;
  }
  return false;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    size_t len;
    if (!decode_at(bytes, i, cp, len)) return false;
    i += len;
  }
  return true;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

Result<std::string> require_text(std::string_view name, std::string_view value, size_t max_chars) {
  std::string_view t = trim_unicode(value);
  if (t.empty()) return AppError::validation(std::string(name) + " is required");
  if (utf8_length(t) > max_chars) return AppError::validation(std::string(name) + " is too long");
  return std::string(t);
}

}  // namespace quorvel
