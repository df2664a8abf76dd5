// BLAKE3 hashing, keyed hashing and key derivation (the official C implementation).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

using Hash32 = std::array<uint8_t, 32>;

Hash32 blake3_hash(std::span<const uint8_t> data);
Hash32 blake3_keyed(const Hash32& key, std::span<const uint8_t> data);
// derive_key mode: `context` is the fixed, program-wide context string.
void blake3_derive_key(std::string_view context, std::span<const uint8_t> material, std::span<uint8_t> out);
Hash32 blake3_derive_key(std::string_view context, std::span<const uint8_t> material);
// Lowercase hex of the plain hash of a text.
std::string blake3_hex(std::string_view data);

// Streaming hasher for files and large inputs.
class Blake3Hasher {
 public:
  Blake3Hasher();
  explicit Blake3Hasher(const Hash32& key);
  Blake3Hasher(const Blake3Hasher&);
  Blake3Hasher& operator=(const Blake3Hasher&);
  ~Blake3Hasher();
  void update(std::span<const uint8_t> data);
  Hash32 finalize() const;
  void finalize(std::span<uint8_t> out) const;

 private:
  struct State;
  alignas(16) unsigned char storage_[1920];
  State* state();
  const State* state() const;
};

}  // namespace quorvel
