// Text codecs: lowercase hex, strict Base64 (RFC 4648, padded, canonical), Base32 (RFC 4648) and Z85.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

std::string hex_encode(std::span<const uint8_t> bytes);
// Accepts lower or upper case; nullopt for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> hex_decode(std::string_view text);
// The same into buffers the caller owns (secrets): appends the hex of `bytes` to `out`; decodes
// exactly out.size() bytes from 2 * out.size() digits, false for another length or a non-hex character.
void hex_encode_to(std::span<const uint8_t> bytes, std::string& out);
bool hex_decode_to(std::string_view text, std::span<uint8_t> out);

std::string base64_encode(std::span<const uint8_t> bytes);
// Standard alphabet with "=" padding; refuses whitespace, missing padding and non-canonical trailing bits.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// RFC 4648 Base32, upper case; `pad` adds "=" to a multiple of 8 characters.
std::string base32_encode(std::span<const uint8_t> bytes, bool pad = true);
// Upper case only; padding optional but, when present, exact; refuses non-zero trailing bits.
std::optional<std::vector<uint8_t>> base32_decode(std::string_view text);

// ZeroMQ Z85; the input length must be a multiple of 4 (of 5 when decoding).
std::optional<std::string> z85_encode(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> z85_decode(std::string_view text);

inline std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace quorvel
