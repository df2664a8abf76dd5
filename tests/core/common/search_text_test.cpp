/*
 * Checks text folding for search against tables of inputs and expected outputs. normalize_text
 * lower-cases text and strips accents, query_terms folds a query the same way and splits it at
 * whitespace, and matches_terms wants each term as a substring of the normalized text. The last
 * test joins the three, so both sides of a match have gone through the same folding.
 */
#include "core/common/search_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Every letter of U+00C0..U+00FF and its lower-case form: folded or kept.
TEST(SearchText, Latin1FoldingTable) {
  struct Row {
    const char* letters;  // upper-case and lower-case forms
    const char* folded;
  };
  // Accents are stripped only in part: ā and ő lie beyond U+00FF and are just lower-cased, as are
  // æ, ð, ø, þ and ł. A final Σ becomes σ, not ς, so lower-casing does not depend on the position
  // in a word.
  const std::vector<Row> rows = {
      {"ÀÁÂÃÄÅàáâãäå", "aaaaaaaaaaaa"},
      {"Çç", "cc"},
      {"ÈÉÊËèéêë", "eeeeeeee"},
      {"ÌÍÎÏìíîï", "iiiiiiii"},
      {"Ññ", "nn"},
      {"ÒÓÔÕÖòóôõö", "oooooooooo"},
      {"ÙÚÛÜùúûü", "uuuuuuuu"},
      {"Ýýÿ", "yyy"},
      {"Ÿ", "y"},
      {"Ææ", "ææ"},
      {"Ðð", "ðð"},
      {"Øø", "øø"},
      {"Þþ", "þþ"},
      {"ß", "ß"},
      {"×÷", "×÷"},
      {"ĀāŁłŐő", "āāłłőő"},
      {"ĲǄ", "ĳǆ"},
      {"ΣΑΣ", "σασ"},
      {"İ", "i"},
      {"K Å", "k a"},
      {"ÀB-Z9_", "ab-z9_"},
  };
  for (const Row& r : rows) EXPECT_EQ(normalize_text(r.letters), r.folded) << r.letters;
}

TEST(SearchText, CombiningMarksAndOtherCharacters) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"e\u0301", "e"},                    // decomposed é
      {"E\u0301\u0327", "e"},              // two marks
      {"\u0300x\u036F", "x"},              // the ends of the mark range
      {"a\u0370\u02FF", "a\u0371\u02FF"},  // just outside the range (U+0370 lower-cases to U+0371)
      {"n\u0303o", "no"},                  // ñ decomposed
      {"José Pérez", "jose perez"},
      {"JOSÉ PÉREZ", "jose perez"},
      {"\u0130stanbul", "istanbul"},
      {"日本 😀", "日本 😀"},
      {"\xFF", "\uFFFD"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(normalize_text(r.in), r.out) << r.in;
  // Invalid bytes become U+FFFD, three bytes each; U+023A lower-cases to three bytes from two.
  std::string replaced, grown;
  // U+2C65 is the lower case of U+023A, so `grown` is 3000 bytes where `upper` is 2000: output can
  // be longer than input.
  for (int i = 0; i < 1000; ++i) replaced += "\uFFFD", grown += "\u2C65";
  EXPECT_EQ(normalize_text(std::string(1000, '\xFF')), replaced);
  // Stray continuation bytes are replaced one by one, and decoding picks up again at the valid A.
  EXPECT_EQ(normalize_text(std::string(1000, '\x80') + "A"), replaced + "a");
  std::string upper;
  for (int i = 0; i < 1000; ++i) upper += "\u023A";
  EXPECT_EQ(normalize_text(upper), grown);
}

TEST(SearchText, TermsAndMatching) {
  struct Row {
    std::string query;
    std::vector<std::string> terms;
  };
  const std::vector<Row> rows = {
      {"", {}},
      {" \t\n\u3000", {}},
      {"  José   PÉREZ ", {"jose", "perez"}},
      {"a\u00A0b\u2003c", {"a", "b", "c"}},
      {"año año", {"ano", "ano"}},
  };
  for (const Row& r : rows) EXPECT_EQ(query_terms(r.query), r.terms) << r.query;

  struct Match {
    std::string text;
    std::string query;
    bool matches;
  };
  // Terms match in any order and inside words: "lo\nte" splits into lo and te, both found in
  // "titulo\ntexto". A blank query yields no terms, so nothing can fail to match.
  const std::vector<Match> matches = {
      {"JOSÉ PÉREZ", "jose perez", true},
      {"contrato de josé pérez", "Pérez José", true},
      {"solo josé", "jose perez", false},
      {"los años", "año", true},
      {"el ano", "año", true},
      {"straße", "strasse", false},
      {"straße", "STRASSE", false},
      {"título\ntexto", "título texto", true},
      {"título\ntexto", "lo\nte", true},
      {"cualquier cosa", "   ", true},
      {"ÀÇÑŸ", "acny", true},
      {"cafe\u0301", "café", true},
  };
  for (const Match& m : matches)
    EXPECT_EQ(matches_terms(normalize_text(m.text), query_terms(m.query)), m.matches) << m.text << " / " << m.query;
}

}  // namespace
}  // namespace quorvel
