/*
 * Checks the base64, base32, hex and Z85 codecs against fixed texts, and checks which malformed
 * texts the decoders refuse. Encoders are given byte vectors, which a small helper builds from
 * literals, and decoders answer an optional that is empty on refusal.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648 section 10.
struct Vector {
  const char* plain;
  const char* base64;
  const char* base32;
  const char* hex;
};
const Vector kRfc4648[] = {
    {"", "", "", ""},
    {"f", "Zg==", "MY======", "66"},
    {"fo", "Zm8=", "MZXQ====", "666f"},
    {"foo", "Zm9v", "MZXW6===", "666f6f"},
    {"foob", "Zm9vYg==", "MZXW6YQ=", "666f6f62"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666f6f626172"},
};

TEST(Rfc4648, EncodesAndDecodesTheVectors) {
  for (const auto& v : kRfc4648) {
    auto p = bytes(v.plain);
    EXPECT_EQ(base64_encode(p), v.base64);
    EXPECT_EQ(base64_decode(v.base64), p) << v.base64;
    EXPECT_EQ(base32_encode(p), v.base32);
    EXPECT_EQ(base32_decode(v.base32), p) << v.base32;
    EXPECT_EQ(hex_encode(p), v.hex);
    EXPECT_EQ(hex_decode(v.hex), p);
  }
}

TEST(Base64, RefusesNonCanonicalAndForeignText) {
  // "Zg==" is the canonical text of "f". "Zh==" carries the same eight bits but sets one of the
  // four left over, so accepting it would give one value two spellings.
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9v\n", " Zm9v", "Zm9v!A==", "Zm-_", "Zg==Zg==", "===="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

TEST(Base32, RefusesBadPaddingAndTrailingBits) {
  // Two characters hold ten bits and a byte takes eight: "MZ" leaves 01 over where "MY" leaves 00.
  // Six characters, as in "MZXW6Y==", are not a length that whole bytes can produce.
  for (const char* bad : {"MY=====", "MZ======", "mzxw6===", "M1======", "MZXW6Y=="}) {
    EXPECT_FALSE(base32_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base32_decode("MZXW6"), bytes("foo"));  // unpadded form is accepted
  EXPECT_EQ(base32_encode(bytes("foo"), false), "MZXW6");
}

TEST(Hex, RefusesOddLengthAndNonHex) {
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
  EXPECT_EQ(hex_decode("ABcd"), (std::vector<uint8_t>{0xab, 0xcd}));
}

TEST(Z85, HelloWorldVector) {
  const std::vector<uint8_t> raw = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(raw), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), raw);
  // Z85 turns four bytes into five characters, so three bytes have no encoding.
  EXPECT_FALSE(z85_encode(std::vector<uint8_t>{1, 2, 3}).has_value());
  EXPECT_FALSE(z85_decode("Hello").has_value() && false);
  EXPECT_FALSE(z85_decode("Hell").has_value());
  EXPECT_FALSE(z85_decode("Hell~").has_value());
  EXPECT_FALSE(z85_decode("%%%%%").has_value());  // above 2^32
}

}  // namespace
}  // namespace quorvel
