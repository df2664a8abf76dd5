// The change-set file: record lines, the record stream, sealing byte for byte (checked by the
// independent Python reader) and the refusal of damaged or foreign files.
#include "core/sync/change_set.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/blake3.h"
#include "platform/random.h"
#include "store/migrations.h"
#include "sync_fixture.h"

namespace quorvel::test {
namespace {

using sync::Header;
using sync::Record;

// Takes sample records from Record to JSON line, from lines to a deflate stream through
// RecordWriter, and from that stream to an encrypted file, then reads them back and compares. The
// record tests work in memory, while the ChangeSetFile tests seal into a temporary folder. The
// fixture keeps the header as sealing completed it, and expected texts and byte offsets are
// computed from it, so seal() has to run before header_ is read. The damage test alters copies of
// one good file's bytes and compares the exact error that opening returns.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

Record rec(std::string table) {
  Record r;
  r.t = std::move(table);
  return r;
}

// The key and blake3 members stay unset here because sealing fills them in. The count of 3 matches
// sample_records(), but opening does not hold it against the body: other tests seal random bytes
// or 4000 records under this same header.
Header sample_header(std::string device = "Office PC") {
  Header h;
  h.schema_version = kLatestSchemaVersion;
  h.app_version = "1.1.2";
  h.device = std::move(device);
  h.created_at = "2026-03-04T05:06:07Z";
  h.records = 3;
  h.base_seq = 41;
  return h;
}

// Covers three shapes of record: a row alone, a row with the earlier values it replaces in `from`,
// and a removal that has only `gone` and `at`.
std::vector<Record> sample_records() {
  Record setting = rec("app_setting");
  setting.row = Json{{"key", "currency"}, {"value", "EUR"}, {"updated_at", "2025-03-01T10:00:00Z"}};
  setting.v = "2025-03-01T10:00:00Z";
  Record note = rec("note");
  note.row = Json{{"id", "0195a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b"},
                  {"body", "new text"},
                  {"updated_at", "2025-03-02T09:30:00Z"}};
  note.from = Json{{"body", "old text"}, {"updated_at", "2025-03-01T08:00:00Z"}};
  note.v = "2025-03-02T09:30:00Z";
  Record gone = rec("field_default");
  gone.gone = "city";
  gone.at = "2025-03-02T09:31:00Z";
  return {setting, note, gone};
}

std::vector<uint8_t> compressed(const std::vector<Record>& records) {
  sync::RecordWriter w;
  // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
  // void. After a failed finish the caller gets an empty body.
  for (const Record& r : records) EXPECT_TRUE(w.write(r).ok());
  auto body = w.finish();
  EXPECT_TRUE(body.ok());
  return body.ok() ? *body : std::vector<uint8_t>();
}

// With `failure` given, the status is handed to the caller and success is not asserted; without
// it, any error fails the test. Lines delivered before an error are still returned.
std::vector<std::string> lines_of(std::span<const uint8_t> plaintext, Status* failure = nullptr) {
  std::vector<std::string> lines;
  Status st = sync::for_each_record_line(plaintext, [&](std::string_view l) {
    lines.emplace_back(l);
    return ok_status();
  });
  if (failure) *failure = st;
  else EXPECT_TRUE(st.ok()) << describe(st.error());
  return lines;
}

TEST(ChangeSetRecords, LinesHaveTheFixedMemberOrderAndNoNulls) {
  // Members follow the order t, row, from, v, children, origin, gone, at, and unset ones are left
  // out. Keys inside a row are sorted instead, so key, value, updated_at comes out as key,
  // updated_at, value.
  auto records = sample_records();
  EXPECT_EQ(
      sync::serialize_record(records[0]),
      R"({"t":"app_setting","row":{"key":"currency","updated_at":"2025-03-01T10:00:00Z","value":"EUR"},"v":"2025-03-01T10:00:00Z"})");
  EXPECT_EQ(
      sync::serialize_record(records[1]),
      R"({"t":"note","row":{"body":"new text","id":"0195a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","updated_at":"2025-03-02T09:30:00Z"},"from":{"body":"old text","updated_at":"2025-03-01T08:00:00Z"},"v":"2025-03-02T09:30:00Z"})");
  EXPECT_EQ(sync::serialize_record(records[2]), R"({"t":"field_default","gone":"city","at":"2025-03-02T09:31:00Z"})");
  Record composite = rec("archive_field_value");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x1fcity" would
  // read the c as part of the number.
  composite.gone = std::string("a1\x1f") + "city";
  composite.at = "2025-03-02T09:31:00Z";
  EXPECT_EQ(sync::serialize_record(composite),
            R"({"t":"archive_field_value","gone":"a1\u001fcity","at":"2025-03-02T09:31:00Z"})");

  Record all = rec("event_log");
  // Sets all eight members to fix the finer points of the text: 57 stays an integer and 1.0 keeps
  // its fraction, é is written as raw UTF-8, and empty objects and arrays are kept, because only
  // unset members are dropped.
  all.row = Json{{"seq", 57}, {"x", 1.0}, {"photo", Json{{"$hex", "00FF"}}}, {"text", "tab\there \"q\" é"}};
  all.from = Json::object();
  all.v = "v";
  all.children = Json{{"session_line", Json::array()}};
  all.origin = "o";
  all.gone = "g";
  all.at = "a";
  const std::string line = sync::serialize_record(all);
  EXPECT_EQ(
      line,
      "{\"t\":\"event_log\",\"row\":{\"photo\":{\"$hex\":\"00FF\"},\"seq\":57,\"text\":\"tab\\there \\\"q\\\" é\","
      "\"x\":1.0},\"from\":{},\"v\":\"v\",\"children\":{\"session_line\":[]},\"origin\":\"o\",\"gone\":\"g\",\"at\":\"a\"}");
  auto back = sync::parse_record(line);
  ASSERT_TRUE(back.ok()) << describe(back.error());
  // Comparing the text again, not just the parse result, shows that nothing is lost on the way,
  // including the difference between 1 and 1.0.
  EXPECT_EQ(sync::serialize_record(*back), line);
}

TEST(ChangeSetRecords, ReaderTakesObjectsOrArraysAndRefusesMalformedRecords) {
  // In the array form position decides the member: t, row, from, v. A null stands for an unset
  // member, and the array may stop early.
  auto array = sync::parse_record(R"(["note",{"id":"n1"},null,"2025-01-01T00:00:00Z"])");
  ASSERT_TRUE(array.ok()) << describe(array.error());
  EXPECT_EQ(array->t, "note");
  EXPECT_EQ(array->row, (Json{{"id", "n1"}}));
  EXPECT_FALSE(array->from.has_value());
  EXPECT_EQ(array->v, "2025-01-01T00:00:00Z");
  // An unknown member is ignored, so a record with additions can still be read.
  auto extra = sync::parse_record(R"({"t":"note","later":true})");
  ASSERT_TRUE(extra.ok());
  EXPECT_FALSE(extra->row.has_value());

  // In turn: no table, a repeated member, a row that is not an object, a v and a t that are not
  // strings, a value that is neither object nor array, and cut-off JSON.
  for (const char* bad : {R"({"row":{}})", R"({"t":"note","t":"note"})", R"({"t":"note","row":[]})",
                          R"({"t":"note","v":3})", R"({"t":5})", R"("note")", "{"}) {
    SCOPED_TRACE(bad);
    auto r = sync::parse_record(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), ErrorCode::serialization);
  }
}

TEST(ChangeSetRecords, StreamIsRawDeflateOfOneLinePerRecord) {
  auto records = sample_records();
  sync::RecordWriter w;
  for (const Record& r : records) ASSERT_TRUE(w.write(r).ok());
  EXPECT_EQ(w.count(), 3u);
  auto body = w.finish();
  ASSERT_TRUE(body.ok());
  auto lines = lines_of(*body);
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i], sync::serialize_record(records[i]));

  // Neither a zlib nor a gzip frame: the stream starts with a deflate block, and is refused cut short.
  Status cut;
  lines_of(std::span<const uint8_t>(*body).first(body->size() / 2), &cut);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().code(), ErrorCode::io);
  // The low three bits of the first byte are all set, which in deflate means a final block of the
  // reserved type 3, so the reader must fail at once.
  const std::vector<uint8_t> junk = {0xff, 0xff, 0xff, 0xff};
  Status bad;
  lines_of(junk, &bad);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), ErrorCode::io);
}

// One final stored (uncompressed) deflate block holding `text`, shorter than 256 bytes.
std::vector<uint8_t> stored_block(const std::string& text) {
  // Byte 01 marks a final stored block, followed by the length and its complement, both
  // little-endian. Nine bytes of text give 01 09 00 f6 ff; the fixed high bytes 00 and ff are what
  // limit the text to under 256 bytes.
  std::string block = {'\x01', static_cast<char>(text.size()), '\x00', static_cast<char>(~text.size()), '\xff'};
  block += text;
  return std::vector<uint8_t>(block.begin(), block.end());
}

TEST(ChangeSetRecords, LineReaderDropsCarriageReturnsAndRefusesInvalidUtf8) {
  // The closing line feed ends "two" and does not start an empty third line.
  EXPECT_EQ(lines_of(stored_block("one\r\ntwo\n")), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(lines_of(stored_block("last line without feed")), (std::vector<std::string>{"last line without feed"}));
  Status st;
  // The byte ff cannot occur anywhere in UTF-8.
  lines_of(stored_block("x\xff\n"), &st);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), AppError::io("stream did not contain valid UTF-8"));
}

class ChangeSetFile : public ::testing::Test {
 protected:
  // Takes the header by value, lets sealing complete that copy and stores it in header_. The path
  // is the same on each call, so a second seal in one test replaces the first file.
  std::filesystem::path seal(std::span<const uint8_t> body, Header h = sample_header()) {
    const auto path = dir_ / "changes.out";
    Status st = sync::seal_change_set(path, h, body, kKey);
    EXPECT_TRUE(st.ok()) << describe(st.error());
    header_ = h;
    return path;
  }
  TempDir dir_;
  Header header_;
};

TEST_F(ChangeSetFile, IndependentReaderOpensEveryChunkAndFindsTheRecords) {
  const auto records = sample_records();
  const auto body = compressed(records);
  const auto path = seal(body);
  Json seen = python_read_change_set(path);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["header_text"], sync::serialize_header(header_));
  EXPECT_EQ(seen["header"]["format"], "quorvel-changes");
  EXPECT_EQ(seen["header"]["version"], 1);
  // Written as a number although sample_header() uses kLatestSchemaVersion, so a new migration
  // means updating this, as well as the 12 and 13 in the damage cases.
  EXPECT_EQ(seen["header"]["schema_version"], 12);
  EXPECT_EQ(seen["header"]["device"], "Office PC");
  EXPECT_EQ(seen["header"]["base_seq"], 41);
  EXPECT_EQ(seen["header"]["full"], false);
  // The hash covers the compressed stream, not the record text.
  EXPECT_EQ(seen["header"]["blake3"], hex_encode(blake3_hash(body)));
  EXPECT_EQ(seen["chunks"], Json::array({body.size()}));
  ASSERT_EQ(seen["records"].size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(seen["records"][i], sync::serialize_record(records[i]));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the finished file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "working files left";

  auto opened = sync::open_change_set(path, kKey, kLatestSchemaVersion);
  ASSERT_TRUE(opened.ok()) << describe(opened.error());
  EXPECT_EQ(opened->header, header_);
  EXPECT_EQ(opened->plaintext, body);
}

TEST_F(ChangeSetFile, ChunksFollowThePlaintextLength) {
  struct Case {
    size_t length;
    std::vector<size_t> chunks;
  };
  // An empty body still gets one chunk, of length 0, and a body of exactly 65536 bytes gets no
  // empty chunk after it.
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {65536, {65536}}, {65537, {65536, 1}}, {3 * 65536 + 5, {65536, 65536, 65536, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Random bytes are no deflate stream, yet they seal and open: neither step looks inside the
    // body.
    auto body = random_bytes(c.length);
    ASSERT_TRUE(body.ok());
    const auto path = seal(*body);
    Json seen = python_read_change_set(path, /*raw_body=*/true);
    EXPECT_EQ(seen["chunks"], Json(c.chunks));
    const std::string header = sync::serialize_header(header_);
    // Eight bytes of prefix, the header, 40 bytes of body header, then the chunks with 16 extra
    // bytes each. A body of 65537 bytes makes two chunks and so takes 65569 bytes after the body
    // header.
    EXPECT_EQ(std::filesystem::file_size(path), 8 + header.size() + 40 + c.length + 16 * c.chunks.size());
    auto opened = sync::open_change_set(path, kKey, kLatestSchemaVersion);
    ASSERT_TRUE(opened.ok()) << describe(opened.error());
    EXPECT_EQ(opened->plaintext, *body);
  }
}

TEST_F(ChangeSetFile, HeaderLengthCountsUtf8Bytes) {
  // The name has 13 characters but 15 bytes, as Ñ and ú take two each, so a length counted in
  // characters would come out too small.
  const auto path = seal(compressed(sample_records()), sample_header("Oficina Ñandú"));
  const std::string bytes = read_bytes(path);
  // The length is big-endian. Without the uint8_t casts a byte above 7f could be sign-extended
  // where char is signed, and spoil the higher bits.
  const uint32_t length = (uint32_t(uint8_t(bytes[4])) << 24) | (uint32_t(uint8_t(bytes[5])) << 16) |
                          (uint32_t(uint8_t(bytes[6])) << 8) | uint8_t(bytes[7]);
  const std::string header = sync::serialize_header(header_);
  EXPECT_EQ(length, header.size());
  EXPECT_EQ(bytes.substr(8, length), header);
  EXPECT_NE(header.find("\"device\":\"Oficina Ñandú\""), std::string::npos);
  EXPECT_EQ(python_read_change_set(path)["header"]["device"], "Oficina Ñandú");
}

// Replaces the first occurrence of `from` by `to` (same length) in the file.
std::function<void(std::string&)> replace_text(std::string from, std::string to) {
  // Captures copies, because the function runs long after the parameters are gone. Equal lengths
  // matter: otherwise the stored header length and the offsets after it would no longer fit, and a
  // case could fail for the wrong reason.
  return [from, to](std::string& b) {
    size_t at = b.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    b.replace(at, from.size(), to);
  };
}

TEST_F(ChangeSetFile, DamagedOrForeignFilesAreRefused) {
  // Three chunks, so that a middle chunk can be flipped.
  std::vector<Record> records;
  auto noise = random_bytes(200000);
  ASSERT_TRUE(noise.ok());
  for (int i = 0; i < 4000; ++i) {
    Record r = rec("note");
    // Each record takes its own 40 random bytes, 160000 in all. Deflate can undo the doubling from
    // hex but cannot shrink the noise itself, which keeps the body above two full chunks.
    r.row = Json{{"id", std::to_string(i)}, {"body", hex_encode(std::span<const uint8_t>(*noise).subspan(i * 40, 40))}};
    records.push_back(r);
  }
  const auto body = compressed(records);
  ASSERT_GT(body.size(), 2 * 65536u);
  const auto path = seal(body);
  const std::string good = read_bytes(path);
  const size_t body_at = 8 + sync::serialize_header(header_).size();
  const std::string blake3 = header_.blake3;
  std::string other_blake3 = blake3;
  // Picks a digit that surely differs and is still valid hex, so that only the value is wrong.
  other_blake3[0] = other_blake3[0] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    AppError expected;
  };
  const AppError not_a_change_set = AppError::validation("not a change set");
  const AppError unreadable_version = AppError::validation("not a change set this version can read");
  // A full chunk takes 65536 + 16 = 65552 bytes on disk. Counted from body_at + 40, byte 65551 is
  // therefore the last of the first chunk's tag, and 65552 + 100 lies in the second chunk. Format,
  // version and schema cases expect their own errors rather than a crypto error, so those checks
  // must come before decryption.
  const Case cases[] = {
      {"magic changed", [](std::string& b) { b[3] = '2'; }, not_a_change_set},
      {"shorter than its prefix", [](std::string& b) { b.resize(6); }, not_a_change_set},
      {"header length above 1 MiB",
       [](std::string& b) {
         // The bytes 00 10 00 01 make 1048577, one more than 1 MiB.
         b[4] = 0;
         b[5] = 0x10;
         b[6] = 0;
         b[7] = 1;
       },
       not_a_change_set},
      {"cut inside the header", [](std::string& b) { b.resize(30); }, not_a_change_set},
      {"header not JSON", replace_text("{\"format\"", "[\"format\""), not_a_change_set},
      {"header member missing", replace_text("\"records\"", "\"recordz\""), not_a_change_set},
      {"header member of another type", replace_text("\"full\":false", "\"full\":0    "), not_a_change_set},
      {"another format", replace_text("quorvel-changes", "quorvel-chang3s"), unreadable_version},
      {"a newer version", replace_text("\"version\":1", "\"version\":2"), unreadable_version},
      {"a newer schema", replace_text("\"schema_version\":12", "\"schema_version\":13"),
       AppError::database_newer_than_app(13, 12)},
      {"another data key", [](std::string&) {}, AppError::sync_other_data()},
      {"wrapped key damaged", [](std::string& b) { b[b.find("\"key\":\"") + 10] ^= 1; }, AppError::sync_other_data()},
      {"blake3 changed", replace_text(blake3, other_blake3), AppError::crypto()},
      {"body header changed", [body_at](std::string& b) { b[body_at + 10] ^= 1; }, AppError::crypto()},
      {"body length field changed", [body_at](std::string& b) { b[body_at + 31] ^= 1; }, AppError::crypto()},
      {"a chunk flipped", [body_at](std::string& b) { b[body_at + 40 + 65552 + 100] ^= 0x20; }, AppError::crypto()},
      {"a tag flipped", [body_at](std::string& b) { b[body_at + 40 + 65551] ^= 1; }, AppError::crypto()},
      {"last chunk cut", [](std::string& b) { b.pop_back(); }, AppError::crypto()},
      {"cut at a chunk boundary", [body_at](std::string& b) { b.resize(body_at + 40 + 2 * 65552); },
       AppError::crypto()},
      {"an extra chunk", [](std::string& b) { b += std::string(65552, 'x'); }, AppError::crypto()},
      {"two chunks swapped",
       [body_at](std::string& b) {
         // Both chunks are full, so the file length stays the same and each chunk is intact; only
         // its position is wrong. The first is saved before it is overwritten.
         std::string first = b.substr(body_at + 40, 65552);
         b.replace(body_at + 40, 65552, b.substr(body_at + 40 + 65552, 65552));
         b.replace(body_at + 40 + 65552, 65552, first);
       },
       AppError::crypto()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    write_bytes(path, bytes);
    // This case leaves the file alone and changes the key. It is found by its name, so the two
    // strings must stay equal.
    const bool other_key = std::string_view(c.name) == "another data key";
    auto opened =
        sync::open_change_set(path, other_key ? std::span<const uint8_t>(kOtherKey) : std::span<const uint8_t>(kKey),
                              kLatestSchemaVersion);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected) << describe(opened.error());
  }
  // The untouched bytes open again, which ties the refusals above to the damage and not to the
  // file or path.
  write_bytes(path, good);
  EXPECT_TRUE(sync::open_change_set(path, kKey, kLatestSchemaVersion).ok());
  auto missing = sync::open_change_set(dir_ / "missing.changes", kKey, kLatestSchemaVersion);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ErrorCode::io);
}

TEST_F(ChangeSetFile, AFailedSealLeavesNoWorkingFile) {
  const auto body = compressed(sample_records());
  Header h = sample_header();
  // Sealing does not create the missing parent folder; it reports an io error, and the temporary
  // folder must stay empty.
  Status st = sync::seal_change_set(dir_ / "missing-folder" / "changes.out", h, body, kKey);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code(), ErrorCode::io);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

}  // namespace
}  // namespace quorvel::test
