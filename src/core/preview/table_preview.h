// Text and table previews: decoding by byte-order mark (else UTF-8, else windows-1252), the cut
// by characters, the flexible CSV reader, delimiter detection and the table with its limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr size_t kTextPreviewChars = 2'000'000;
inline constexpr size_t kDelimiterSampleRecords = 50;
inline constexpr double kDelimiterLeastShare = 0.8;
inline constexpr size_t kTableRows = 5'000;
inline constexpr size_t kTableFields = 100;
inline constexpr size_t kTableCellChars = 2'000;

// EF BB BF: UTF-8; FF FE: UTF-16LE; FE FF: UTF-16BE (the mark dropped); else the bytes as they are
// when they are valid UTF-8, else windows-1252. Malformed sequences become U+FFFD.
std::string decode_text(std::span<const uint8_t> bytes);

struct TruncatedText {
  std::string text;
  bool truncated = false;
};
// The first `max_chars` characters (code points) of valid UTF-8 text, and whether any were cut.
TruncatedText truncate_text(std::string text, size_t max_chars);

// One record's fields (those a reader keeps).
using CsvRecord = std::vector<std::string>;

// What a reader keeps of each record while it reads: its first `fields` fields, each cut to
// `chars` characters (code points of valid UTF-8 text).
struct CsvKeep {
  size_t fields = SIZE_MAX;
  size_t chars = SIZE_MAX;
};

// Records of a text: no header, records of any field count, '"' quotes ('""' inside for one),
// no escape or comment character, records ending at CR, LF or CR LF, fields untrimmed. Blank
// lines give no record. Reads the text lazily, a block at a time, keeping what `keep` says.
class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter, CsvKeep keep = {});
  CsvReader(CsvReader&&) noexcept;
  ~CsvReader();
  // The next record; false at the end.
  bool next(CsvRecord& out);
  // Of the record `next` gave last: how many fields it has, and whether a field was left out or cut.
  size_t field_count() const;
  bool cut() const;
  // What is kept of the records not read yet from the text.
  void keep(CsvKeep keep);

 private:
  struct Parser;
  std::unique_ptr<Parser> p_;
};

CsvReader preview_csv_reader(std::string_view text, char delimiter, CsvKeep keep = {});

// The candidate (',', ';', TAB, '|') whose most common field count over the first 50 records is
// at least 2 in at least 80% of them, the largest such count winning, then the larger share, then
// the earlier candidate; ',' when none qualifies.
char detect_delimiter(std::string_view text);

struct TablePreview {
  std::vector<std::vector<std::string>> rows;
  char delimiter = ',';
  uint64_t total_rows = 0;
  bool truncated = false;
};

// Every record counted; the first 5,000 kept, each cut to 100 fields of 2,000 characters.
TablePreview build_table_preview(std::string_view text);

// ",", ";", "|", or "tab" for TAB.
std::string_view delimiter_text(char delimiter);

}  // namespace quorvel
