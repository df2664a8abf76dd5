/*
 * Turns the raw bytes of a text or table file into what a preview shows. decode_text gives UTF-8,
 * which the other functions expect. CsvReader wraps libcsv: next feeds blocks of text to the
 * parser, whose callbacks gather fields into the current record and queue finished records for
 * next to hand out. build_table_preview samples the text once per candidate delimiter, then reads
 * it again from the start with the one chosen. A reader holds only a view, so the text must
 * outlive it.
 */
#include "core/preview/table_preview.h"

#include <csv.h>

#include <array>
#include <map>

#include "platform/text.h"

namespace quorvel {

// The marks are tested before the validity check: text with a UTF-8 mark can itself be valid UTF-8
// and would then keep the mark as its first character. Text with a mark is not tried as
// windows-1252, even when its bytes are malformed.
std::string decode_text(std::span<const uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (s.starts_with("\xEF\xBB\xBF")) return utf8_lossy(s.substr(3));
  if (s.starts_with("\xFF\xFE")) return utf16_lossy(s.substr(2), false);
  if (s.starts_with("\xFE\xFF")) return utf16_lossy(s.substr(2), true);
  if (is_valid_utf8(s)) return std::string(s);
  return windows1252_to_utf8(s);
}

// Counts the bytes that start a character and cuts before the first one past the limit, so no
// character is split: "añb" (61 C3 B1 62) with a limit of 2 is cut at index 3. Text of exactly the
// limit comes back whole.
TruncatedText truncate_text(std::string text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == max_chars) {
      text.resize(i);
      return {std::move(text), true};
    }
    ++chars;
  }
  return {std::move(text), false};
}

namespace {

constexpr size_t kCsvBlockBytes = 64 * 1024;

int no_space(unsigned char) { return 0; }

}  // namespace

struct CsvReader::Parser {
  struct Record {
    CsvRecord fields;
    size_t count = 0;
    bool cut = false;
  };
  csv_parser csv{};
  std::string_view text;
  size_t pos = 0;
  bool finished = false;
  CsvKeep keep;
  Record current;
  std::deque<Record> ready;
  size_t last_count = 0;
  bool last_cut = false;

  static void on_field(void* s, size_t len, void* self) {
    auto* p = static_cast<Parser*>(self);
    Record& r = p->current;
    // Counted before the limit applies, so field_count gives the record's real width even when no
    // field is kept.
    ++r.count;
    if (r.fields.size() >= p->keep.fields) {
      r.cut = true;
      return;
    }
    std::string_view field(static_cast<const char*>(s), len);
    if (field.size() > p->keep.chars) {  // more bytes than characters kept: count them
      size_t chars = 0, i = 0;
      for (; i < field.size(); ++i) {
        if ((static_cast<uint8_t>(field[i]) & 0xC0) == 0x80) continue;
        if (chars == p->keep.chars) break;
        ++chars;
      }
      // The end is reached when only multi-byte characters took the size over the limit: "éé" is 4
      // bytes and stays whole with a limit of 2.
      if (i < field.size()) {
        field = field.substr(0, i);
        r.cut = true;
      }
    }
    r.fields.emplace_back(field);
  }
  static void on_record(int, void* self) {
    auto* p = static_cast<Parser*>(self);
    p->ready.push_back(std::move(p->current));
    p->current = Record{};
  }
  // Feeds the next block, or finishes; false when nothing is left to feed.
  bool feed() {
    if (finished) return false;
    if (pos < text.size()) {
      const size_t n = std::min(kCsvBlockBytes, text.size() - pos);
      csv_parse(&csv, text.data() + pos, n, on_field, on_record, this);
      pos += n;
    } else {
      // Closes a last record that has no line ending, so it reaches the queue like the others.
      csv_fini(&csv, on_field, on_record, this);
      finished = true;
    }
    return true;
  }
};

CsvReader::CsvReader(std::string_view text, char delimiter, CsvKeep keep) : p_(std::make_unique<Parser>()) {
  csv_init(&p_->csv, 0);
  csv_set_delim(&p_->csv, static_cast<unsigned char>(delimiter));
  csv_set_quote(&p_->csv, '"');
  // By default libcsv trims spaces and tabs around unquoted fields; a test that matches nothing
  // keeps them.
  csv_set_space_func(&p_->csv, no_space);
  p_->text = text;
  p_->keep = keep;
}

CsvReader::CsvReader(CsvReader&&) noexcept = default;

CsvReader::~CsvReader() {
  if (p_) csv_free(&p_->csv);
}

bool CsvReader::next(CsvRecord& out) {
  // A block may complete many records or none, as inside a long quoted field, so feeding goes on
  // until one is queued.
  while (p_->ready.empty()) {
    if (!p_->feed()) return false;
  }
  Parser::Record& r = p_->ready.front();
  out = std::move(r.fields);
  p_->last_count = r.count;
  p_->last_cut = r.cut;
  p_->ready.pop_front();
  return true;
}

size_t CsvReader::field_count() const { return p_->last_count; }
bool CsvReader::cut() const { return p_->last_cut; }
void CsvReader::keep(CsvKeep keep) { p_->keep = keep; }

CsvReader preview_csv_reader(std::string_view text, char delimiter, CsvKeep keep) {
  return CsvReader(text, delimiter, keep);
}

char detect_delimiter(std::string_view text) {
  char choice = ',';
  size_t best_count = 0;
  double best_share = 0;
  for (char candidate : std::array<char, 4>{',', ';', '\t', '|'}) {
    CsvReader reader = preview_csv_reader(text, candidate, CsvKeep{0, 0});
    std::map<size_t, size_t> by_field_count;
    size_t read = 0;
    CsvRecord record;
    while (read < kDelimiterSampleRecords && reader.next(record)) {
      ++by_field_count[reader.field_count()];
      ++read;
    }
    if (read == 0) continue;
    size_t mode = 0, mode_records = 0;
    for (const auto& [count, records] : by_field_count) {
      if (records >= mode_records) {  // ascending counts: an equal tally goes to the larger count
        mode = count;
        mode_records = records;
      }
    }
    const double share = static_cast<double>(mode_records) / static_cast<double>(read);
    // Of 50 records, 40 with 3 fields give a share of 0.8 and qualify; 39 give 0.78 and do not.
    if (mode < 2 || share < kDelimiterLeastShare) continue;
    if (mode > best_count || (mode == best_count && share > best_share)) {
      choice = candidate;
      best_count = mode;
      best_share = share;
    }
  }
  return choice;
}

TablePreview build_table_preview(std::string_view text) {
  TablePreview t;
  t.delimiter = detect_delimiter(text);
  // Only what the preview shows is kept while reading: 100 fields of 2,000 characters a record,
  // and nothing past the 5,000th row, which is only counted.
  CsvReader reader = preview_csv_reader(text, t.delimiter, CsvKeep{kTableFields, kTableCellChars});
  CsvRecord record;
  while (reader.next(record)) {
    ++t.total_rows;
    if (t.rows.size() >= kTableRows) {
      t.truncated = true;
      // Records already queued were parsed under the old limits; they are counted and dropped here
      // all the same.
      reader.keep(CsvKeep{0, 0});
      continue;
    }
    t.truncated = t.truncated || reader.cut();
    t.rows.push_back(std::move(record));
    t.rows.back().shrink_to_fit();
  }
  return t;
}

std::string_view delimiter_text(char delimiter) {
  switch (delimiter) {
    case '\t': return "tab";
    case ';': return ";";
    case '|': return "|";
    default: return ",";
  }
}

}  // namespace quorvel
