#include "platform/crypto.h"

#include <argon2.h>
#include <sodium.h>

#include <mutex>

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

}  // namespace

Status argon2id_derive(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                       uint32_t m_cost_kib, uint32_t t_cost, uint32_t p_cost, std::span<uint8_t> out,
                       std::span<const uint8_t> key, std::span<const uint8_t> ad) {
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

Status xchacha_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                    std::span<const uint8_t> aad, std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes ||
      out.size() != plaintext.size() + kXChaChaTagBytes)
    return AppError::crypto();
  unsigned long long out_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(), plaintext.size(),
                                                 aad.data(), aad.size(), nullptr, nonce.data(), key.data()) != 0)
    return AppError::crypto();
  return ok_status();
}

bool xchacha_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> sealed, std::span<uint8_t> out) {
  ensure_sodium();
  if (key.size() != kXChaChaKeyBytes || nonce.size() != kXChaChaNonceBytes ||
      sealed.size() < kXChaChaTagBytes || out.size() != sealed.size() - kXChaChaTagBytes) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return false;
  }
  unsigned long long out_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, sealed.data(), sealed.size(),
                                                 aad.data(), aad.size(), nonce.data(), key.data()) != 0) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return false;
  }
  return true;
}

Status fill_random_crypto(std::span<uint8_t> out) {
  if (!fill_random(out).ok()) {
    if (!out.empty()) secure_zero(out.data(), out.size());
    return AppError::crypto();
  }
  return ok_status();
}

}  // namespace quorvel
