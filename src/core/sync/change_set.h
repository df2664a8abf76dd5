// The change-set file: "QRS1", the header length (unsigned 32-bit big-endian), the compact JSON
// header, then the body sealed like an attachment-store file under a fresh file key wrapped with the
// data key. The body's plaintext is a raw DEFLATE stream (level 6) of records, one compact JSON
// object and a line feed each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/row_values.h"
#include "platform/error.h"

namespace quorvel::sync {

inline constexpr std::string_view kChangeSetFormat = "quorvel-changes";
inline constexpr uint32_t kChangeSetVersion = 1;
inline constexpr uint32_t kMaxHeaderBytes = 1048576;

// The clear-text header; members in this order in the file.
struct Header {
  std::string format{kChangeSetFormat};
  uint32_t version = kChangeSetVersion;
  uint32_t schema_version = 0;
  std::string app_version;
  std::string device;
  std::string created_at;
  bool full = false;
  uint64_t records = 0;
  int64_t base_seq = 0;
  std::string key;     // the body's file key wrapped under the data key (96 Base64 characters)
  std::string blake3;  // lowercase hex BLAKE3 of the body's plaintext
  bool operator==(const Header&) const = default;
};

// Compact JSON with the 11 members in file order.
std::string serialize_header(const Header& header);

// One record of the body; absent members are left out, never written as null.
struct Record {
  std::string t;
  std::optional<Row> row;
  std::optional<Row> from;
  std::optional<std::string> v;
  std::optional<Json> children;
  std::optional<std::string> origin;
  std::optional<std::string> gone;
  std::optional<std::string> at;
  bool operator==(const Record&) const = default;
};

// Compact JSON, members in the order t, row, from, v, children, origin, gone, at; no line feed.
std::string serialize_record(const Record& record);
// A JSON object by member name, or an array of the eight members in that order (null for an absent
// one). Members a record does not define are ignored; a missing `t`, a repeated member or a member
// of the wrong type is `serialization`.
Result<Record> parse_record(std::string_view line);

// The record stream: every record is compressed as it is written, so memory holds only the
// compressed stream.
class RecordWriter {
 public:
  RecordWriter();
  RecordWriter(RecordWriter&&) noexcept;
  RecordWriter& operator=(RecordWriter&&) = delete;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();

  // A compressor failure is `io`.
  Status write(const Record& record);
  uint64_t count() const { return count_; }
  // Ends the stream and hands over the compressed bytes; the writer takes no more records.
  Result<std::vector<uint8_t>> finish();

 private:
  Status deflate_some(std::string_view input, int flush);
  struct Stream;
  Stream* stream_;
  std::vector<uint8_t> out_;
  uint64_t count_ = 0;
  bool finished_ = false;
};

// Writes the change-set file at `destination` (0600) from the compressed record stream `body`:
// draws a fresh file key, wraps it with `data_key` into `header.key`, sets `header.blake3`, and
// writes the file through the sibling with the extension "part", moved into place when complete.
// `crypto` for the random source, key wrapping or sealing; `io` for the files.
Status seal_change_set(const std::filesystem::path& destination, Header& header, std::span<const uint8_t> body,
                       std::span<const uint8_t> data_key);

// A change set whose header was accepted and whose body opened and matched its hash.
struct OpenedChangeSet {
  Header header;
  std::vector<uint8_t> plaintext;  // the compressed record stream
};

// Reads and checks a change-set file and decrypts its body:
// - the file cannot be opened: `io`;
// - shorter than 8 bytes, another magic, a header length above 1 MiB, a short header or one that
//   does not parse as the 11 members: `validation` "not a change set";
// - another `format` or a `version` above 1: `validation` "not a change set this version can read";
// - `schema_version` above `supported_schema`: `database_newer_than_app`;
// - a file key that does not unwrap under `data_key`: `sync_other_data`;
// - a damaged or cut body, or one whose hash differs from `blake3`: `crypto` (`io` when unreadable).
Result<OpenedChangeSet> open_change_set(const std::filesystem::path& path, std::span<const uint8_t> data_key,
                                        uint32_t supported_schema);

// Inflates the record stream and hands each line (its line feed and a carriage return before it
// removed) to `line`, stopping at its first failure. Not raw DEFLATE or cut short: `io`; a line
// that is not UTF-8: `io` "stream did not contain valid UTF-8".
Status for_each_record_line(std::span<const uint8_t> plaintext, const std::function<Status(std::string_view)>& line);

}  // namespace quorvel::sync
