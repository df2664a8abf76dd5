/*
 * Converts bytes to and from hex, base64, base32 and Z85 text, without any state kept between
 * calls. Encoders build a new string, except the appending hex form that the plain hex encoder
 * wraps. Decoders take the whole text or nothing: a wrong length, a foreign character or an
 * impossible value yields an empty optional, or false from the hex form that writes into a
 * caller's span. Base32 and Z85 are computed here, while base64 goes through libsodium.
 */
#include "platform/encoding.h"

#include <sodium.h>

namespace quorvel {

namespace {

// Takes either case, so hex text that decodes need not match what the encoder, which writes
// lowercase, would give back.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kZ85[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

void hex_encode_to(std::span<const uint8_t> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  out.reserve(out.size() + bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
}

// `out` fixes the expected length: 32 bytes need exactly 64 digits. A wrong length leaves `out`
// untouched, but a bad digit leaves the bytes before it already written.
bool hex_decode_to(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != 2 * out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  std::string out;
  hex_encode_to(bytes, out);
  return out;
}

std::optional<std::vector<uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 2);
  if (!hex_decode_to(text, out)) return std::nullopt;
  return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  // An upper bound, as padding yields fewer bytes; `len` trims it below.
  std::vector<uint8_t> out(text.size() / 4 * 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // Given an end pointer, libsodium reports where it stopped instead of failing on trailing
  // characters, so the full length is checked here.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  // Canonical form only: the same bytes must encode back to the same text.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

std::string base32_encode(std::span<const uint8_t> bytes, bool pad) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : bytes) {
    // Old bits fall off the top harmlessly: at most 4 are pending before a byte joins, so 12 are
    // ever in use.
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out.push_back(kBase32[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // The last bits are filled up with zeros on the right: 0xFF gives 31 ('7'), then 111 becomes
  // 11100, 28 ('4'), so "74".
  if (bits > 0) out.push_back(kBase32[(buffer << (5 - bits)) & 31]);
  if (pad)
    while (out.size() % 8) out.push_back('=');
  return out;
}

std::optional<std::vector<uint8_t>> base32_decode(std::string_view text) {
  size_t n = text.size();
  size_t padding = 0;
  while (n > 0 && text[n - 1] == '=') {
    --n;
    ++padding;
  }
  if (padding > 0 && text.size() % 8) return std::nullopt;
  // Valid unpadded lengths modulo 8: 0, 2, 4, 5, 7.
  size_t rem = n % 8;
  // The other remainders would leave 5 or more unused bits, a whole character too many.
  if (rem == 1 || rem == 3 || rem == 6) return std::nullopt;
  // Padding may be absent, but if present must be exact; "========" fails, since 8 is not 0.
  if (padding > 0 && padding != (8 - rem) % 8) return std::nullopt;
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= '2' && c <= '7') v = c - '2' + 26;
    else return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Leftover bits must be zero, so "74" decodes to 0xFF and "75" is refused.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> z85_encode(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 | bytes[i + 3];
    char block[5];
    // Division gives the lowest digit first, so the block fills from its end.
    for (int j = 4; j >= 0; --j) {
      block[j] = kZ85[v % 85];
      v /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::optional<std::vector<uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (size_t i = 0; i < text.size(); i += 5) {
    // 64 bits, because five digits reach 85^5 - 1 = 4437053124, beyond 32 bits.
    uint64_t v = 0;
    for (size_t j = 0; j < 5; ++j) {
      // The length 85 leaves out the array's terminating NUL, so a NUL in the text is not taken
      // for a digit.
      const char* p = std::char_traits<char>::find(kZ85, 85, text[i + j]);
      if (!p) return std::nullopt;
      v = v * 85 + static_cast<uint64_t>(p - kZ85);
    }
    if (v > 0xffffffffu) return std::nullopt;
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  }
  return out;
}

}  // namespace quorvel
