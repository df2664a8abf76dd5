// Thin wrappers over the two primitives of the key file and the attachment store:
// Argon2id (libargon2, every cost parameter honoured) and XChaCha20-Poly1305 (libsodium's HChaCha20,
// OpenSSL's ChaCha20-Poly1305).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace quorvel {

inline constexpr size_t kXChaChaKeyBytes = 32;
inline constexpr size_t kXChaChaNonceBytes = 24;
inline constexpr size_t kXChaChaTagBytes = 16;

// Argon2id, version 0x13, output length out.size(). `key` (the optional secret K) and `ad`
// (associated data X) are empty for the program's own derivations. Parameters outside the
// limits of RFC 9106, or a failure inside the derivation: `crypto`; `out` is zeroed then.
Status argon2id_derive(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t m_cost_kib,
                       uint32_t t_cost, uint32_t p_cost, std::span<uint8_t> out, std::span<const uint8_t> key = {},
                       std::span<const uint8_t> ad = {});

// Seals `plaintext` into `out` (exactly plaintext.size() + 16 bytes: ciphertext, then tag).
// A key or nonce of the wrong length, or a wrong output size: `crypto`. `out` may alias `plaintext`.
Status xchacha_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                    std::span<const uint8_t> plaintext, std::span<uint8_t> out);

// Opens `sealed` into `out` (exactly sealed.size() - 16 bytes). `crypto` when the tag does not
// verify (a sealed text shorter than the tag included), when the key or nonce has the wrong length
// or the output size is wrong; `out` is zeroed then. `out` may alias `sealed`.
Status xchacha_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                    std::span<const uint8_t> sealed, std::span<uint8_t> out);

// Checks the tag of `sealed` without opening it: what xchacha_open answers, at the cost of the
// Poly1305 pass alone. `crypto` as there.
Status xchacha_verify(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                      std::span<const uint8_t> sealed);

// The plaintext of `sealed` whose tag xchacha_verify has accepted, on these very bytes held in
// memory since: ChaCha20 alone, the tag not checked again, so never for bytes read anew. `out`
// (exactly sealed.size() - 16 bytes) may alias `sealed`. Wrong sizes: `crypto`.
Status xchacha_decrypt_checked(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> sealed, std::span<uint8_t> out);

// fill_random for keys, salts and nonces: a failure of the random source is `crypto`.
Status fill_random_crypto(std::span<uint8_t> out);

}  // namespace quorvel
