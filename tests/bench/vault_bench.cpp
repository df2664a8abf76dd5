// Sealing and key-unwrapping cost against the raw primitives, one run each (not a CTest test).
//   qv_vault_bench [MiB]   (default 256)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench/bench.h"
#include "platform/blake3.h"
#include "platform/crypto.h"
#include "platform/random.h"
#include "store/key_file.h"
#include "store/vault.h"
#include "support/temp_dir.h"

using namespace quorvel;
using bench::fail;
using bench::seconds_since;

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 256;
  const size_t size = mib << 20;
  test::TempDir dir;
  std::vector<uint8_t> plain(size);
  for (size_t off = 0; off < size; off += 1 << 20) {
    if (!fill_random(std::span<uint8_t>(plain.data() + off, std::min<size_t>(1 << 20, size - off))).ok()) return 1;
  }
  std::ofstream(dir / "source.bin", std::ios::binary).write(reinterpret_cast<const char*>(plain.data()),
                                                             static_cast<std::streamsize>(size));

  auto t0 = std::chrono::steady_clock::now();
  auto sealed = encrypt_into_vault(dir / "vault", dir / "source.bin");
  const double seal_s = seconds_since(t0);
  if (!sealed.ok()) return fail("seal", sealed.error());

  // The same work in memory: one BLAKE3 pass and XChaCha20-Poly1305 over 64 KiB chunks.
  std::vector<uint8_t> key(32, 7), nonce(24, 9), aad(41, 1), out(kBlobSealedChunkBytes);
  t0 = std::chrono::steady_clock::now();
  Blake3Hasher hasher;
  for (size_t off = 0; off < size; off += kBlobChunkBytes) {
    const size_t n = std::min(kBlobChunkBytes, size - off);
    std::span<const uint8_t> piece(plain.data() + off, n);
    hasher.update(piece);
    if (!xchacha_seal(key, nonce, aad, piece, std::span<uint8_t>(out.data(), n + 16)).ok()) return 1;
  }
  volatile uint8_t sink = hasher.finalize()[0];
  (void)sink;
  const double raw_s = seconds_since(t0);

  std::printf("seal %zu MiB: %.3f s (%.0f MiB/s); raw BLAKE3 + XChaCha20-Poly1305 in memory: %.3f s (%.0f MiB/s)\n",
              mib, seal_s, mib / seal_s, raw_s, mib / raw_s);
  std::printf("sealing / raw ratio: %.2f\n", seal_s / raw_s);

  SecretBytes data_key(32);
  auto made = create_key_file(data_key.span(), "benchmark password", kDefaultKdfParams);
  if (!made.ok()) return fail("create key file", made.error());
  t0 = std::chrono::steady_clock::now();
  auto opened = unwrap_with_password(made->key_file, "benchmark password");
  const double unwrap_s = seconds_since(t0);
  if (!opened.ok()) return fail("unwrap", opened.error());
  std::vector<uint8_t> salt(16, 3), kek(32);
  const KdfParams& k = made->key_file.kdf;
  t0 = std::chrono::steady_clock::now();
  if (!argon2id_derive(std::vector<uint8_t>(18, 'p'), salt, k.m_cost_kib, k.t_cost, k.p_cost, kek).ok()) return 1;
  const double argon_s = seconds_since(t0);
  std::printf("unwrap key file (%u KiB, t=%u, p=%u): %.3f s; one raw Argon2id: %.3f s\n", k.m_cost_kib, k.t_cost,
              k.p_cost, unwrap_s, argon_s);
  std::printf("unwrap / Argon2id ratio: %.2f\n", unwrap_s / argon_s);
  return 0;
}
