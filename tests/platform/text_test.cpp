/*
 * Feeds exact byte strings to the UTF-8 repair, the Unicode space functions, the length count and
 * the decimal parser. Some literals are split after a hex escape because C++ reads as many hex
 * digits as follow: "\xFF" and "b" in one literal would be a single escape.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(Text, Utf8Lossy) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xB1 \xF0\x9D\x84\x9E", "plain \xC3\xB1 \xF0\x9D\x84\x9E"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want);
}

TEST(Text, TrimAndCount) {
  EXPECT_EQ(trim_unicode(" \t\n\xE2\x80\x83x y\xC2\xA0\xE3\x80\x80"), "x y");
  EXPECT_EQ(trim_unicode("\xC2\xA0"), "");
  // A two-byte letter must survive whole, so trimming cannot go by single bytes.
  EXPECT_EQ(trim_unicode("\xC3\xB1"), "\xC3\xB1");
  EXPECT_TRUE(
      contains_unicode_space("a\xE2\x80\xA8"
                             "b"));
  EXPECT_FALSE(
      contains_unicode_space("a\xE2\x80\x8B"
                             "b"));  // zero-width space is not White_Space
  // Counts code points, not bytes: 2 + 1 + 4 bytes give 3.
  EXPECT_EQ(utf8_length("\xC3\xB1"
                        "a\xF0\x9D\x84\x9E"),
            3u);
}

TEST(Text, PlusDecimal) {
  // One leading plus and leading zeros are accepted. The largest 64-bit value parses, and one more
  // gives no value instead of wrapping.
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"+7", 7},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_plus_decimal(in), want) << in;
}

}  // namespace
}  // namespace quorvel
