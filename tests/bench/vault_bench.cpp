// Sealing, whole-file decryption and key-unwrapping against the raw primitives, one run each (not
// a CTest test). The source file is read once before timing, so every figure reads it from the
// page cache; the sealed file goes to the temporary folder ($TMPDIR) and is synchronised to its
// device, as sealing always does. Each timed round starts with nothing left for the device to write
// (the source file's own writes would otherwise slow the first sealing down).
//   qv_vault_bench [MiB]   (default 1024)
//
//   sealing        encrypt_into_vault against `b3sum --num-threads 1` on the same file, and
//                  against the device: the sealed size written from memory and synchronised
//                  (TMPDIR=/dev/shm takes the device out)
//   decryption     decrypt_blob_to_file (with its hash check) against OpenSSL's ChaCha20-Poly1305
//                  opening the same sealed chunks in memory on one thread
//   tag check      check_blob_chunks over the whole file (the media server's check before a
//                  streamed answer's status)
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench/bench.h"
#include "platform/blake3.h"
#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/random.h"
#include "store/key_file.h"
#include "store/vault.h"
#include "support/temp_dir.h"

using namespace quorvel;
using bench::fail;
using bench::seconds_since;

namespace {

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Seconds of `b3sum --num-threads 1` on the file (best of three), or a negative value without b3sum.
double b3sum_seconds(const std::filesystem::path& file) {
  const std::string cmd = "b3sum --num-threads 1 '" + file.string() + "' > /dev/null 2>&1";
  double best = -1;
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    const double s = seconds_since(t0);
    if (best < 0 || s < best) best = s;
  }
  return best;
}

// OpenSSL's ChaCha20-Poly1305 opening every chunk of the sealed bytes on one thread, with a fixed
// key and nonce (the tags are not checked: the cost is the same).
double openssl_open_seconds(const std::vector<uint8_t>& sealed) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> key(32, 7), iv(12, 9), out(kBlobSealedChunkBytes);
  auto t0 = std::chrono::steady_clock::now();
  for (size_t off = kBlobHeaderBytes; off < sealed.size(); off += kBlobSealedChunkBytes) {
    const size_t n = std::min(kBlobSealedChunkBytes, sealed.size() - off) - 16;
    int len = 0;
    EVP_DecryptInit_ex2(ctx, EVP_chacha20_poly1305(), key.data(), iv.data(), nullptr);
    EVP_DecryptUpdate(ctx, nullptr, &len, sealed.data(), static_cast<int>(kBlobHeaderBytes + 1));
    EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data() + off, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(sealed.data() + off + n));
    (void)EVP_DecryptFinal_ex(ctx, out.data() + n, &len);
  }
  const double s = seconds_since(t0);
  EVP_CIPHER_CTX_free(ctx);
  return s;
}

// The device's share of sealing: `bytes` written from memory to a new file in `dir` and synchronised,
// as the sealed file is (its writes to the device started every 8 MiB, after what earlier steps
// left unwritten went out); the seconds of the writes and of the final sync apart.
struct WriteCost {
  double write_s = -1, sync_s = -1;
};
WriteCost write_and_sync(const std::filesystem::path& dir, size_t bytes) {
  const auto path = dir / "write-bound.bin";
  std::vector<uint8_t> piece(64 << 10, 0x5a);  // as the vault writes: larger writes here met long stalls
  WriteCost cost;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return cost;
  set_aside_space(fd, bytes);  // as the vault's writer does
  ::sync();
  auto t0 = std::chrono::steady_clock::now();
  bool ok = true;
  for (size_t off = 0, started = 0; ok && off < bytes; off += piece.size()) {
    ok = ::write(fd, piece.data(), std::min(piece.size(), bytes - off)) > 0;
    if (off + piece.size() - started >= (8u << 20)) {
      (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(off + piece.size() - started),
                              SYNC_FILE_RANGE_WRITE);
      started = off + piece.size();
    }
  }
  cost.write_s = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  ok = ::fsync(fd) == 0 && ok;
  cost.sync_s = seconds_since(t0);
  ::close(fd);
  std::filesystem::remove(path);
  if (!ok) cost = WriteCost{};
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 1024;
  const size_t size = mib << 20;
  test::TempDir dir;
  {
    std::ofstream out(dir / "source.bin", std::ios::binary);
    std::vector<uint8_t> piece(1 << 20);
    for (size_t off = 0; off < size; off += piece.size()) {
      if (!fill_random(piece).ok()) return 1;
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    }
  }
  std::printf("file of %zu MiB in %s\n", mib, dir.path().c_str());

  // Sealing against b3sum on one thread.
  const double b3_s = b3sum_seconds(dir / "source.bin");
  double seal_s = 1e300;
  Result<VaultFile> sealed = AppError::io("not sealed");
  for (int r = 0; r < 2; ++r) {
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    auto made = encrypt_into_vault(dir / "vault", dir / "source.bin");
    const double s = seconds_since(t0);
    if (!made.ok()) return fail("seal", made.error());
    if (s < seal_s) seal_s = s;
    if (sealed.ok()) std::filesystem::remove(blob_path(dir / "vault", sealed->blob));
    sealed = std::move(made);
  }
  std::printf("seal:    %.3f s (%.0f MiB/s)\n", seal_s, mib / seal_s);
  if (b3_s > 0) {
    std::printf("b3sum --num-threads 1: %.3f s (%.0f MiB/s)\n", b3_s, mib / b3_s);
    std::printf("sealing speed / b3sum speed: %.2f\n", b3_s / seal_s);
  } else {
    std::printf("b3sum not found: no sealing ratio\n");
  }
  // What the device allows: the sealed file's bytes written and synchronised the same way.
  if (const WriteCost w = write_and_sync(dir.path(), static_cast<size_t>(sealed_blob_size(size))); w.write_s >= 0)
    std::printf("device bound: writing the sealed size %.3f s, its sync %.3f s; sealing / (write + sync): %.2f\n",
                w.write_s, w.sync_s, seal_s / (w.write_s + w.sync_s));
  std::filesystem::remove(dir / "source.bin");

  // Whole-file decryption with its hash check against OpenSSL on the same sealed bytes.
  const auto blob = blob_path(dir / "vault", sealed->blob);
  double decrypt_s = 1e300;
  for (int r = 0; r < 2; ++r) {
    std::filesystem::remove(dir / "plain.bin");
    auto reader = open_blob_file(blob, SecretBytes(sealed->file_key));
    if (!reader.ok()) return fail("open", reader.error());
    ::sync();
    auto t0 = std::chrono::steady_clock::now();
    if (auto st = decrypt_blob_to_file(*reader, dir / "plain.bin", sealed->blake3); !st.ok())
      return fail("decrypt", st.error());
    decrypt_s = std::min(decrypt_s, seconds_since(t0));
  }
  std::filesystem::remove(dir / "plain.bin");
  const std::vector<uint8_t> bytes = read_all(blob);
  const double openssl_s = std::min(openssl_open_seconds(bytes), openssl_open_seconds(bytes));
  std::printf("decrypt to file with hash check: %.3f s (%.0f MiB/s)\n", decrypt_s, mib / decrypt_s);
  std::printf("OpenSSL ChaCha20-Poly1305 in memory, one thread: %.3f s (%.0f MiB/s)\n", openssl_s, mib / openssl_s);
  std::printf("decryption speed / OpenSSL speed: %.2f\n", openssl_s / decrypt_s);

  // The check of every chunk before a streamed answer's status: tags only, on the pool.
  {
    auto reader = open_blob_file(blob, SecretBytes(sealed->file_key));
    if (!reader.ok()) return fail("open", reader.error());
    double check_s = 1e300;
    for (int r = 0; r < 2; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      if (auto st = check_blob_chunks(*reader, 0, reader->chunk_count() - 1); !st.ok())
        return fail("check", st.error());
      check_s = std::min(check_s, seconds_since(t0));
    }
    std::printf("tag check of every chunk: %.3f s (%.0f MiB/s)\n", check_s, mib / check_s);
  }

  SecretBytes data_key(32);
  auto made = create_key_file(data_key.span(), "benchmark password", kDefaultKdfParams);
  if (!made.ok()) return fail("create key file", made.error());
  auto t0 = std::chrono::steady_clock::now();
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
