/*
 * Checks sealing a file into the vault, opening it again, and refusing it once it has been
 * changed. Deterministic bytes are written to a temporary folder and sealed into a blob; the
 * blob's file key then opens a reader, from which whole files, byte ranges or single chunks are
 * decrypted and compared with the plaintext. The offsets used throughout follow one layout: a
 * 40-byte header, then chunks of up to 65536 plaintext bytes, each followed by a 16-byte tag.
 * Separate implementations, libsodium calls made here and a Python checker, open what the store
 * sealed and seal what it must open. The last tests cover wrapping file keys under a data key and
 * finding a blob through its database row.
 */
#include "store/vault.h"

#include <sodium.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "store/database.h"
#include "store/keys_interop.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The bytes depend on nothing but n and seed, so a test can call this again to get the expected
// content instead of keeping it. The state is a 32-bit linear congruential generator that wraps on
// overflow. With seed 0 it starts at 1, steps to 0x41C67EA6 and gives 0x41 as the first byte.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after a short period;
    // the lowest byte would cycle every 256 steps.
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the file
// can be opened straight away. An existing file is truncated, which lets the loops below reuse one
// path for contents of different lengths.
void write_bytes(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::string s = *read_file_text(p, 64u << 20);
  return {s.begin(), s.end()};
}

// Every regular file under the vault folder.
std::vector<fs::path> vault_files(const fs::path& vault) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An import that fails early may not have created the folder at all; that counts as an empty
  // vault, where the iterator below would throw.
  if (!fs::exists(vault, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(vault))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// A sealed file together with what is needed to check it: the store's record with its file key,
// the blob's place on disk, and the plaintext it was made from.
struct Sealed {
  VaultFile file;
  fs::path path;
  std::vector<uint8_t> plain;
};

// Leaves the plaintext at dir / name beside the vault, so a test can still hash the source
// afterwards. Failure is reported with EXPECT because the ASSERT macros return without a value and
// cannot be used in a function that returns one.
Sealed seal(const test::TempDir& dir, const std::string& name, std::vector<uint8_t> plain) {
  write_bytes(dir / name, plain);
  auto r = encrypt_into_vault(dir / "vault", dir / name);
  EXPECT_TRUE(r.ok()) << describe(r.error());
  // Worked out before r is moved from in the return statement.
  fs::path p = blob_path(dir / "vault", r->blob);
  return {std::move(r).value(), p, std::move(plain)};
}

TEST(Vault, SealedSizesHashesAndRoundTrip) {
  struct Case {
    size_t length;
    uint64_t sealed;
  };
  // The sealed size is 40 + length + 16 per chunk, with at least one chunk. Empty input still has
  // one tag, 40 + 16 = 56; 65536 bytes fit one chunk, 65592; one byte more starts a second chunk,
  // 40 + 65537 + 32 = 65609.
  const Case cases[] = {{0, 56}, {1, 57}, {65536, 65592}, {65537, 65609}, {3 * 65536 + 5, 40 + 3 * 65536 + 5 + 64}};
  for (const Case& c : cases) {
    test::TempDir dir;
    Sealed s = seal(dir, "source.bin", pattern(c.length, static_cast<uint8_t>(c.length)));
    EXPECT_EQ(fs::file_size(s.path), c.sealed) << c.length;
    EXPECT_EQ(sealed_blob_size(c.length), c.sealed);
    EXPECT_EQ(s.file.size, c.length);
    EXPECT_TRUE(std::regex_match(s.file.blob, std::regex("[0-9a-f]{32}")));
    // Blobs are spread over subfolders named after the first two hex digits of the blob name.
    EXPECT_EQ(s.path.parent_path().filename().string(), s.file.blob.substr(0, 2));
    // Masking with perms::all drops the set-id and sticky bits, so what is compared is exactly
    // mode 0600.
    EXPECT_EQ(fs::status(s.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(vault_files(dir / "vault").size(), 1u) << "no part file left";
    // The b3sum tool gives a hash computed outside the store; it ends its line with a newline,
    // hence the one added to the expected text.
    auto b3 = test::run_command("b3sum --no-names " + test::shell_quote((dir / "source.bin").string()));
    ASSERT_EQ(b3.status, 0);
    EXPECT_EQ(b3.out, s.file.blake3 + "\n");

    auto reader = open_blob_file(s.path, s.file.file_key);
    ASSERT_TRUE(reader.ok()) << describe(reader.error());
    // Division rounded up: 65537 gives (65537 + 65535) / 65536 = 2. An empty file would give 0,
    // and max raises that to its one empty chunk.
    EXPECT_EQ(reader->chunk_count(), std::max<uint64_t>(1, (c.length + 65535) / 65536));
    ASSERT_TRUE(decrypt_blob_to_file(*reader, dir / "out.bin", s.file.blake3).ok());
    EXPECT_EQ(read_bytes(dir / "out.bin"), s.plain);
  }
}

TEST(Vault, KindAndMimeFromTheExtension) {
  struct Case {
    const char* name;
    AttachmentKind kind;
    const char* mime;
  };
  // Letter case does not matter, and a kind of `other` can still carry a precise type, as notes.md
  // and brief.docx do. A name that is just ".pdf", one without a dot and one ending in a dot all
  // count as having no known extension.
  const Case cases[] = {
      {"REPORT.PDF", AttachmentKind::pdf, "application/pdf"},
      {"scan.JPEG", AttachmentKind::image, "image/jpeg"},
      {"clip.m4v", AttachmentKind::video, "video/mp4"},
      {"voice.opus", AttachmentKind::audio, "audio/ogg"},
      {"notes.md", AttachmentKind::other, "text/markdown"},
      {"brief.docx", AttachmentKind::other, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"drawing.svg", AttachmentKind::other, "application/octet-stream"},
      {"archive.tar.gz", AttachmentKind::other, "application/octet-stream"},
      {".pdf", AttachmentKind::other, "application/octet-stream"},
      {"noextension", AttachmentKind::other, "application/octet-stream"},
      {"trailing.", AttachmentKind::other, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    KindAndMime km = kind_and_mime_for(c.name);
    EXPECT_EQ(km.kind, c.kind) << c.name;
    EXPECT_EQ(km.mime, c.mime) << c.name;
  }
  EXPECT_EQ(attachment_kind_text(AttachmentKind::image), "image");
}

TEST(Vault, SealingRecordsNameKindAndMime) {
  test::TempDir dir;
  Sealed pdf = seal(dir, "Contract.PDF", pattern(10, 1));
  EXPECT_EQ(pdf.file.filename, "Contract.PDF");
  EXPECT_EQ(pdf.file.kind, AttachmentKind::pdf);
  EXPECT_EQ(pdf.file.mime, "application/pdf");
  // 0xFF never occurs in valid UTF-8, so this name cannot be stored as text. The record gets a
  // fixed replacement name, and since that has no extension the generic type goes with it.
  Sealed odd = seal(dir, "bad\xFFname.txt", pattern(10, 2));
  EXPECT_EQ(odd.file.filename, "archivo");
  EXPECT_EQ(odd.file.mime, "application/octet-stream");
}

TEST(Vault, SourceFaultsLeaveNothingInTheStore) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    fs::path source;
    ErrorCode code;
    // Null where the message is not compared, as for the missing file, for which just the error
    // code is checked.
    const char* text;
  };
  const Case cases[] = {
      {"folder", dir / "folder", ErrorCode::validation, "not a file"},
      {"missing", dir / "missing.pdf", ErrorCode::io, nullptr},
      // Its length reads as 0, yet it has content: a source that grows while it is sealed.
      {"grows", "/proc/self/status", ErrorCode::validation, "file changed while importing"},
  };
  // The cases share one vault, so each emptiness check would also show something left by a case
  // before it.
  for (const Case& c : cases) {
    auto r = encrypt_into_vault(dir / "vault", c.source);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().code(), c.code) << c.name;
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text) << c.name;
    }
    EXPECT_TRUE(vault_files(dir / "vault").empty()) << c.name;
  }
}

// The pieces of a sealed file are written from the pool, each at its own offset: a write refused
// midway (here by a file size limit) fails the whole file, and nothing of it stays.
TEST(Vault, AWriteRefusedMidwayFailsAndLeavesNothing) {
  test::TempDir dir;
  // 6 MiB is 96 chunks, six times the limit set below, so the refusal comes after part of the
  // output could have been written.
  const std::vector<uint8_t> plain = pattern(6u << 20, 9);
  // Has to be written before the limit is lowered, because the source itself is larger than the
  // limit.
  write_bytes(dir / "source.bin", plain);
  fs::create_directory(dir / "sealed");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the store can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Just the soft limit goes down. The hard limit stays as it was, so the process may raise the
  // soft one again without privileges.
  small.rlim_cur = 1u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both writers run under the limit and their results are kept for later. Asserting here could
  // return from the test early and leave the limit and the ignored signal in force for the tests
  // that follow.
  auto imported = encrypt_into_vault(dir / "vault", dir / "source.bin");
  const uint8_t prefix[5] = {'p', 'r', 'e', 'f', 'x'};
  Status written = write_sealed_file(dir / "sealed" / "file.bin", prefix, plain, pattern(32, 1));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().code(), ErrorCode::io);
  EXPECT_TRUE(vault_files(dir / "vault").empty());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code(), ErrorCode::io);
  // The folder was made beforehand and the refused file was its sole possible entry, so an empty
  // folder means that neither the file nor a partial one remains.
  EXPECT_TRUE(fs::is_empty(dir / "sealed"));
}

// A three-chunk sealed file (two full chunks and 100 bytes), altered in one way per case.
TEST(Vault, TamperingsAreRefused) {
  test::TempDir dir;
  Sealed s = seal(dir, "three.bin", pattern(2 * 65536 + 100, 9));
  const std::vector<uint8_t> good = read_bytes(s.path);
  constexpr size_t C = kBlobSealedChunkBytes;
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // Gives an edit that inverts the lowest bit of the byte at the given offset, the smallest change
  // a check can be asked to notice.
  auto flip = [](size_t at) { return Edit([at](std::vector<uint8_t>& b) { b[at] ^= 0x01; }); };
  struct Case {
    const char* name;
    Edit edit;
    // True if open_blob_file itself must refuse the file; false if opening succeeds and the damage
    // shows up during decryption.
    bool at_open;
  };
  // Header offsets: magic 0-3, version 4-7, nonce prefix 8-23, length 24-31, reserved 32-39.
  // Magic, version and a length that disagrees with the file size are caught on opening, so
  // dropping or adding a whole chunk is too. Changes to the nonce prefix, the reserved bytes or
  // the chunks keep the size right and come out when a chunk's tag is checked; the reserved bytes
  // count because the whole header is associated data.
  const Case cases[] = {
      {"magic", flip(0), true},
      {"version byte 4", flip(4), true},
      {"version byte 7", flip(7), true},
      {"length high byte", flip(24), true},
      {"length low byte", flip(31), true},
      {"nonce prefix first byte", flip(8), false},
      {"nonce prefix last byte", flip(23), false},
      {"reserved zero byte", flip(32), false},
      {"reserved last byte", flip(39), false},
      {"ciphertext", flip(40 + 7), false},
      {"tag of chunk 0", flip(40 + C - 1), false},
      {"tag of last chunk", flip(good.size() - 1), false},
      {"chunks 0 and 1 swapped",
       [](std::vector<uint8_t>& b) { std::swap_ranges(b.begin() + 40, b.begin() + 40 + C, b.begin() + 40 + C); },
       false},
      {"chunk 1 repeats chunk 0",
       [](std::vector<uint8_t>& b) { std::copy(b.begin() + 40, b.begin() + 40 + C, b.begin() + 40 + C); }, false},
      {"chunk 1 dropped", [](std::vector<uint8_t>& b) { b.erase(b.begin() + 40 + C, b.begin() + 40 + 2 * C); }, true},
      {"chunk 0 appended again", [](std::vector<uint8_t>& b) { b.insert(b.end(), b.begin() + 40, b.begin() + 40 + C); },
       true},
      {"last byte cut", [](std::vector<uint8_t>& b) { b.pop_back(); }, true},
      {"cut to the header", [](std::vector<uint8_t>& b) { b.resize(40); }, true},
      {"shorter than the header", [](std::vector<uint8_t>& b) { b.resize(39); }, true},
      {"last chunk dropped, length fixed",
       [](std::vector<uint8_t>& b) {
         b.resize(40 + 2 * C);
         // The true length 131172 is 0x020064, and 131072 is 0x020000 in big-endian order. Header
         // and file size now agree, so the file opens. Decryption still fails: the header the tags
         // cover has changed, and chunk 1 was not sealed with the last-chunk flag.
         b[24 + 5] = 0x02;
         b[24 + 6] = 0x00;
         b[24 + 7] = 0x00;  // length 131072
       },
       false},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so the alterations do not add up.
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    write_bytes(dir / "tampered", bytes);
    auto reader = open_blob_file(dir / "tampered", s.file.file_key);
    if (c.at_open) {
      ASSERT_FALSE(reader.ok()) << c.name;
      EXPECT_EQ(reader.error().code(), ErrorCode::crypto) << c.name;
      continue;
    }
    ASSERT_TRUE(reader.ok()) << c.name << ": " << describe(reader.error());
    auto st = decrypt_blob_to_file(*reader, dir / "out.bin", s.file.blake3);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code(), ErrorCode::crypto) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
  }

  SecretBytes wrong = s.file.file_key;
  wrong[0] ^= 1;
  auto reader = open_blob_file(s.path, wrong);
  // A wrong key is not noticed on opening; it takes the tag of a chunk to reveal it.
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(decrypt_blob_chunk(*reader, 0).error().code(), ErrorCode::crypto);
  // The chunks are 0 to 2. Under this key decrypting a real chunk gives a crypto error, so getting
  // a validation error shows that the index is checked first.
  EXPECT_EQ(decrypt_blob_chunk(*reader, 3).error().code(), ErrorCode::validation);
  EXPECT_EQ(open_blob_file(dir / "absent", s.file.file_key).error().code(), ErrorCode::io);
}

TEST(Vault, RangeReadsDecryptOnlyTheChunksTheyCover) {
  test::TempDir dir;
  Sealed s = seal(dir, "three.bin", pattern(2 * 65536 + 100, 4));
  // Damage chunk 2: reads that do not cover it still succeed, which shows it is not read.
  std::vector<uint8_t> bytes = read_bytes(s.path);
  // Byte 3 of the ciphertext of chunk 2, the short last one, whose plaintext starts at 131072.
  bytes[40 + 2 * kBlobSealedChunkBytes + 3] ^= 0x80;
  write_bytes(dir / "damaged", bytes);
  auto reader = open_blob_file(dir / "damaged", s.file.file_key);
  ASSERT_TRUE(reader.ok());
  const uint64_t size = s.plain.size();
  struct Case {
    uint64_t offset, length;
    uint64_t from, to;  // expected plaintext slice
  };
  // 65530+20 crosses from chunk 0 into chunk 1, and 65536+65536 is exactly chunk 1. An offset at
  // or past the end and a length of 0 give an empty result, not an error. 131000+72 stops at
  // 131072, the last byte before the damaged chunk.
  const Case cases[] = {
      {65530, 20, 65530, 65550},    {0, 10, 0, 10},     {65536, 65536, 65536, 131072},
      {size, 10, size, size},       {100, 0, 100, 100}, {size + 5, 10, size, size},
      {131000, 72, 131000, 131072},
  };
  for (const Case& c : cases) {
    auto r = read_blob_range(*reader, c.offset, c.length);
    ASSERT_TRUE(r.ok()) << c.offset << "+" << c.length << ": " << describe(r.error());
    EXPECT_EQ(*r, std::vector<uint8_t>(s.plain.begin() + static_cast<ptrdiff_t>(std::min(c.from, size)),
                                       s.plain.begin() + static_cast<ptrdiff_t>(std::min(c.to, size))))
        << c.offset << "+" << c.length;
  }
  // Ends at 131080, eight bytes into the damaged chunk. The whole read fails, although its first
  // two bytes lie in an intact one.
  EXPECT_EQ(read_blob_range(*reader, 131070, 10).error().code(), ErrorCode::crypto);

  auto whole = open_blob_file(s.path, s.file.file_key);
  ASSERT_TRUE(whole.ok());
  auto tail = read_blob_range(*whole, 131000, UINT64_MAX);  // the sum saturates; cut to the end
  ASSERT_TRUE(tail.ok());
  EXPECT_EQ(*tail, std::vector<uint8_t>(s.plain.begin() + 131000, s.plain.end()));
}

// The sealed format written and read one chunk at a time with libsodium's own XChaCha20-Poly1305,
// as the store did before its chunks went to OpenSSL and the pool.
struct NonceAndAad {
  uint8_t nonce[24];
  uint8_t aad[41];
};

// The nonce (prefix, then the index big-endian) and associated data (header, then the last flag) of
// chunk i of n, written out here rather than taken from the store.
NonceAndAad chunk_nonce_and_aad(const uint8_t* header, size_t i, size_t n) {
  NonceAndAad c{};
  std::memcpy(c.nonce, header + 8, 16);
  // Index 258 gives zeros and then 1 and 2 in the last two bytes. With the index in the nonce, a
  // chunk moved to another position no longer opens.
  for (int k = 0; k < 8; ++k) c.nonce[16 + k] = static_cast<uint8_t>(uint64_t{i} >> (56 - 8 * k));
  std::memcpy(c.aad, header, 40);
  // Marks the final chunk, so a file cut at a chunk border does not pass as complete. n must be at
  // least 1, as n - 1 would wrap around for 0.
  c.aad[40] = i == n - 1;
  return c;
}

// Builds header and chunks in one growing buffer. The vector starts zeroed, which is what fills
// the reserved bytes 32-39, since nothing else writes them. For 65537 bytes it appends 65552 and
// then 17 bytes to the header, 65609 in all.
std::vector<uint8_t> libsodium_seal(std::span<const uint8_t> plain, std::span<const uint8_t> key) {
  std::vector<uint8_t> out(40);
  std::memcpy(out.data(), "QRV1\x00\x01\x00\x00", 8);
  randombytes_buf(out.data() + 8, 16);
  for (int k = 0; k < 8; ++k) out[24 + k] = static_cast<uint8_t>(uint64_t{plain.size()} >> (56 - 8 * k));
  // Copied out because the resize in the loop may move the buffer, and a pointer into it would
  // then dangle while still being used as associated data.
  const std::vector<uint8_t> header(out.begin(), out.end());
  // At least one chunk, so an empty file also gets a tag that covers its header.
  const size_t n = std::max<size_t>(1, (plain.size() + 65535) / 65536);
  for (size_t i = 0; i < n; ++i) {
    const NonceAndAad c = chunk_nonce_and_aad(header.data(), i, n);
    const uint8_t* nonce = c.nonce;
    const uint8_t* aad = c.aad;
    const size_t len = std::min<size_t>(65536, plain.size() - i * 65536);
    const size_t at = out.size();
    out.resize(at + len + 16);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + at, &sealed_len, plain.data() + i * 65536, len, aad, 41,
                                               nullptr, nonce, key.data());
  }
  return out;
}

// Takes the length from the header as it stands and does no size checks of its own, so the file
// must be complete. The first chunk that fails to authenticate ends it with nullopt, and no
// partial plaintext is returned.
std::optional<std::vector<uint8_t>> libsodium_open(std::span<const uint8_t> file, std::span<const uint8_t> key) {
  uint64_t length = 0;
  for (int k = 0; k < 8; ++k) length = (length << 8) | file[24 + k];
  const size_t n = std::max<size_t>(1, (length + 65535) / 65536);
  std::vector<uint8_t> plain(length);
  for (size_t i = 0; i < n; ++i) {
    const NonceAndAad c = chunk_nonce_and_aad(file.data(), i, n);
    const uint8_t* nonce = c.nonce;
    const uint8_t* aad = c.aad;
    const size_t len = std::min<size_t>(65536, length - i * 65536);
    unsigned long long got = 0;
    // Sealed chunks start 65552 bytes apart, 65536 plus the tag; a shorter last chunk still starts
    // on that grid.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data() + i * 65536, &got, nullptr,
                                                   file.data() + 40 + i * 65552, len + 16, aad, 41, nonce,
                                                   key.data()) != 0)
      return std::nullopt;
  }
  return plain;
}

// Files sealed before the change open after it and the other way round, at sizes that fill one
// chunk, several pieces of chunks and more pieces than the pipeline holds at once.
TEST(VaultCompat, LibsodiumSealedFilesOpenAndTheReverse) {
  // sodium_init gives 0 the first time, 1 if the library is already initialised and -1 on failure,
  // so anything from 0 up will do.
  ASSERT_GE(sodium_init(), 0);
  const size_t sizes[] = {0, 1, 65536, 65537, 9 * 65536 + 3, 40 * 65536};
  for (size_t size : sizes) {
    test::TempDir dir;
    // A plain cast to one byte would give seed 0 for every multiple of 65536. The modulus gives 25
    // for 65536 and 247 for 40 * 65536.
    const std::vector<uint8_t> plain = pattern(size, static_cast<uint8_t>(size % 251));
    SecretBytes key(32);
    randombytes_buf(key.data(), key.size());
    const std::vector<uint8_t> old_file = libsodium_seal(plain, key.span());
    write_bytes(dir / "old.blob", old_file);
    const std::string b3 = hex_encode(blake3_hash(plain));

    auto reader = open_blob_file(dir / "old.blob", key);
    ASSERT_TRUE(reader.ok()) << size << ": " << describe(reader.error());
    ASSERT_TRUE(decrypt_blob_to_file(*reader, dir / "out.bin", b3).ok()) << size;
    EXPECT_EQ(read_bytes(dir / "out.bin"), plain) << size;
    auto all = read_blob_range(*reader, 0, size);
    ASSERT_TRUE(all.ok()) << size;
    EXPECT_EQ(*all, plain) << size;
    // Just the two largest sizes get here; the small ones have no such middle to read. The range
    // starts six bytes before the end of chunk 0 and ends at 262138, inside chunk 3, so it takes
    // in two partial and two full chunks.
    if (size > 70000) {
      auto middle = read_blob_range(*reader, 65530, 3 * 65536);
      ASSERT_TRUE(middle.ok()) << size;
      EXPECT_EQ(*middle, std::vector<uint8_t>(plain.begin() + 65530,
                                              plain.begin() +
                                                  static_cast<ptrdiff_t>(std::min<size_t>(size, 65530 + 3 * 65536))));
    }

    Sealed s = seal(dir, "new.bin", plain);
    EXPECT_EQ(s.file.blake3, b3);
    const std::vector<uint8_t> new_file = read_bytes(s.path);
    // Sizes are all that can be compared between the two files, as seal was not given the key of
    // the old one. The check also guards libsodium_open, which relies on a complete file.
    ASSERT_EQ(new_file.size(), old_file.size()) << size;
    auto opened = libsodium_open(new_file, s.file.file_key.span());
    ASSERT_TRUE(opened.has_value()) << size;
    EXPECT_EQ(*opened, plain) << size;
  }
}

// A damaged chunk far into a file fails the whole decryption, whichever thread opened it, and
// leaves no plaintext behind; so does one of two chunks swapped.
TEST(Vault, DamageDeepInALargeFileIsRefused) {
  test::TempDir dir;
  // 31 chunks, 0 to 30, of which the last holds 7 bytes.
  Sealed s = seal(dir, "big.bin", pattern(30 * 65536 + 7, 9));
  const std::vector<uint8_t> good = read_bytes(s.path);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint64_t first_bad, last_bad;  // the damaged chunks
  };
  const Case cases[] = {
      {"bit flipped in chunk 27", [](std::vector<uint8_t>& b) { b[40 + 27 * kBlobSealedChunkBytes + 100] ^= 1; }, 27,
       27},
      {"tag of the last chunk", [](std::vector<uint8_t>& b) { b.back() ^= 0x40; }, 30, 30},
      {"chunks 12 and 13 swapped",
       [](std::vector<uint8_t>& b) {
         // Both chunks stay whole in themselves. They fail because each now sits at an index that
         // does not match the nonce it was sealed with.
         std::swap_ranges(b.begin() + 40 + 12 * kBlobSealedChunkBytes, b.begin() + 40 + 13 * kBlobSealedChunkBytes,
                          b.begin() + 40 + 13 * kBlobSealedChunkBytes);
       },
       12, 13},
  };
  // Big enough for all 31 chunks at full size, so the same room serves every span below.
  std::vector<uint8_t> room(31 * kBlobSealedChunkBytes);
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    write_bytes(dir / "damaged", bytes);
    auto reader = open_blob_file(dir / "damaged", s.file.file_key);
    ASSERT_TRUE(reader.ok()) << c.name;
    auto st = decrypt_blob_to_file(*reader, dir / "out.bin", s.file.blake3);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code(), ErrorCode::crypto) << c.name;
    EXPECT_FALSE(fs::exists(dir / "out.bin")) << c.name;
    // Checking the chunks without writing any output must reach the same verdict as the decryption
    // above.
    EXPECT_EQ(check_blob_chunks(*reader, 0, reader->chunk_count() - 1).error().code(), ErrorCode::crypto) << c.name;
    // Read and checked spans fail exactly when they cover a damaged chunk.
    for (uint64_t first = 0; first < 31; first += 3)
      for (uint64_t last : {first, std::min<uint64_t>(30, first + 4), uint64_t{30}}) {
        // Two closed ranges overlap when each starts no later than the other ends. With chunks
        // 12-13 damaged, the span 9-9 misses them and 9-13 covers them.
        const bool covers = first <= c.last_bad && c.first_bad <= last;
        auto held = read_checked_blob_chunks(*reader, first, last, room);
        EXPECT_EQ(held.ok(), !covers) << c.name << " " << first << "-" << last;
        if (!held.ok()) {
          EXPECT_EQ(held.error().code(), ErrorCode::crypto) << c.name;
        }
      }
  }
  auto reader = open_blob_file(s.path, s.file.file_key);
  ASSERT_TRUE(reader.ok());
  // The undamaged file passes the same check, so the failures above come from the damage.
  EXPECT_TRUE(check_blob_chunks(*reader, 0, reader->chunk_count() - 1).ok());
}

TEST(Vault, ChunksReadAndCheckedOpenWhereTheyAreHeld) {
  test::TempDir dir;
  const std::vector<uint8_t> plain = pattern(30 * 65536 + 7, 10);
  Sealed s = seal(dir, "big.bin", plain);
  auto reader = open_blob_file(s.path, s.file.file_key);
  ASSERT_TRUE(reader.ok());
  std::vector<uint8_t> room(31 * kBlobSealedChunkBytes), out(kBlobChunkBytes);
  // The first chunk alone, a run of full chunks, a run ending in the short last chunk, that chunk
  // alone, and the whole file.
  for (auto [first, last] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {3, 9}, {29, 30}, {30, 30}, {0, 30}}) {
    auto held = read_checked_blob_chunks(*reader, first, last, room);
    ASSERT_TRUE(held.ok()) << first << "-" << last;
    // For 29-30 this is 65552 + 23 = 65575, as the last chunk holds 7 bytes and a tag.
    ASSERT_EQ(held->size(), blob_chunks_stored_size(*reader, first, last));
    for (uint64_t i = first; i <= last; ++i) {
      // The held bytes begin with chunk `first`, so a chunk's place is counted from there and not
      // from the start of the file.
      auto sealed = held->subspan((i - first) * kBlobSealedChunkBytes, blob_chunk_stored_size(*reader, i));
      auto got = open_checked_blob_chunk(*reader, i, sealed, out);
      ASSERT_TRUE(got.ok()) << i;
      const size_t at = i * kBlobChunkBytes;
      // The result is the plaintext length, 7 for chunk 30. `out` is reused and keeps older bytes
      // beyond that, so the comparison below stops at *got.
      ASSERT_EQ(*got, std::min(kBlobChunkBytes, plain.size() - at)) << i;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + *got, plain.begin() + at)) << i;
    }
  }
  // Opened in place, where each chunk is held.
  auto in_place = read_checked_blob_chunks(*reader, 28, 30, room);
  ASSERT_TRUE(in_place.ok());
  for (uint64_t i = 28; i <= 30; ++i) {
    auto sealed = in_place->subspan((i - 28) * kBlobSealedChunkBytes, blob_chunk_stored_size(*reader, i));
    // Input and output are the same span. The plaintext replaces the ciphertext from the chunk's
    // start, and the last 16 bytes of the span are no part of the result.
    auto got = open_checked_blob_chunk(*reader, i, sealed, sealed);
    ASSERT_TRUE(got.ok()) << i;
    EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + *got, plain.begin() + i * kBlobChunkBytes)) << i;
  }
  // Held bytes of another size, past the last chunk or into a buffer too small are refused.
  auto held = read_checked_blob_chunks(*reader, 0, 30, room);
  // Reading again refills the room with sealed bytes, since opening in place has overwritten
  // chunks 28 to 30 with plaintext.
  ASSERT_TRUE(held.ok());
  auto chunk = [&](uint64_t i) { return held->subspan(i * kBlobSealedChunkBytes, blob_chunk_stored_size(*reader, i)); };
  // Chunk 29 takes 65552 bytes and chunk 30 just 23, so the size alone gives away that the wrong
  // bytes were passed.
  EXPECT_EQ(open_checked_blob_chunk(*reader, 30, chunk(29), out).error().code(), ErrorCode::validation);
  EXPECT_EQ(open_checked_blob_chunk(*reader, 31, chunk(30), out).error().code(), ErrorCode::validation);
  EXPECT_EQ(open_checked_blob_chunk(*reader, 6, chunk(6), std::span<uint8_t>(out).first(100)).error().code(),
            ErrorCode::validation);
  // A room too small, or a span past the last chunk, reads nothing.
  EXPECT_EQ(read_checked_blob_chunks(*reader, 0, 1, std::span<uint8_t>(room).first(2 * kBlobSealedChunkBytes - 1))
                .error()
                .code(),
            ErrorCode::validation);
  EXPECT_EQ(read_checked_blob_chunks(*reader, 30, 31, room).error().code(), ErrorCode::validation);
  EXPECT_EQ(read_checked_blob_chunks(*reader, 4, 3, room).error().code(), ErrorCode::validation);
}

// The id follows the sealed content and the key, not the path: a copied file keeps its id, while
// another key or a second sealing of the same plaintext gives a different one.
TEST(Vault, StreamIdsTellSealedStreamsApart) {
  test::TempDir dir;
  Sealed a = seal(dir, "a.bin", pattern(1000, 11));
  Sealed b = seal(dir, "b.bin", pattern(1000, 11));  // the same bytes sealed again
  std::filesystem::copy_file(a.path, dir / "copy.blob");
  SecretBytes wrong(a.file.file_key);
  wrong[0] ^= 1;
  // Opens the file anew for each id, so equal ids do not come from sharing one reader.
  auto id = [](const fs::path& p, const SecretBytes& key) {
    auto reader = open_blob_file(p, SecretBytes(key));
    EXPECT_TRUE(reader.ok());
    return reader ? blob_stream_id(*reader) : std::array<uint8_t, 32>{};
  };
  const auto first = id(a.path, a.file.file_key);
  EXPECT_EQ(id(a.path, a.file.file_key), first);
  EXPECT_EQ(id(dir / "copy.blob", a.file.file_key), first);
  EXPECT_NE(id(a.path, wrong), first);
  EXPECT_NE(id(b.path, b.file.file_key), first);
}

TEST(Vault, WrongExpectedHashRemovesTheDestination) {
  test::TempDir dir;
  Sealed s = seal(dir, "a.txt", pattern(5000, 5));
  auto reader = open_blob_file(s.path, s.file.file_key);
  ASSERT_TRUE(reader.ok());
  std::string wrong = s.file.blake3;
  // Picks a digit sure to differ from the present one while the text stays valid hex.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // One changed digit, one digit short and one too many. The last two show that a matching prefix
  // is not enough.
  for (const std::string& expected : {wrong, s.file.blake3.substr(0, 63), s.file.blake3 + "0"}) {
    auto st = decrypt_blob_to_file(*reader, dir / "out.txt", expected);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), ErrorCode::crypto);
    // The chunks themselves are intact here, so the expected hash is the one thing that can refuse
    // the file, and the plaintext must be gone afterwards.
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
  }
}

TEST(FileKey, WrapsUnderTheDataKeyOnly) {
  SecretBytes data_key(32), other(32);
  for (size_t i = 0; i < 32; ++i) {
    data_key[i] = static_cast<uint8_t>(i);
    other[i] = static_cast<uint8_t>(i + 1);
  }
  auto file_key = new_file_key();
  ASSERT_TRUE(file_key.ok());
  auto stored = wrap_file_key(file_key->span(), data_key.span());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->size(), kWrappedFileKeyChars);
  EXPECT_EQ(*unwrap_file_key(*stored, data_key.span()), *file_key);

  // Wrapping does not object to a 31-byte key; the length is enforced when it is unwrapped.
  SecretBytes short_key(31);
  auto short_stored = *wrap_file_key(short_key.span(), data_key.span());
  std::string changed = *stored;
  // Still a base64 character, so the text decodes and it is the decryption that has to notice.
  // Character 50 falls in byte 37 of the decoded data.
  changed[50] = changed[50] == 'A' ? 'B' : 'A';
  const std::pair<const char*, std::string> refused[] = {
      {"other data key", *stored},  // opened under `other` below
      {"changed character", changed},
      {"not base64", "!" + stored->substr(1)},
      {"nonce only", base64_encode(std::vector<uint8_t>(24, 1))},
      {"empty", ""},
      {"31-byte key", short_stored},
  };
  for (const auto& [name, text] : refused) {
    // Compared as a string_view because == on two char pointers would compare addresses. This one
    // row holds the unchanged text and fails because of the key alone.
    const SecretBytes& key = std::string_view(name) == "other data key" ? other : data_key;
    auto r = unwrap_file_key(text, key.span());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().code(), ErrorCode::crypto) << name;
  }
}

TEST(VaultInterop, PythonOpensWhatCppSealedAndTheReverse) {
  test::TempDir dir;
  // Two chunks, the second of a single byte, so the Python side must handle both the index and the
  // last-chunk flag.
  Sealed s = seal(dir, "source.bin", pattern(65537, 3));
  auto opened = test::run_keys_checker(
      {"open-blob", s.path.string(), hex_encode(s.file.file_key.span()), (dir / "py-out.bin").string()});
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_EQ(read_bytes(dir / "py-out.bin"), s.plain);

  const std::string key_hex(64, 'c');
  // An exact multiple of the chunk size: both sides must agree on two chunks with no empty third
  // one.
  write_bytes(dir / "py-source.bin", pattern(2 * 65536, 8));
  auto sealed =
      test::run_keys_checker({"seal-blob", (dir / "py-source.bin").string(), key_hex, (dir / "py.blob").string()});
  ASSERT_EQ(sealed.status, 0) << sealed.out;
  auto reader = open_blob_file(dir / "py.blob", SecretBytes(*hex_decode(key_hex)));
  ASSERT_TRUE(reader.ok()) << describe(reader.error());
  const std::string expected = hex_encode(blake3_hash(pattern(2 * 65536, 8)));
  ASSERT_TRUE(decrypt_blob_to_file(*reader, dir / "cpp-out.bin", expected).ok());

  const std::string data_key_hex(64, 'd');
  const SecretBytes data_key(*hex_decode(data_key_hex));
  auto stored = *wrap_file_key(s.file.file_key.span(), data_key.span());
  auto py_unwrapped = test::run_keys_checker({"unwrap-file-key", stored, data_key_hex});
  ASSERT_EQ(py_unwrapped.status, 0) << py_unwrapped.out;
  // The checker's answer is compared as it is, without the trailing newline that b3sum's output
  // needed.
  EXPECT_EQ(py_unwrapped.out, hex_encode(s.file.file_key.span()));
  auto py_wrapped = test::run_keys_checker({"wrap-file-key", key_hex, data_key_hex});
  ASSERT_EQ(py_wrapped.status, 0) << py_wrapped.out;
  EXPECT_EQ(py_wrapped.out.size(), kWrappedFileKeyChars);
  EXPECT_EQ(hex_encode(unwrap_file_key(py_wrapped.out, data_key.span())->span()), key_hex);
}

TEST(AttachmentLookup, FindsLiveRowsOnly) {
  test::TempDir dir;
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  Database db(raw);
  ASSERT_TRUE(db.exec("CREATE TABLE attachment (id TEXT PRIMARY KEY, blob TEXT, wrapped_key TEXT, mime TEXT, "
                      "size INTEGER, blake3 TEXT, filename TEXT, deleted_at TEXT)")
                  .ok());
  SecretBytes data_key(32);
  data_key[5] = 42;
  Sealed s = seal(dir, "memo.pdf", pattern(70000, 6));
  const std::string stored = *wrap_file_key(s.file.file_key.span(), data_key.span());
  // The two rows are alike except for their id, so after the update below deleted_at is what sets
  // them apart.
  for (const char* id : {"live", "gone"})
    ASSERT_TRUE(db.execute("INSERT INTO attachment VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)", id, s.file.blob, stored,
                           s.file.mime, static_cast<int64_t>(s.file.size), s.file.blake3, s.file.filename)
                    .ok());
  ASSERT_TRUE(db.exec("UPDATE attachment SET deleted_at = '2025-01-01T00:00:00Z' WHERE id = 'gone'").ok());

  auto found = open_attachment_blob(&db, data_key.span(), dir / "vault", "live");
  ASSERT_TRUE(found.ok()) << describe(found.error());
  EXPECT_EQ(found->path, s.path);
  EXPECT_EQ(found->mime, "application/pdf");
  EXPECT_EQ(found->size, 70000u);
  EXPECT_EQ(found->filename, "memo.pdf");
  // The key is moved out of the record; its path and hash are still used afterwards.
  auto reader = open_blob_file(found->path, std::move(found->file_key));
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(decrypt_blob_to_file(*reader, dir / "memo.out", found->blake3).ok());

  for (const char* id : {"gone", "absent"}) {
    auto r = open_attachment_blob(&db, data_key.span(), dir / "vault", id);
    ASSERT_FALSE(r.ok()) << id;
    // A deleted row and one that never existed give the same error, so a caller cannot tell them
    // apart.
    EXPECT_EQ(r.error(), AppError::not_found("attachment")) << id;
  }
  // A null database stands for a locked store and is reported as such, not as a missing
  // attachment.
  EXPECT_EQ(open_attachment_blob(nullptr, data_key.span(), dir / "vault", "live").error().code(), ErrorCode::locked);
  SecretBytes other(32);
  // The row is found, but its file key does not unwrap under another data key, so this fails
  // before any blob is opened.
  EXPECT_EQ(open_attachment_blob(&db, other.span(), dir / "vault", "live").error().code(), ErrorCode::crypto);
}

}  // namespace
}  // namespace quorvel
