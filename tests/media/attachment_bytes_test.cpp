// The range rules and the shared serving core, through the `vault` road (no HTTP).
#include <gtest/gtest.h>

#include "media/attachment_bytes.h"
#include "media_fixture.h"

namespace quorvel {
namespace {

using test::MediaStore;
using test::pattern_bytes;

// Checks how a Range text and a file size turn into an interval, and how the serving core turns an
// attachment id into a status, a body and an ordered header list. The table calls parse_byte_range
// alone, without a store. Later tests seal patterned bytes into a fresh MediaStore, ask for them
// through serve_vault_request or serve_attachment_bytes, and compare the answer with the
// plaintext. Each store belongs to one test, so rows can be removed or files damaged without
// touching the next.
struct RangeCase {
  const char* text;
  uint64_t total;
  // Both ends are inclusive: {7, 9} stands for the three bytes 7, 8 and 9.
  std::optional<std::pair<uint64_t, uint64_t>> interval;  // none: unsatisfiable
};

TEST(ByteRange, Table) {
  // At 100 MiB the size is well past the cap on one answer, 4194304 bytes counted from the start
  // of the interval. So "bytes=-4194305" starts at big - 4194305 and stops at big - 2, one byte
  // before the end of the file.
  const uint64_t big = 100ull << 20;
  // In a comma list the first range decides and later text is not judged, but an empty first entry
  // is refused. A last position past the end is clamped, even 2^64 - 1, while a first position at
  // or past the end is unsatisfiable.
  const std::vector<RangeCase> cases = {
      {"bytes=0-0", 10, {{0, 0}}},
      {"bytes=-3", 10, {{7, 9}}},
      {"bytes=-20", 10, {{0, 9}}},
      {"bytes=0-", 10, {{0, 9}}},
      {"bytes=5-100", 10, {{5, 9}}},
      {"bytes=+2-3", 10, {{2, 3}}},
      {"bytes=0-1,4-5", 10, {{0, 1}}},
      {"bytes=0-1,garbage", 10, {{0, 1}}},
      {"  bytes= 3 - 4 , 9-9", 10, {{3, 4}}},
      {"bytes=9-9", 10, {{9, 9}}},
      {"bytes=0-18446744073709551615", 10, {{0, 9}}},
      {"bytes=10-", 10, std::nullopt},
      {"bytes=5-2", 10, std::nullopt},
      {"bytes=-0", 10, std::nullopt},
      {"bytes=-", 10, std::nullopt},
      {"bytes=abc", 10, std::nullopt},
      {"Bytes=0-1", 10, std::nullopt},
      {"items=0-1", 10, std::nullopt},
      {"bytes=", 10, std::nullopt},
      {"bytes=1-2-3", 10, std::nullopt},
      {"bytes=++1-2", 10, std::nullopt},
      {"bytes=+-2", 10, std::nullopt},
      {"bytes=-+", 10, std::nullopt},
      {"bytes=0x1-2", 10, std::nullopt},
      {"bytes=18446744073709551616-", 10, std::nullopt},
      {"bytes=18446744073709551615-", 10, std::nullopt},
      {"bytes=,0-1", 10, std::nullopt},
      {"bytes=0-0", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"bytes=0-", big, {{0, 4194303}}},
      {"bytes=-5", big, {{big - 5, big - 1}}},
      {"bytes=1000-", big, {{1000, 1000 + 4194303}}},
      {"bytes=0-4194303", big, {{0, 4194303}}},
      {"bytes=0-4194304", big, {{0, 4194303}}},
      {"bytes=-4194305", big, {{big - 4194305, big - 2}}},
  };
  for (const auto& c : cases) {
    auto got = parse_byte_range(c.text, c.total);
    // Stops the test on a disagreement, so the lines below never read an interval that the row
    // does not have.
    ASSERT_EQ(got.has_value(), c.interval.has_value()) << c.text << " of " << c.total;
    if (got) {
      EXPECT_EQ(got->start, c.interval->first) << c.text;
      EXPECT_EQ(got->end, c.interval->second) << c.text;
    }
  }
}

TEST(MediaResponse, AppendsTheFourFixedHeadersInOrder) {
  auto a = media_response(206, "xy", {{"Content-Type", "video/mp4"}});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, "xy");
  const MediaHeaders expected = {{"Content-Type", "video/mp4"},
                                 {"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Access-Control-Allow-Origin", "*"},
                                 {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};
  EXPECT_EQ(a.headers, expected);
}

// The status and body are thrown away. Returning by value lets the loops below run straight over
// the call, since a range-for keeps the temporary alive.
MediaHeaders fixed_only() { return media_response(0, {}).headers; }

TEST(VaultRoad, AnswersWithHeadersInOrder) {
  MediaStore store;
  const std::string plain = pattern_bytes(10, 1);
  store.add("a1", plain, "memo.pdf");

  auto whole = serve_vault_request(store.state(), "/a1", std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, plain);
  MediaHeaders expected = {{"Content-Type", "application/pdf"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "10"}};
  for (auto& h : fixed_only()) expected.push_back(h);
  EXPECT_EQ(whole.headers, expected);

  // Leading slashes are dropped whatever their number: "/a1", "///a1" and "a1" reach the same
  // attachment. Content-Length counts the part sent, 2, and Content-Range carries the full size,
  // 10.
  auto part = serve_vault_request(store.state(), "///a1", std::string_view("bytes=0-1"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, plain.substr(0, 2));
  expected = {{"Content-Type", "application/pdf"},
              {"Accept-Ranges", "bytes"},
              {"Content-Length", "2"},
              {"Content-Range", "bytes 0-1/10"}};
  for (auto& h : fixed_only()) expected.push_back(h);
  EXPECT_EQ(part.headers, expected);

  // Position 10 is one past the last byte, 9. The 416 answer names the size in Content-Range and
  // has no type or length header.
  auto bad = serve_vault_request(store.state(), "a1", std::string_view("bytes=10-"));
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.body, "");
  expected = {{"Content-Range", "bytes */10"}};
  for (auto& h : fixed_only()) expected.push_back(h);
  EXPECT_EQ(bad.headers, expected);
}

TEST(VaultRoad, RangeWithInvisibleBytesCountsAsNone) {
  MediaStore store;
  const std::string plain = pattern_bytes(10, 2);
  store.add("a1", plain);
  auto tab = serve_vault_request(store.state(), "/a1", std::string_view("bytes=\t2-3"));
  EXPECT_EQ(tab.status, 206);
  EXPECT_EQ(tab.body, plain.substr(2, 2));
  // Such bytes make the whole Range value count as absent, so the full file comes with 200;
  // readable nonsense gets 416 instead.
  for (std::string_view odd :
       {std::string_view("bytes=2-3\x7f"), std::string_view("bytes=2-3\xc3\xa9"), std::string_view("bytes=2-3\n")}) {
    auto r = serve_vault_request(store.state(), "/a1", odd);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, plain);
  }
}

TEST(VaultRoad, NotFoundCases) {
  MediaStore store;
  store.add("a1", pattern_bytes(10, 3));
  store.add("gone", pattern_bytes(10, 4));
  store.remove("gone");
  // The id is matched byte for byte: "%61%31" is not decoded to "a1", "A1" is not folded, and the
  // last slash in "/a1/" belongs to the id.
  for (std::string_view path : {"", "/", "///", "/gone", "/unknown", "/a1/", "/%61%31", "/A1"}) {
    auto r = serve_vault_request(store.state(), path, std::nullopt);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
    EXPECT_EQ(r.headers, fixed_only()) << path;
  }
  // Comes last because nothing here unlocks the store again; a locked store answers like an
  // unknown id.
  store.lock();
  EXPECT_EQ(serve_vault_request(store.state(), "/a1", std::nullopt).status, 404);
  EXPECT_EQ(serve_attachment_bytes(nullptr, "a1", std::nullopt).status, 404);
}

TEST(ServeBytes, EmptyFile) {
  MediaStore store;
  store.add("empty", "");
  auto whole = serve_attachment_bytes(store.state(), "empty", std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "");
  ASSERT_GE(whole.headers.size(), 3u);
  EXPECT_EQ(whole.headers[2], (std::pair<std::string, std::string>("Content-Length", "0")));
  for (std::string_view r : {"bytes=0-", "bytes=-1", "bytes=0-0", "nonsense"}) {
    auto a = serve_attachment_bytes(store.state(), "empty", r);
    EXPECT_EQ(a.status, 416) << r;
    EXPECT_EQ(a.headers.front(), (std::pair<std::string, std::string>("Content-Range", "bytes */0"))) << r;
  }
}

TEST(ServeBytes, BrokenFilesAnswer500) {
  MediaStore store;
  auto missing = store.add("missing", pattern_bytes(100, 5));
  std::filesystem::remove(missing);
  auto header = store.add("header", pattern_bytes(100, 6));
  {
    std::fstream f(header, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write("QRV9", 4);
  }
  for (const char* id : {"missing", "header"}) {
    auto a = serve_attachment_bytes(store.state(), id, std::nullopt);
    EXPECT_EQ(a.status, 500) << id;
    EXPECT_EQ(a.body, "") << id;
    EXPECT_EQ(a.headers, fixed_only()) << id;
  }
}

TEST(ServeBytes, CorruptChunkFailsOnlyTheRangesOverIt) {
  MediaStore store;
  const std::string plain = pattern_bytes(5 * kBlobChunkBytes - 7, 7);  // chunks 0..4
  test::corrupt_chunk(store.add("v", plain), 2);
  const uint64_t c = kBlobChunkBytes;
  // Chunk 2 covers bytes 2c to 3c - 1. The first two ranges stop just before it and start just
  // after it; the next two touch it with a single byte. The fifth asks for offsets 5 and 6 of the
  // chunk and still fails, though the flipped byte lies elsewhere, because a chunk is verified as
  // a whole.
  const std::vector<std::pair<std::string, int>> cases = {
      {"bytes=0-" + std::to_string(2 * c - 1), 206},
      {"bytes=" + std::to_string(3 * c) + "-", 206},
      {"bytes=" + std::to_string(2 * c - 1) + "-" + std::to_string(2 * c), 500},
      {"bytes=" + std::to_string(3 * c - 1) + "-" + std::to_string(3 * c), 500},
      {"bytes=" + std::to_string(2 * c + 5) + "-" + std::to_string(2 * c + 6), 500},
      {"bytes=0-", 500},
  };
  for (const auto& [range, status] : cases) {
    auto a = serve_attachment_bytes(store.state(), "v", range);
    EXPECT_EQ(a.status, status) << range;
    if (status == 500) {
      EXPECT_EQ(a.headers, fixed_only()) << range;
    }
  }
  EXPECT_EQ(serve_attachment_bytes(store.state(), "v", std::nullopt).status, 500);
}

}  // namespace
}  // namespace quorvel
