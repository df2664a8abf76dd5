#include "platform/crypto.h"

#include <argon2.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/openssl_handles.h"
#include "platform/random.h"
#include "platform/secret.h"

namespace quorvel {

namespace {

void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // libsodium cannot run at all: nothing sound to do
  });
}

// The HChaCha20 subkey of `key` and the nonce's first 16 bytes, and the 12-byte nonce of the inner
// ChaCha20: 00 00 00 00 followed by the nonce's last 8 bytes. The caller zeroes `subkey`.
void inner_key_and_nonce(std::span<const uint8_t> key, std::span<const uint8_t> nonce, uint8_t subkey[32],
                         uint8_t iv[12]) {
  crypto_core_hchacha20(subkey, nonce.data(), key.data(), nullptr);
  std::memset(iv, 0, 4);
  std::memcpy(iv + 4, nonce.data() + 16, 8);
}

// The thread's cipher context, reset after each use; null when OpenSSL cannot make one.
EVP_CIPHER_CTX* thread_cipher_ctx() {
  thread_local CipherCtx tls_ctx;
  if (!tls_ctx) tls_ctx.reset(EVP_CIPHER_CTX_new());
  return tls_ctx.get();
}

// Runs `ctx` over `in` into `out` in pieces of at most 1 GiB, so that each length fits in an int.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> in, uint8_t* out) {
  constexpr size_t kPiece = size_t{1} << 30;
  int n = 0;
  for (size_t done = 0; done < in.size(); done += kPiece) {
    const size_t len = std::min(kPiece, in.size() - done);
    if (EVP_CipherUpdate(ctx, out + done, &n, in.data() + done, static_cast<int>(len)) != 1 ||
        n != static_cast<int>(len))
      return false;
  }
  return true;
}

// XChaCha20-Poly1305 as the draft specifies it: HChaCha20 of the key and the nonce's first 16 bytes
// gives the subkey, and ChaCha20-Poly1305 (RFC 8439) runs under it with the nonce 00 00 00 00 followed
// by the nonce's last 8 bytes. HChaCha20 is libsodium's; the AEAD is OpenSSL's vector code. One
// cipher context per thread, re-keyed per call. `out` may alias `in`; `tag` is written when sealing
// and checked when opening. false: a failure inside OpenSSL or a tag that does not verify.
bool chacha_aead(bool seal, std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                 std::span<const uint8_t> in, uint8_t* out, uint8_t* tag) {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* ctx = thread_cipher_ctx();
  if (cipher == nullptr || ctx == nullptr) return false;

  uint8_t subkey[32];
  uint8_t iv[12];
  inner_key_and_nonce(key, nonce, subkey, iv);
  bool ok = EVP_CipherInit_ex2(ctx, cipher, subkey, iv, seal ? 1 : 0, nullptr) == 1;
  sodium_memzero(subkey, sizeof subkey);
  int n = 0;
  ok = ok && (aad.empty() || EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && cipher_update(ctx, in, out);
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kXChaChaTagBytes), tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out + in.size(), &n) == 1;
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kXChaChaTagBytes), tag) == 1;
  // Leaves no subkey state behind in the thread's context.
  EVP_CIPHER_CTX_reset(ctx);
  return ok;
}

// The Poly1305 tag of RFC 8439's AEAD over `aad` and `ciphertext` under the one-time key.
bool poly1305_aead_tag(const uint8_t one_time_key[32], std::span<const uint8_t> aad,
                       std::span<const uint8_t> ciphertext, uint8_t tag[16]) {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (mac == nullptr) return false;
  thread_local MacCtx tls_ctx;
  if (!tls_ctx) {
    tls_ctx.reset(EVP_MAC_CTX_new(mac));
    if (!tls_ctx) return false;
  }
  EVP_MAC_CTX* ctx = tls_ctx.get();
  static const uint8_t zeros[16] = {};
  uint8_t lengths[16];
  const uint64_t sizes[2] = {aad.size(), ciphertext.size()};
  for (int k = 0; k < 16; ++k) lengths[k] = static_cast<uint8_t>(sizes[k / 8] >> (8 * (k % 8)));
  bool ok = EVP_MAC_init(ctx, one_time_key, 32, nullptr) == 1;
  ok = ok && (aad.empty() || EVP_MAC_update(ctx, aad.data(), aad.size()) == 1);
  ok = ok && (aad.size() % 16 == 0 || EVP_MAC_update(ctx, zeros, 16 - aad.size() % 16) == 1);
  ok = ok && (ciphertext.empty() || EVP_MAC_update(ctx, ciphertext.data(), ciphertext.size()) == 1);
  ok = ok && (ciphertext.size() % 16 == 0 || EVP_MAC_update(ctx, zeros, 16 - ciphertext.size() % 16) == 1);
  ok = ok && EVP_MAC_update(ctx, lengths, sizeof lengths) == 1;
  size_t n = 0;
  ok = ok && EVP_MAC_final(ctx, tag, &n, 16) == 1 && n == 16;
  return ok;
}

}  // namespace

Status argon2id_derive(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t m_cost_kib,
                       uint32_t t_cost, uint32_t p_cost, std::span<uint8_t> out, std::span<const uint8_t> key,
                       std::span<const uint8_t> ad) {
  auto fail = [&] {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  };
  constexpr uint64_t kMax32 = 0xFFFFFFFFull;
  // RFC 9106 limits, checked here rather than left to the library.
  if (p_cost < 1 || p_cost > 0xFFFFFF || t_cost < 1 || m_cost_kib < 8 ||
      static_cast<uint64_t>(m_cost_kib) < 8ull * p_cost)
    return fail();
  if (salt.size() < 8 || salt.size() > kMax32 || password.size() > kMax32 || key.size() > kMax32 ||
      ad.size() > kMax32 || out.size() < 4 || out.size() > kMax32)
    return fail();

  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = static_cast<uint32_t>(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = static_cast<uint32_t>(salt.size());
  ctx.secret = key.empty() ? nullptr : const_cast<uint8_t*>(key.data());
  ctx.secretlen = static_cast<uint32_t>(key.size());
  ctx.ad = ad.empty() ? nullptr : const_cast<uint8_t*>(ad.data());
  ctx.adlen = static_cast<uint32_t>(ad.size());
  ctx.t_cost = t_cost;
  ctx.m_cost = m_cost_kib;
  ctx.lanes = p_cost;
  ctx.threads = p_cost;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;  // the library wipes its memory blocks
  // An empty password is valid input, but libargon2 wants a non-null pointer with length 0.
  static uint8_t empty_input = 0;
  if (ctx.pwd == nullptr) ctx.pwd = &empty_input;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return fail();
  return ok_status();
}

Status xchacha_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                    std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes ||
      out.size() != plaintext.size() + kXChaChaTagBytes)
    return AppError::crypto();
  if (!chacha_aead(true, key, nonce, aad, plaintext, out.data(), out.data() + plaintext.size()))
    return AppError::crypto();
  return ok_status();
}

Status xchacha_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                    std::span<const uint8_t> sealed, std::span<uint8_t> out) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes || sealed.size() < kXChaChaTagBytes ||
      out.size() != sealed.size() - kXChaChaTagBytes) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  }
  const size_t text = sealed.size() - kXChaChaTagBytes;
  // The tag is copied first: `out` may alias `sealed`, and the tag lies past `out`'s end anyway.
  uint8_t tag[kXChaChaTagBytes];
  std::memcpy(tag, sealed.data() + text, kXChaChaTagBytes);
  if (!chacha_aead(false, key, nonce, aad, sealed.first(text), out.data(), tag)) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  }
  return ok_status();
}

Status xchacha_decrypt_checked(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> sealed, std::span<uint8_t> out) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes || sealed.size() < kXChaChaTagBytes ||
      out.size() != sealed.size() - kXChaChaTagBytes)
    return AppError::crypto();
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  EVP_CIPHER_CTX* ctx = thread_cipher_ctx();
  if (cipher == nullptr || ctx == nullptr) return AppError::crypto();
  // The AEAD's text runs from block 1 of the key stream: the 16-byte IV is the block counter 1
  // (little-endian) followed by the inner nonce.
  uint8_t subkey[32];
  uint8_t iv[16] = {1};
  inner_key_and_nonce(key, nonce, subkey, iv + 4);
  bool ok = EVP_CipherInit_ex2(ctx, cipher, subkey, iv, 0, nullptr) == 1;
  sodium_memzero(subkey, sizeof subkey);
  ok = ok && cipher_update(ctx, sealed.first(out.size()), out.data());
  EVP_CIPHER_CTX_reset(ctx);
  if (!ok) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  }
  return ok_status();
}

Status fill_random_crypto(std::span<uint8_t> out) {
  if (!fill_random(out).ok()) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  }
  return ok_status();
}

Status xchacha_verify(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                      std::span<const uint8_t> sealed) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes || sealed.size() < kXChaChaTagBytes)
    return AppError::crypto();
  const size_t text = sealed.size() - kXChaChaTagBytes;
  uint8_t subkey[32];
  uint8_t iv[12];
  uint8_t one_time_key[32];
  inner_key_and_nonce(key, nonce, subkey, iv);
  // The first 32 bytes of the key stream at block 0 are the Poly1305 key (RFC 8439, 2.6).
  const bool keyed = crypto_stream_chacha20_ietf(one_time_key, sizeof one_time_key, iv, subkey) == 0;
  sodium_memzero(subkey, sizeof subkey);
  uint8_t tag[kXChaChaTagBytes];
  const bool ok = keyed && poly1305_aead_tag(one_time_key, aad, sealed.first(text), tag) &&
                  sodium_memcmp(tag, sealed.data() + text, kXChaChaTagBytes) == 0;
  sodium_memzero(one_time_key, sizeof one_time_key);
  if (!ok) return AppError::crypto();
  return ok_status();
}

}  // namespace quorvel
