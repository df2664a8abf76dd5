/*
 * Writes and reads change-set files and the record stream inside them. On the way out, records
 * pass one by one through the writer into a raw DEFLATE stream, whose finished bytes are then
 * hashed, sealed under a fresh file key and put behind a clear header. On the way in, the header
 * is checked first, then the key is unwrapped and the body decrypted and compared with its hash.
 * What comes back is still compressed; inflating it into lines and parsing each line are separate
 * steps for the caller. Both directions must agree on the raw DEFLATE setting, the 8-byte prefix
 * and the hash being taken over the compressed bytes.
 */
#include "core/sync/change_set.h"

#include <zlib.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/text.h"
#include "store/vault.h"

namespace quorvel::sync {

namespace {

// Four characters without a terminating zero, so every use has to give the length 4 explicitly.
constexpr char kMagic[4] = {'Q', 'R', 'S', '1'};
constexpr size_t kStreamBufferBytes = 32 * 1024;

AppError not_a_change_set() { return AppError::validation("not a change set"); }

// An unsigned integer member no larger than `max`.
std::optional<uint64_t> unsigned_member(const Json& j, const char* name, uint64_t max) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library reports both signed and unsigned storage as integers. Reading the unsigned
  // kind as such keeps values above the signed 64-bit maximum intact, which `records` allows.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v <= max ? std::optional<uint64_t>(v) : std::nullopt;
  }
  int64_t v = it->get<int64_t>();
  if (v < 0 || static_cast<uint64_t>(v) > max) return std::nullopt;
  return static_cast<uint64_t>(v);
}

std::optional<std::string> text_member(const Json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Gives nullopt for a missing member or one of the wrong type, while unknown members are passed
// over. Whether the format, version and schema are acceptable is left to `open_change_set`.
std::optional<Header> parse_header(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  Header h;
  auto format = text_member(j, "format");
  // The 32-bit limit here and on the next line makes the narrowing casts below lossless.
  auto version = unsigned_member(j, "version", std::numeric_limits<uint32_t>::max());
  auto schema = unsigned_member(j, "schema_version", std::numeric_limits<uint32_t>::max());
  auto app_version = text_member(j, "app_version");
  auto device = text_member(j, "device");
  auto created_at = text_member(j, "created_at");
  auto records = unsigned_member(j, "records", std::numeric_limits<uint64_t>::max());
  auto key = text_member(j, "key");
  auto blake3 = text_member(j, "blake3");
  auto full = j.find("full");
  auto base_seq = j.find("base_seq");
  if (!format || !version || !schema || !app_version || !device || !created_at || !records || !key || !blake3 ||
      full == j.end() || !full->is_boolean() || base_seq == j.end() || !base_seq->is_number_integer())
    return std::nullopt;
  // `base_seq` may be negative but must fit a signed 64-bit integer. 9223372036854775808 is
  // refused here, as the conversion below would turn it into a negative number.
  if (base_seq->is_number_unsigned() &&
      base_seq->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  h.format = std::move(*format);
  h.version = static_cast<uint32_t>(*version);
  h.schema_version = static_cast<uint32_t>(*schema);
  h.app_version = std::move(*app_version);
  h.device = std::move(*device);
  h.created_at = std::move(*created_at);
  h.full = full->get<bool>();
  h.records = *records;
  h.base_seq = base_seq->get<int64_t>();
  h.key = std::move(*key);
  h.blake3 = std::move(*blake3);
  return h;
}

// Reads exactly `n` bytes; false when the file ends first or cannot be read.
bool read_exact(std::ifstream& in, char* out, size_t n) {
  // A read that hits the end of the file still stores what it got, so the count decides, not the
  // stream state.
  in.read(out, static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

// Treats null as absent, which lets the array form of a record hold a place for a member it lacks.
// `is` is the type test the value must pass before it is converted.
template <typename T>
Result<std::optional<T>> optional_member(const Json& value, std::string_view name, bool (Json::*is)() const noexcept) {
  if (value.is_null()) return std::optional<T>();
  if (!(value.*is)()) return AppError::serialization(fmt::format("invalid type of `{}`", name));
  return std::optional<T>(value.get<T>());
}

}  // namespace

std::string serialize_header(const Header& h) {
  // The ordered type keeps insertion order, so the order of these assignments is the order in the
  // file.
  OrderedJson j;
  j["format"] = h.format;
  j["version"] = h.version;
  j["schema_version"] = h.schema_version;
  j["app_version"] = h.app_version;
  j["device"] = h.device;
  j["created_at"] = h.created_at;
  j["full"] = h.full;
  j["records"] = h.records;
  j["base_seq"] = h.base_seq;
  j["key"] = h.key;
  j["blake3"] = h.blake3;
  return compact_json(j);
}

std::string serialize_record(const Record& r) {
  // The object is put together by hand to fix the member order. `t` always comes first, so each
  // later member can start with a comma. Names go in unescaped and must stay plain literals.
  std::string out = "{\"t\":" + canonical_json(Json(r.t));
  auto member = [&](const char* name, const std::optional<Json>& v) {
    if (!v) return;
    out += fmt::format(",\"{}\":", name);
    out += canonical_json(*v);
  };
  auto text = [&](const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    out += fmt::format(",\"{}\":", name);
    out += canonical_json(Json(*v));
  };
  member("row", r.row);
  member("from", r.from);
  text("v", r.v);
  member("children", r.children);
  text("origin", r.origin);
  text("gone", r.gone);
  text("at", r.at);
  out += '}';
  return out;
}

Result<Record> parse_record(std::string_view line) {
  QV_ASSIGN(Json j, parse_json_strict(line));
  static constexpr const char* kNames[] = {"t", "row", "from", "v", "children", "origin", "gone", "at"};
  // Both accepted forms are brought to one object, so the checks below are written once. The array
  // ["x", null, null, "5"] becomes t = "x", row and from null, v = "5", and the members past its
  // end count as absent.
  Json by_name = Json::object();
  if (j.is_array()) {
    // Also keeps the index into `kNames` within its eight entries.
    if (j.size() > 8) return AppError::serialization("a record has at most 8 members");
    for (size_t i = 0; i < j.size(); ++i) by_name[kNames[i]] = j[i];
  } else if (j.is_object()) {
    by_name = std::move(j);
  } else {
    return AppError::serialization("a record is an object");
  }
  auto get = [&](const char* name) -> const Json& {
    // Static because the lambda returns a reference, which must outlive the call.
    static const Json kNull;
    auto it = by_name.find(name);
    return it == by_name.end() ? kNull : *it;
  };
  Record r;
  const Json& t = get("t");
  if (!t.is_string()) return AppError::serialization(t.is_null() ? "missing field `t`" : "invalid type of `t`");
  r.t = t.get<std::string>();
  QV_ASSIGN(r.row, optional_member<Json>(get("row"), "row", &Json::is_object));
  QV_ASSIGN(r.from, optional_member<Json>(get("from"), "from", &Json::is_object));
  QV_ASSIGN(r.v, optional_member<std::string>(get("v"), "v", &Json::is_string));
  QV_ASSIGN(r.children, optional_member<Json>(get("children"), "children", &Json::is_object));
  QV_ASSIGN(r.origin, optional_member<std::string>(get("origin"), "origin", &Json::is_string));
  QV_ASSIGN(r.gone, optional_member<std::string>(get("gone"), "gone", &Json::is_string));
  QV_ASSIGN(r.at, optional_member<std::string>(get("at"), "at", &Json::is_string));
  return r;
}

// Kept on the heap because zlib's internal state points back to its `z_stream`, which therefore
// must not change address. Moving a writer hands over only the pointer.
struct RecordWriter::Stream {
  z_stream z{};
  bool open = false;
};

RecordWriter::RecordWriter() : stream_(new Stream) {
  // Negative window bits select raw DEFLATE without a zlib header or checksum, and the reader
  // passes the same -15. A constructor cannot return a failure, so `open` stays false and the
  // first write reports it.
  stream_->open = deflateInit2(&stream_->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// The source is left with a null stream: its destructor then frees nothing and a further write is
// refused with `io`.
RecordWriter::RecordWriter(RecordWriter&& o) noexcept
    : stream_(std::exchange(o.stream_, nullptr)), out_(std::move(o.out_)), count_(o.count_), finished_(o.finished_) {}

RecordWriter::~RecordWriter() {
  if (stream_ && stream_->open) deflateEnd(&stream_->z);
  delete stream_;
}

Status RecordWriter::deflate_some(std::string_view input, int flush) {
  if (!stream_ || !stream_->open || finished_) return AppError::io("the record stream is closed");
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(input.size());
  uint8_t buf[kStreamBufferBytes];
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return AppError::io("compression failed");
    out_.insert(out_.end(), buf, buf + (sizeof buf - z.avail_out));
    // Without a flush, the loop ends once the input is used up and the buffer was not filled; a
    // full buffer may mean more output is waiting. If a call fills all 32768 bytes exactly, the
    // next one may make no progress and return Z_BUF_ERROR, which is harmless and ends the loop.
    // Finishing goes on until zlib reports the end of the stream.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  return ok_status();
}

Status RecordWriter::write(const Record& record) {
  std::string line = serialize_record(record);
  line += '\n';
  QV_TRY(deflate_some(line, Z_NO_FLUSH));
  // Counted only after compression succeeded, so a failed write does not raise the count.
  ++count_;
  return ok_status();
}

Result<std::vector<uint8_t>> RecordWriter::finish() {
  QV_TRY(deflate_some({}, Z_FINISH));
  finished_ = true;
  return std::move(out_);
}

Status seal_change_set(const std::filesystem::path& destination, Header& header, std::span<const uint8_t> body,
                       std::span<const uint8_t> data_key) {
  QV_ASSIGN(SecretBytes file_key, new_file_key());
  // The wrapped key and the hash are header members, so both must be set before the header is
  // serialized.
  QV_ASSIGN(header.key, wrap_file_key(file_key.span(), data_key));
  header.blake3 = hex_encode(blake3_hash(body));
  const std::string text = serialize_header(header);
  if (text.size() > kMaxHeaderBytes) return AppError::serialization("change-set header too long");
  std::vector<uint8_t> prefix(kMagic, kMagic + 4);
  // Highest byte first: a header of 300 bytes (0x12C) gives 00 00 01 2C.
  for (int k = 3; k >= 0; --k) prefix.push_back(static_cast<uint8_t>(text.size() >> (8 * k)));
  prefix.insert(prefix.end(), text.begin(), text.end());

  std::filesystem::path part = destination;
  part.replace_extension("part");
  QV_TRY(write_sealed_file(part, prefix, body, file_key.span()));
  file_key.wipe();
  std::error_code ec;
  // The part file lies in the destination's own folder, so the rename stays on one file system and
  // a half-written file never appears under the final name.
  std::filesystem::rename(part, destination, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return AppError::io_errno("rename " + part.string(), errno ? errno : EIO);
  }
  (void)fsync_dir(destination.has_parent_path() ? destination.parent_path() : std::filesystem::path("."));
  return ok_status();
}

Result<OpenedChangeSet> open_change_set(const std::filesystem::path& path, std::span<const uint8_t> data_key,
                                        uint32_t supported_schema) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return AppError::io_errno("open " + path.string(), errno ? errno : EIO);
  char prefix[8];
  if (!read_exact(in, prefix, sizeof prefix) || std::string_view(prefix, 4) != std::string_view(kMagic, 4))
    return not_a_change_set();
  uint32_t length = 0;
  // The cast to an unsigned byte stops a char of 0x80 or more from being sign-extended over the
  // higher bits. The bytes 00 00 01 2C give 1 after the third and 1 * 256 + 44 = 300 after the
  // fourth.
  for (int k = 4; k < 8; ++k) length = (length << 8) | static_cast<uint8_t>(prefix[k]);
  // Checked before the length is used to size the buffer.
  if (length > kMaxHeaderBytes) return not_a_change_set();
  std::string text(length, '\0');
  if (!read_exact(in, text.data(), length)) return not_a_change_set();
  in.close();
  std::optional<Header> header = parse_header(text);
  if (!header) return not_a_change_set();
  if (header->format != kChangeSetFormat || header->version > kChangeSetVersion)
    return AppError::validation("not a change set this version can read");
  // Judged before any key work, so a set from a newer schema gets this answer even when the data
  // key would not fit.
  if (header->schema_version > supported_schema)
    return AppError::database_newer_than_app(header->schema_version, supported_schema);

  auto file_key = unwrap_file_key(header->key, data_key);
  if (!file_key.ok()) return AppError::sync_other_data();
  // The sealed body starts right after the prefix and header, at offset 308 for a header of 300
  // bytes.
  QV_ASSIGN(BlobReader reader, open_blob_file(path, std::move(*file_key), uint64_t{8} + length));
  QV_ASSIGN(std::vector<uint8_t> plaintext, read_blob_range(reader, 0, reader.length()));
  if (hex_encode(blake3_hash(plaintext)) != header->blake3) return AppError::crypto();
  return OpenedChangeSet{std::move(*header), std::move(plaintext)};
}

// Lines are handed over while inflating, so a failure late in the stream comes after earlier lines
// were already delivered; a caller that acts on them must be able to undo that. The view passed to
// `line` points into a local buffer and is valid only during the call.
Status for_each_record_line(std::span<const uint8_t> plaintext, const std::function<Status(std::string_view)>& line) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return AppError::io("cannot start decompression");
  // Releases the inflate state on every return below, including the early ones when `line` fails.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<Bytef*>(plaintext.data());
  z.avail_in = static_cast<uInt>(plaintext.size());
  // Carries the unfinished tail of a line from one output buffer to the next. Since only whole
  // lines are checked for UTF-8, a character split between two buffers does no harm.
  std::string pending;
  uint8_t buf[kStreamBufferBytes];
  auto deliver = [&](std::string_view l) -> Status {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!is_valid_utf8(l)) return AppError::io("stream did not contain valid UTF-8");
    return line(l);
  };
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return AppError::io(z.msg ? fmt::format("corrupt deflate stream: {}", z.msg) : "corrupt deflate stream");
    pending.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    size_t start = 0;
    // With "ab\ncd" pending, "ab" is delivered, `start` becomes 3 and the erase below leaves "cd"
    // for the next round.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      QV_TRY(deliver(std::string_view(pending).substr(start, nl - start)));
    }
    pending.erase(0, start);
    if (rc == Z_STREAM_END) break;
    // Tested after the end-of-stream check, so using up the input is an error only if the stream
    // has not ended. A completely filled buffer gets another round, as zlib may still hold output.
    if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0))
      return AppError::io("unexpected end of the record stream");
  }
  // The last line is delivered even without a closing line feed.
  if (!pending.empty()) QV_TRY(deliver(pending));
  return ok_status();
}

}  // namespace quorvel::sync
