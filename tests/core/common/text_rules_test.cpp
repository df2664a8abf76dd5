/*
 * Pins down how required text, optional text, search patterns and currency codes are trimmed and
 * then checked or converted. Tables pair each input with its accepted result or with the refusal
 * expected. The order of steps matters, since lengths are measured after trimming or upper-casing.
 */
#include "core/common/text_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct RequireCase {
  std::string value;
  size_t max;
  std::string expected;  // the text, or "!" followed by the validation detail
};

TEST(RequireText, TrimsAndCountsCharacters) {
  // Length counts characters, not bytes: 200 ñ take 400 bytes and still pass a limit of 200. The
  // row of 204 characters passes because its four outer spaces are removed first.
  const RequireCase cases[] = {
      {"  Ana  ", 200, "Ana"},
      {"\t\u00A0Ana\u2003\n", 200, "Ana"},
      {" \t ", 200, "!display_name is required"},
      {"", 200, "!display_name is required"},
      {repeat("ñ", 200), 200, repeat("ñ", 200)},
      {repeat("ñ", 201), 200, "!display_name is too long"},
      {"  " + repeat("a", 200) + "  ", 200, repeat("a", 200)},
      {"a b", 3, "a b"},
  };
  for (const RequireCase& c : cases) {
    auto r = require_text("display_name", c.value, c.max);
    if (c.expected[0] == '!') {
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error(), AppError::validation(c.expected.substr(1)));
      EXPECT_EQ(r.error().message(), "invalid input: " + c.expected.substr(1));
    } else {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(*r, c.expected);
    }
  }
}

TEST(OptionalText, EmptyAfterTrimmingIsAbsent) {
  EXPECT_EQ(optional_text(std::nullopt), std::nullopt);
  EXPECT_EQ(optional_text(std::string(" \t\n")), std::nullopt);
  EXPECT_EQ(optional_text(std::string("")), std::nullopt);
  EXPECT_EQ(optional_text(std::string(" x y ")), std::optional<std::string>("x y"));
  // Optional text has no length limit of its own, so 10000 characters come back unchanged.
  std::string long_text = repeat("r", 10000);
  EXPECT_EQ(optional_text(long_text), long_text);
}

TEST(LikePattern, EscapesWildcardsBackslashFirst) {
  // The last row shows why the backslash goes first. Escaping % first would turn \% into \\%, and
  // doubling the backslashes after that would give \\\\%, which leaves the % a wildcard.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"   ", std::nullopt}, {"jose", "%jose%"},     {"  a b  ", "%a b%"},
      {"50%", "%50\\%%"},           {"a_b", "%a\\_b%"},    {"c:\\x", "%c:\\\\x%"}, {"\\%", "%\\\\\\%%"},
  };
  for (const auto& [query, pattern] : cases) EXPECT_EQ(like_pattern(query), pattern) << query.value_or("<none>");
}

TEST(Currency, UpperCasesAndDemandsThreeAsciiLetters) {
  // Full upper-casing can change the length: ß becomes SS, so two characters give SSA, and the
  // single ligature U+FB03 gives FFI.
  const std::pair<std::string, std::string> accepted[] = {
      {"USD", "USD"}, {" eur ", "EUR"}, {"gBp", "GBP"}, {"\u00DFa", "SSA"}, {"\u0131ls", "ILS"}, {"\uFB03", "FFI"},
  };
  for (const auto& [in, out] : accepted) {
    auto r = normalize_currency(in);
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, out);
  }
  // ßß grows to SSSS and is refused for its four letters. The euro sign is three bytes long but no
  // ASCII letter, and inner spaces are not removed.
  const std::string refused[] = {"EU", "EURO", "EU1", "$US", "\u20AC", "\u00E9ur", "", "   ", "E U", "\u00DF\u00DF"};
  for (const std::string& in : refused) {
    auto r = normalize_currency(in);
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error(), AppError::validation("currency must be a 3-letter ISO code"));
  }
}

}  // namespace
}  // namespace quorvel
