// Test key pairs and minisign-style signatures made with libsodium.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <sodium.h>

#include "platform/encoding.h"

namespace quorvel::test {

// Makes a random Ed25519 key pair with a random 8-byte key id, and writes the public key and
// signatures as minisign texts wrapped in base64. The key and every signature from one instance
// carry the same id, so a signature matches only the public key of the instance that made it.
struct TestSigner {
  std::array<uint8_t, 32> pk{};
  std::array<uint8_t, 64> sk{};
  std::array<uint8_t, 8> id{};

  TestSigner() {
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return;
    crypto_sign_keypair(pk.data(), sk.data());
    randombytes_buf(id.data(), id.size());
  }

  // Base64 of the two-line public-key text.
  std::string pubkey() const {
    // The key line encodes 2 + 8 + 32 = 42 bytes: algorithm, id, key.
    std::vector<uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), pk.begin(), pk.end());
    std::string text = "untrusted comment: minisign public key\n" + base64_encode(raw) + "\n";
    return base64_encode(as_bytes(text));
  }

  // Base64 of the four-line signature text; "ED" signs the BLAKE2b-512 hash of the data.
  std::string sign(const std::string& data, bool prehashed = true) const {
    std::array<uint8_t, 64> sig{};
    if (prehashed) {
      uint8_t h[crypto_generichash_BYTES_MAX];
      crypto_generichash(h, sizeof h, reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, h, sizeof h, sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(), sk.data());
    }
    // The algorithm letters must agree with the branch above, as they tell a verifier whether to
    // hash the data first.
    std::vector<uint8_t> line{'E', uint8_t(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    std::string trusted = "timestamp:1700000000\tfile:update.bin";
    // The second signature covers the first one's 64 bytes followed by the trusted comment without
    // its label, which binds that comment to this signature.
    std::vector<uint8_t> gmsg(sig.begin(), sig.end());
    gmsg.insert(gmsg.end(), trusted.begin(), trusted.end());
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, gmsg.data(), gmsg.size(), sk.data());
    std::string text = "untrusted comment: signature from test key\n" + base64_encode(line) +
                       "\ntrusted comment: " + trusted + "\n" + base64_encode(global) + "\n";
    return base64_encode(as_bytes(text));
  }
};

}  // namespace quorvel::test
