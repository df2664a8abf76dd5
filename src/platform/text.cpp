/*
 * Decodes, converts, trims and folds text whose bytes may not be valid UTF-8. One strict decoder
 * underlies the lossy conversion, the validity check and the forward scans; it reports a length
 * even for bad input, so a scan can step past it. A backward counterpart finds the last character
 * by calling that decoder. The UTF-16 and Windows-1252 conversions share one encoder instead.
 * Trimming and cutting return views into the caller's text, which must outlive them.
 */
#include "platform/text.h"

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace quorvel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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
  // Bounds for the second byte, narrowed below for four leads: E0 and F0 would otherwise allow
  // overlong forms, ED the surrogates, and F4 values above 10FFFF. Leads C0 and C1 are refused
  // outright, as they could only start overlong forms.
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
    // Grows with each accepted byte, so a broken sequence is skipped as one unit: E2 82 41 fails
    // with length 2, and 41 is decoded next.
    len = k + 1;
  }
  return true;
}

// Needs end > 0. Steps back over at most three continuation bytes to a possible lead, then decodes
// forwards.
char32_t decode_back(std::string_view s, size_t end, size_t& len) {
  size_t start = end - 1;
  while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
  char32_t cp = 0;
  size_t l = 0;
  // The character must also stop exactly at the end: in 41 80 the decode at 41 succeeds with
  // length 1, short of 2, so the stray 80 is taken alone.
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
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte surrogate pair becomes
  // four.
  out.reserve(bytes.size() + bytes.size() / 2);
  std::optional<char32_t> lead;
  const size_t units = bytes.size() / 2;
  for (size_t k = 0; k < units; ++k) {
    const uint8_t b0 = static_cast<uint8_t>(bytes[2 * k]), b1 = static_cast<uint8_t>(bytes[2 * k + 1]);
    const char32_t unit = big_endian ? (char32_t{b0} << 8 | b1) : (char32_t{b1} << 8 | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hex.
        append_utf8(out, 0x10000 + ((*lead - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The waiting lead had no partner. The current unit is not used up by this: it goes on to
      // the checks below and may itself be a new lead.
      out += kReplacement;
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, unit);
    }
  }
  // A lead left waiting and an odd last byte together give a single replacement character.
  if (lead || bytes.size() % 2 != 0) out += kReplacement;
  return out;
}

// Cannot fail: the five bytes without a character of their own (81, 8D, 8F, 90, 9D) map to the
// control code of the same value.
std::string windows1252_to_utf8(std::string_view bytes) {
  // 0x80 to 0x9F; every other byte is the code point of the same value.
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const uint8_t b = static_cast<uint8_t>(ch);
    append_utf8(out, b >= 0x80 && b <= 0x9F ? char32_t{kHigh[b - 0x80]} : char32_t{b});
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    size_t len;
    // An invalid sequence counts as content and ends the trimming here.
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

// Needs i < text.size(). Moves i past the character or the broken sequence, by at least one byte,
// so a loop over the text ends.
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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Takes one optional plus sign; an empty text, a lone "+" or a second sign gives nullopt.
std::optional<uint64_t> parse_plus_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps: with v = 1844674407370955161 the digit 5 still
    // fits, giving UINT64_MAX, and 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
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

// Counts the bytes that are not continuation bytes, which equals the number of characters only
// when the text is valid UTF-8.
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
  // The limit applies to characters after trimming, so surrounding spaces do not count against it.
  if (utf8_length(t) > max_chars) return AppError::validation(std::string(name) + " is too long");
  return std::string(t);
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Here text is longer than max_bytes, so text[end] exists. If it is a continuation byte the cut
  // would split a character, and end moves back to its lead: "aé" cut at 2 gives "a".
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Decomposes, folds case and recomposes, so that "É" gives "é" whether it came as one code point
// or as E with a combining accent.
std::string fold_file_name(std::string_view name) {
  struct GFree {
    void operator()(gchar* p) const { g_free(p); }
  };
  using GText = std::unique_ptr<gchar, GFree>;
  GText decomposed(g_utf8_normalize(name.data(), static_cast<gssize>(name.size()), G_NORMALIZE_NFD));
  // GLib returns null for invalid UTF-8; such a name is kept unchanged.
  if (!decomposed) return std::string(name);
  GText folded(g_utf8_casefold(decomposed.get(), -1));
  GText composed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_NFC));
  return composed ? std::string(composed.get()) : std::string(name);
}

}  // namespace quorvel
