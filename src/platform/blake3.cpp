/*
 * Keeps the C library's hasher state in the object's own bytes, so hashing allocates nothing on
 * the heap. A constructor picks plain or keyed mode, update() absorbs input in order, and
 * finalize() reads a digest from what has been absorbed. The one-shot functions run that sequence
 * on a local hasher, while key derivation drives the C state directly.
 */
#include "platform/blake3.h"

#include <cstring>

#include <blake3.h>

#include "platform/encoding.h"

namespace quorvel {

// Must match the size of storage_ in the header; a larger library state then stops the build
// instead of overrunning the array.
static_assert(sizeof(blake3_hasher) <= 1920, "Blake3Hasher storage too small");

struct Blake3Hasher::State : blake3_hasher {};

Blake3Hasher::State* Blake3Hasher::state() { return reinterpret_cast<State*>(storage_); }
const Blake3Hasher::State* Blake3Hasher::state() const { return reinterpret_cast<const State*>(storage_); }

Blake3Hasher::Blake3Hasher() { blake3_hasher_init(state()); }
Blake3Hasher::Blake3Hasher(const Hash32& key) { blake3_hasher_init_keyed(state(), key.data()); }
// The state holds no pointers into itself, so a byte copy continues independently from the same
// point.
Blake3Hasher::Blake3Hasher(const Blake3Hasher& o) { std::memcpy(storage_, o.storage_, sizeof(storage_)); }
Blake3Hasher& Blake3Hasher::operator=(const Blake3Hasher& o) {
  std::memcpy(storage_, o.storage_, sizeof(storage_));
  return *this;
}
Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(std::span<const uint8_t> data) { blake3_hasher_update(state(), data.data(), data.size()); }

// Leaves the state unchanged: update "ab", finalize, update "c", finalize gives the hash of "abc".
Hash32 Blake3Hasher::finalize() const {
  Hash32 out;
  blake3_hasher_finalize(state(), out.data(), out.size());
  return out;
}

void Blake3Hasher::finalize(std::span<uint8_t> out) const { blake3_hasher_finalize(state(), out.data(), out.size()); }

Hash32 blake3_hash(std::span<const uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

Hash32 blake3_keyed(const Hash32& key, std::span<const uint8_t> data) {
  Blake3Hasher h(key);
  h.update(data);
  return h.finalize();
}

void blake3_derive_key(std::string_view context, std::span<const uint8_t> material, std::span<uint8_t> out) {
  blake3_hasher h;
  // The raw variant takes a length, so `context` needs no terminating NUL.
  blake3_hasher_init_derive_key_raw(&h, context.data(), context.size());
  blake3_hasher_update(&h, material.data(), material.size());
  blake3_hasher_finalize(&h, out.data(), out.size());
  std::memset(&h, 0, sizeof(h));
}

Hash32 blake3_derive_key(std::string_view context, std::span<const uint8_t> material) {
  Hash32 out;
  // `out` converts to a 32-byte span, which selects the three-argument overload.
  blake3_derive_key(context, material, out);
  return out;
}

std::string blake3_hex(std::string_view data) { return hex_encode(blake3_hash(as_bytes(data))); }

}  // namespace quorvel
