/*
 * Tests Argon2id derivation and XChaCha20-Poly1305 sealing through published vectors, comparison
 * with libsodium and refused inputs. Sealed bytes are the ciphertext followed by a 16-byte tag, so
 * the buffers here differ by 16 bytes between plain and sealed. Opening checks and decrypts in one
 * call; the same work is also tested split into a verify call and a decrypt call that does not
 * check the tag. Inputs are mostly simple fills or counting bytes, while the libsodium comparison
 * draws random ones.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/encoding.h"

namespace quorvel {
namespace {

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
std::vector<uint8_t> counting(size_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

TEST(Argon2id, Rfc9106Vector) {
  std::vector<uint8_t> out(32);
  // In order: password, salt, memory in KiB, passes, lanes, output, then the optional secret and
  // associated data, which this vector needs.
  ASSERT_TRUE(argon2id_derive(filled(32, 1), filled(16, 2), 32, 3, 4, out, filled(8, 3), filled(12, 4)).ok());
  EXPECT_EQ(hex_encode(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, HonoursParallelism) {
  std::vector<uint8_t> one(32), four(32);
  ASSERT_TRUE(argon2id_derive(filled(8, 1), filled(16, 2), 64, 1, 1, one).ok());
  ASSERT_TRUE(argon2id_derive(filled(8, 1), filled(16, 2), 64, 1, 4, four).ok());
  // Argon2 mixes the lane count into its result, so equal outputs would mean the parameter was
  // ignored. 64 KiB satisfies the minimum of 8 KiB per lane for both calls.
  EXPECT_NE(one, four);
}

TEST(Argon2id, RefusesParametersOutsideTheLimits) {
  struct Case {
    const char* name;
    uint32_t m, t, p;
    size_t salt;
  };
  // Each row breaks one limit and keeps the others. Four lanes need 8 * 4 = 32 KiB, so 31 fails;
  // the last row has 2^30 KiB, above the 2^27 its lanes need, so only the lane count can be
  // refused.
  const Case cases[] = {
      {"no lanes", 64, 1, 0, 16},  {"memory below 8", 4, 1, 1, 16}, {"memory below 8 per lane", 31, 1, 4, 16},
      {"no passes", 64, 0, 1, 16}, {"salt below 8", 64, 1, 1, 7},   {"lanes above 2^24-1", 1u << 30, 1, 1u << 24, 16},
  };
  for (const Case& c : cases) {
    // The nonzero fill makes the later comparison with zeros show that the failing call itself
    // cleared the output.
    std::vector<uint8_t> out(32, 0xAA);
    auto st = argon2id_derive(filled(8, 1), filled(c.salt, 2), c.m, c.t, c.p, out);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().code(), ErrorCode::crypto) << c.name;
    EXPECT_EQ(out, filled(32, 0)) << c.name << ": output zeroed";
  }
}

TEST(XChaCha20Poly1305, DraftVectorA31) {
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  const auto aad = *hex_decode("50515253c0c1c2c3c4c5c6c7");
  const auto key = counting(32, 0x80);
  const auto nonce = counting(24, 0x40);
  std::vector<uint8_t> sealed(text.size() + 16);
  ASSERT_TRUE(xchacha_seal(key, nonce, aad, as_bytes(text), sealed).ok());
  EXPECT_EQ(
      hex_encode(sealed),
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
      "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
      "f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  std::vector<uint8_t> opened(text.size());
  ASSERT_TRUE(xchacha_open(key, nonce, aad, sealed, opened));
  EXPECT_EQ(std::string(opened.begin(), opened.end()), text);
}

// libsodium's own XChaCha20-Poly1305 is the reference: the sealed bytes are the same, and each side
// opens what the other sealed, at sizes around the 64-byte block and the 64 KiB chunk.
TEST(XChaCha20Poly1305, SameBytesAsLibsodium) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const size_t sizes[] = {0, 1, 15, 16, 63, 64, 65, 1000, 65535, 65536, 65537, 200000};
  // 19 and 41 are not multiples of 16, so the zero padding of the associated data before the
  // Poly1305 tag is exercised too.
  const size_t aad_sizes[] = {0, 19, 41};
  for (size_t size : sizes) {
    for (size_t aad_size : aad_sizes) {
      std::vector<uint8_t> key(32), nonce(24), aad(aad_size), plain(size);
      randombytes_buf(key.data(), key.size());
      randombytes_buf(nonce.data(), nonce.size());
      randombytes_buf(aad.data(), aad.size());
      randombytes_buf(plain.data(), plain.size());
      std::vector<uint8_t> ours(size + 16), theirs(size + 16);
      ASSERT_TRUE(xchacha_seal(key, nonce, aad, plain, ours).ok());
      unsigned long long len = 0;
      ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(theirs.data(), &len, plain.data(), plain.size(), aad.data(),
                                                           aad.size(), nullptr, nonce.data(), key.data()),
                0);
      EXPECT_EQ(ours, theirs) << size << " bytes, " << aad_size << " bytes of aad";

      std::vector<uint8_t> opened(size);
      EXPECT_TRUE(xchacha_open(key, nonce, aad, theirs, opened)) << size;
      // The tag alone checks as the opening does, and the checked bytes decrypt to the same text.
      EXPECT_TRUE(xchacha_verify(key, nonce, aad, theirs)) << size << " bytes, " << aad_size << " bytes of aad";
      EXPECT_EQ(opened, plain) << size;
      // Starts as 0xee so that bytes the decryption left unwritten would show up in the
      // comparison.
      std::vector<uint8_t> decrypted(size, 0xee);
      EXPECT_TRUE(xchacha_decrypt_checked(key, nonce, theirs, decrypted)) << size;
      EXPECT_EQ(decrypted, plain) << size;
      std::vector<uint8_t> back(size);
      EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(back.data(), &len, nullptr, ours.data(), ours.size(),
                                                           aad.data(), aad.size(), nonce.data(), key.data()),
                0)
          << size;
      EXPECT_EQ(back, plain) << size;

      // In place, as the attachment store seals and opens its chunks.
      std::vector<uint8_t> buf(plain);
      // Resize before taking the spans, since growing the vector may move its storage. Input and
      // output then start at the same address, with room for the tag behind the text.
      buf.resize(size + 16);
      ASSERT_TRUE(xchacha_seal(key, nonce, aad, std::span<const uint8_t>(buf.data(), size), buf).ok());
      EXPECT_EQ(buf, theirs) << size;
      EXPECT_TRUE(xchacha_open(key, nonce, aad, buf, std::span<uint8_t>(buf.data(), size))) << size;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin())) << size;
      // The opening above replaced the ciphertext with plaintext, so the sealed bytes are put back
      // before the second in-place decryption.
      buf = theirs;
      EXPECT_TRUE(xchacha_decrypt_checked(key, nonce, buf, std::span<uint8_t>(buf.data(), size))) << size;
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin())) << size;
    }
  }
}

TEST(XChaCha20Poly1305, RefusesEveryAlteration) {
  const auto key = counting(32, 1);
  const auto nonce = counting(24, 2);
  const auto aad = counting(5, 3);
  const auto plain = counting(40, 4);
  std::vector<uint8_t> sealed(plain.size() + 16);
  ASSERT_TRUE(xchacha_seal(key, nonce, aad, plain, sealed).ok());
  struct Case {
    const char* name;
    std::vector<uint8_t> key, nonce, aad, sealed;
  };
  // Takes the vector by value, so the shared originals stay intact for the other rows.
  auto flip = [](std::vector<uint8_t> v, size_t i) {
    v[i] ^= 1;
    return v;
  };
  std::vector<uint8_t> short_sealed(sealed.begin(), sealed.begin() + 15);
  const Case cases[] = {
      {"key", flip(key, 0), nonce, aad, sealed},
      {"nonce", key, flip(nonce, 23), aad, sealed},
      {"aad", key, nonce, flip(aad, 4), sealed},
      {"ciphertext", key, nonce, aad, flip(sealed, 0)},
      {"tag", key, nonce, aad, flip(sealed, sealed.size() - 1)},
      {"shorter than the tag", key, nonce, aad, short_sealed},
      {"23-byte nonce", key, counting(23, 2), aad, sealed},
  };
  for (const Case& c : cases) {
    // The size is guarded because 15 - 16 would wrap around in size_t and request a huge buffer.
    std::vector<uint8_t> out(c.sealed.size() >= 16 ? c.sealed.size() - 16 : 0);
    EXPECT_FALSE(xchacha_open(c.key, c.nonce, c.aad, c.sealed, out)) << c.name;
    // A refused opening must leave no decrypted bytes behind in the output.
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0)) << c.name;
    EXPECT_FALSE(xchacha_verify(c.key, c.nonce, c.aad, c.sealed)) << c.name;
  }
  // The unaltered input passes, which ties the refusals above to the single change in each row.
  EXPECT_TRUE(xchacha_verify(key, nonce, aad, sealed));
}

TEST(XChaCha20Poly1305, DecryptingCheckedBytesRefusesWrongSizes) {
  const auto key = counting(32, 1);
  const auto nonce = counting(24, 2);
  // These 56 bytes were not produced by sealing, yet decryption succeeds: this call checks sizes
  // only, so callers must verify the tag first. The output must be exactly 56 - 16 = 40 bytes,
  // which is why 39 is refused below.
  const auto sealed = counting(56, 3);
  std::vector<uint8_t> out(40);
  EXPECT_TRUE(xchacha_decrypt_checked(key, nonce, sealed, out));
  EXPECT_FALSE(xchacha_decrypt_checked(counting(31, 1), nonce, sealed, out));
  EXPECT_FALSE(xchacha_decrypt_checked(key, counting(23, 2), sealed, out));
  EXPECT_FALSE(xchacha_decrypt_checked(key, nonce, counting(15, 3), std::span<uint8_t>()));
  EXPECT_FALSE(xchacha_decrypt_checked(key, nonce, sealed, std::span<uint8_t>(out).first(39)));
}

TEST(XChaCha20Poly1305, SealRefusesWrongSizes) {
  // An empty plaintext seals to the tag alone, so 16 bytes is the right size here and the first
  // two calls can fail only on the key or nonce length.
  std::vector<uint8_t> out(16);
  EXPECT_EQ(xchacha_seal(counting(31, 0), counting(24, 0), {}, {}, out).error().code(), ErrorCode::crypto);
  EXPECT_EQ(xchacha_seal(counting(32, 0), counting(23, 0), {}, {}, out).error().code(), ErrorCode::crypto);
  std::vector<uint8_t> wrong(15);
  EXPECT_EQ(xchacha_seal(counting(32, 0), counting(24, 0), {}, {}, wrong).error().code(), ErrorCode::crypto);
}

}  // namespace
}  // namespace quorvel
