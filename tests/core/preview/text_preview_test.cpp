// Text decoding by byte-order mark and the WHATWG decoders, the cut by characters, delimiter
// detection and the table's limits at their boundaries.
#include <gtest/gtest.h>

#include "core/preview/table_preview.h"

namespace quorvel {
namespace {

// Takes the length from the view, so zero bytes inside a std::string reach the decoder instead of
// ending the input.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The cases pin the order of decisions. A byte-order mark settles the encoding, and bad bytes
// after it become U+FFFD. Without a mark, text that is valid UTF-8 throughout is kept, and one
// invalid sequence makes the whole input windows-1252, so "caf\xE9 \xC3" turns both high bytes
// into letters.
TEST(DecodeText, ByteOrderMarksAndFallbacks) {
  struct Case {
    const char* name;
    // A std::string rather than a char pointer, because the UTF-16 inputs hold zero bytes and are
    // built with an explicit length, mark included: 2 bytes of mark plus 4 units give 10.
    std::string in;
    std::string out;
  };
  // Literals are split after some hex escapes because an escape takes every hex digit that
  // follows: "\xBFa" would be read as one number. In the UTF-16 cases the units D83D DE00 form one
  // pair, U+1F600, which is F0 9F 98 80 in UTF-8. A surrogate without its partner, or a last odd
  // byte, gives one U+FFFD each.
  const Case cases[] = {
      {"empty", "", ""},
      {"UTF-8 mark only", "\xEF\xBB\xBF", ""},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xC3\xA9",
       "a\xC3\xA9"},
      {"UTF-8 mark, invalid rest",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},
      {"UTF-16LE mark",
       std::string("\xFF\xFE"
                   "a\0\xE9\0\x3D\xD8\x00\xDE",
                   10),
       "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0a\0\xE9\xD8\x3D\xDE\x00", 10), "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"UTF-16LE lone trail and odd byte",
       std::string("\xFF\xFE\x00\xDC"
                   "a\0b",
                   7),
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD"},
      {"UTF-16BE lead then letter", std::string("\xFE\xFF\xD8\x00\0a", 6),
       "\xEF\xBF\xBD"
       "a"},
      {"UTF-16LE lead at the end", std::string("\xFF\xFE\x3D\xD8", 4), "\xEF\xBF\xBD"},
      {"valid UTF-8 kept as is",
       "ma\xC3\xB1"
       "ana \xE2\x82\xAC",
       "ma\xC3\xB1"
       "ana \xE2\x82\xAC"},
      {"0x80 alone is the euro sign", "\x80", "\xE2\x82\xAC"},
      // The five bytes that the WHATWG index maps to C1 controls, where other decoders fail or differ.
      {"0x81 0x8D 0x8F 0x90 0x9D", "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"windows-1252 letters",
       "Espa\xF1"
       "a \x93"
       "x\x94 \x9F",
       "Espa\xC3\xB1"
       "a \xE2\x80\x9C"
       "x\xE2\x80\x9D \xC5\xB8"},
      {"invalid UTF-8 read as windows-1252", "caf\xE9 \xC3", "caf\xC3\xA9 \xC3\x83"},
      {"FF FE needs two bytes", "\xFF", "\xC3\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(bytes(c.in)), c.out) << c.name;
}

TEST(TruncateText, CountsCharactersNotBytes) {
  // Truncated means that something was dropped, not that the limit was reached, so empty text with
  // limit 0 is whole.
  EXPECT_EQ(truncate_text("", 0).truncated, false);
  const std::string exact(kTextPreviewChars, 'a');
  EXPECT_FALSE(truncate_text(exact, kTextPreviewChars).truncated);
  TruncatedText over = truncate_text(exact + "b", kTextPreviewChars);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.text, exact);
  std::string accents;
  // Twice as many bytes as characters, so a limit applied to bytes would cut this text in half.
  for (size_t i = 0; i < kTextPreviewChars; ++i) accents += "\xC3\xA9";
  EXPECT_FALSE(truncate_text(accents, kTextPreviewChars).truncated);
  // The two characters kept take 2 + 4 bytes. The second needs two UTF-16 units, so this also
  // shows that it counts as one character; only the z is dropped.
  TruncatedText cut = truncate_text("\xC3\xA9\xF0\x9F\x98\x80z", 2);
  EXPECT_EQ(cut.text, "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(cut.truncated);
}

// Every copy ends in a line feed, so the result holds exactly n records; n = 0 gives an empty
// string.
std::string lines(const std::string& line, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += line + "\n";
  return out;
}

TEST(DetectDelimiter, Candidates) {
  struct Case {
    const char* name;
    std::string text;
    char delimiter;
  };
  // A candidate is judged by its most frequent field count and the share of records that have it.
  // In "equal mode" the comma gives 2 fields in 9 of 10 records and the semicolon in 10 of 10, so
  // the semicolon wins. Seven of ten is too few and falls back to the comma. In "sample of 50" the
  // comma would win over all 250 records, with 3 fields in 200 of them.
  const Case cases[] = {
      {"comma", lines("a,b,c", 3), ','},
      {"semicolon", lines("a;b;c", 3), ';'},
      {"tab", lines("a\tb", 3), '\t'},
      {"bar", lines("a|b|c|d", 3), '|'},
      {"empty", "", ','},
      {"one column", lines("abc", 5), ','},
      {"larger field count wins", lines("a;b,c;d", 4), ';'},
      {"equal mode, larger share wins", lines("a,b;c", 9) + "a;b\n", ';'},
      {"full tie keeps the earlier", lines("a,b;c", 6), ','},
      {"share below 0.8", lines("a;b", 7) + lines("a;b;c;d", 3), ','},
      {"share of exactly 0.8 qualifies", lines("a|b", 8) + lines("x", 2), '|'},
      {"quoted delimiters do not count", lines("\"a;b\",c", 4), ','},
      // Only the first 50 records are examined.
      {"sample of 50", lines("a;b", 50) + lines("a,b,c", 200), ';'},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_delimiter(c.text), c.delimiter) << c.name;
}

TEST(CsvReader, QuotingAndLineEnds) {
  // CRLF, a lone CR and the end of the input each close a record, while the line feed inside
  // quotes stays in its field. Spaces around a field are kept, and the comma before the CR leaves
  // an empty last field.
  CsvReader r = preview_csv_reader("a,\"b,c\",\"d\ne\",\"f\"\"g\"\r\n h , ,\rlast", ',');
  std::vector<CsvRecord> got;
  CsvRecord rec;
  while (r.next(rec)) got.push_back(rec);
  // The outer parentheses keep the commas of the braced lists inside one macro argument.
  EXPECT_EQ(got, (std::vector<CsvRecord>{{"a", "b,c", "d\ne", "f\"g"}, {" h ", " ", ""}, {"last"}}));
}

TEST(CsvReader, KeepsOnlyWhatIsShown) {
  struct Case {
    const char* name;
    std::string text;
    // The largest number of fields to keep, then the largest number of characters per field; the
    // default keeps everything.
    CsvKeep keep;
    CsvRecord fields;
    size_t count;
    bool cut;
  };
  const std::vector<Case> cases{
      {"all kept", "a,b,c", {}, {"a", "b", "c"}, 3, false},
      {"the first fields", "a,b,c", {2, SIZE_MAX}, {"a", "b"}, 3, true},
      {"only counted", "a,b,c", {0, 0}, {}, 3, true},
      {"cut by characters", "\u00e9\u00e9\u00e9,ab", {5, 2}, {"\u00e9\u00e9", "ab"}, 2, true},
      {"exactly the characters", "\u00e9\u00e9,ab", {5, 2}, {"\u00e9\u00e9", "ab"}, 2, false},
      {"a record of commas",
       std::string(1'000'000, ','),
       {kTableFields, kTableCellChars},
       CsvRecord(kTableFields),
       1'000'001,
       true},
  };
  for (const Case& c : cases) {
    CsvReader r = preview_csv_reader(c.text, ',', c.keep);
    CsvRecord rec;
    ASSERT_TRUE(r.next(rec)) << c.name;
    EXPECT_EQ(rec, c.fields) << c.name;
    // The count covers dropped fields too: a million commas make 1,000,001 fields although only
    // kTableFields are stored.
    EXPECT_EQ(r.field_count(), c.count) << c.name;
    EXPECT_EQ(r.cut(), c.cut) << c.name;
    EXPECT_FALSE(r.next(rec)) << c.name;
  }
}

TEST(TablePreview, RecordFieldAndCellLimits) {
  TablePreview empty = build_table_preview("");
  EXPECT_TRUE(empty.rows.empty());
  EXPECT_EQ(empty.delimiter, ',');
  EXPECT_EQ(empty.total_rows, 0u);
  EXPECT_FALSE(empty.truncated);

  // The header counts as a row, so kTableRows - 1 lines below it fill the table exactly.
  TablePreview full = build_table_preview("h1,h2\n" + lines("a,b", kTableRows - 1));
  EXPECT_EQ(full.rows.size(), kTableRows);
  EXPECT_EQ(full.rows[0], (std::vector<std::string>{"h1", "h2"}));
  EXPECT_FALSE(full.truncated);

  TablePreview over = build_table_preview("h1,h2\n" + lines("a,b", kTableRows));
  EXPECT_EQ(over.rows.size(), kTableRows);
  // The total goes on counting past the last row that is stored.
  EXPECT_EQ(over.total_rows, kTableRows + 1);
  EXPECT_TRUE(over.truncated);

  auto record = [](size_t fields, const std::string& cell) {
    std::string s;
    for (size_t i = 0; i < fields; ++i) s += (i ? "," : "") + cell;
    return s + "\n";
  };
  EXPECT_FALSE(build_table_preview(record(kTableFields, "x") + record(kTableFields, "x")).truncated);
  TablePreview wide = build_table_preview(record(kTableFields + 1, "x") + record(kTableFields + 1, "x"));
  EXPECT_TRUE(wide.truncated);
  EXPECT_EQ(wide.rows[0].size(), kTableFields);

  std::string cell;
  // The cell is at the character limit but at twice that number in bytes; one more letter, the z
  // below, is what must be cut.
  for (size_t i = 0; i < kTableCellChars; ++i) cell += "\xC3\xA9";
  TablePreview exact = build_table_preview(lines(cell + ",b", 2));
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.rows[0][0], cell);
  TablePreview long_cell = build_table_preview(lines(cell + "z,b", 2));
  EXPECT_TRUE(long_cell.truncated);
  EXPECT_EQ(long_cell.rows[0][0], cell);
}

TEST(TablePreview, ExtensionDoesNotForceTheDelimiter) {
  // The function receives only the text, so the delimiter can come from nothing but the content.
  EXPECT_EQ(build_table_preview(lines("a\tb\tc", 3)).delimiter, '\t');
  EXPECT_EQ(delimiter_text('\t'), "tab");
  EXPECT_EQ(delimiter_text(';'), ";");
  EXPECT_EQ(delimiter_text('|'), "|");
  EXPECT_EQ(delimiter_text(','), ",");
  // windows-1252 text is decoded before it is split.
  TablePreview t = build_table_preview(decode_text(bytes("caf\xE9;b\nx;y\n")));
  EXPECT_EQ(t.delimiter, ';');
  EXPECT_EQ(t.rows[0][0], "caf\xC3\xA9");
}

}  // namespace
}  // namespace quorvel
