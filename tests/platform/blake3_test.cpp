/*
 * Checks the project's BLAKE3 functions against the b3sum command, run as a child process on files
 * in a temporary directory. The same bytes go to both sides, and the hex digests are compared. A
 * second test feeds a hasher in pieces and expects the one-shot digest.
 */
#include "platform/blake3.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::run_command;
using test::shell_quote;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // 251 is prime, so the pattern does not repeat in step with BLAKE3's 1024-byte chunks, and
  // swapped chunks would change the digest.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

// b3sum is the independent reference for every mode.
std::string b3sum(const std::filesystem::path& file, const std::string& flags) {
  auto r = run_command("b3sum --no-names " + flags + " " + shell_quote(file.string()));
  EXPECT_EQ(r.status, 0) << "b3sum failed (is the b3sum package installed?)";
  while (!r.out.empty() && (r.out.back() == '\n')) r.out.pop_back();
  return r.out;
}

TEST(Blake3, MatchesB3sumForPlainKeyedAndDerivedInputs) {
  test::TempDir dir;
  Hash32 key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xa0 + i);
  auto key_file = dir / "key";
  // The temporary stream closes at the end of the statement, so the key is on disk before b3sum
  // reads it.
  std::ofstream(key_file, std::ios::binary).write(reinterpret_cast<const char*>(key.data()), key.size());
  const std::string context = "quorvel test context 2026 derive";

  // Sizes sit around the 1024-byte chunk; the last is 1028 full chunks plus one byte.
  for (size_t n :
       {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{65536}, size_t{(1 << 20) + 4097}}) {
    auto data = pattern(n);
    auto input = dir / "input";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    EXPECT_EQ(hex_encode(blake3_hash(data)), b3sum(input, "")) << n;
    EXPECT_EQ(hex_encode(blake3_keyed(key, data)), b3sum(input, "--keyed < " + shell_quote(key_file.string()))) << n;
    EXPECT_EQ(hex_encode(blake3_derive_key(context, data)), b3sum(input, "--derive-key " + shell_quote(context))) << n;
  }
}

TEST(Blake3, StreamingEqualsOneShot) {
  auto data = pattern(300000);
  Blake3Hasher h;
  // 7777 is no multiple of 1024, so updates end inside chunks; the last piece is 4474 bytes.
  for (size_t off = 0; off < data.size(); off += 7777)
    h.update(std::span(data).subspan(off, std::min<size_t>(7777, data.size() - off)));
  EXPECT_EQ(h.finalize(), blake3_hash(data));
  EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace quorvel
