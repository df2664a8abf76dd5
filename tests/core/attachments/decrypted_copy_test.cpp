/*
 * Checks that a decrypted copy either replaces its target whole or leaves the target folder as it
 * was. The fixture encrypts a plaintext of several chunks into a temporary vault and puts an older
 * file at the target. Tests then open a reader on the sealed blob, pass it on with the expected
 * hash, and look at what the folder holds afterwards.
 */
#include "core/attachments/decrypted_copy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "platform/blake3.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

std::string read_all(const std::filesystem::path& p) { return read_file_text(p, kSmallFileLimit).value(); }

// File sizes above `bytes` fail with EFBIG (the signal ignored) while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // The signal is ignored before the limit drops, because by default SIGXFSZ ends the process.
    // Lowering just the soft limit lets the destructor raise it again without privileges.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class DecryptedCopyTest : public ::testing::Test {
 protected:
  DecryptedCopyTest() {
    // Three full chunks and a short fourth, so a failure can come after some plaintext has already
    // been written.
    plain.resize(3 * kBlobChunkBytes + 123);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir / "source.bin", std::ios::binary) << plain;
    auto v = encrypt_into_vault(dir / "vault", dir / "source.bin");
    EXPECT_TRUE(v.ok());
    sealed = std::move(v).value();
    std::ofstream(target(), std::ios::binary) << "the user's earlier file";
  }
  std::filesystem::path target() const { return dir / "out" / "copy.bin"; }
  BlobReader reader() {
    auto r = open_blob_file(blob_path(dir / "vault", sealed.blob), sealed.file_key);
    EXPECT_TRUE(r.ok());
    return std::move(r).value();
  }
  // Only the target is in its folder: no sibling left behind.
  void expect_only_target(const std::string& contents) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) {
      ++n;
      EXPECT_EQ(e.path(), target());
    }
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(read_all(target()), contents);
  }

  test::TempDir dir;
  std::string plain;
  VaultFile sealed;
  // Initialised before the constructor body runs, and after `dir`, so the folder exists when the
  // earlier file is written into it.
  bool made_out = std::filesystem::create_directories(dir / "out");
};

TEST_F(DecryptedCopyTest, ReplacesAnExistingFile) {
  BlobReader r = reader();
  ASSERT_TRUE(write_decrypted_copy(r, target(), sealed.blake3).ok());
  expect_only_target(plain);
}

TEST_F(DecryptedCopyTest, WriteFailingHalfWayLeavesTheOldFile) {
  BlobReader r = reader();
  Status st = ok_status();
  {
    // Room for one chunk of the three and a bit; the scope restores the limit before the checks.
    FileSizeLimit limit(kBlobChunkBytes);
    st = write_decrypted_copy(r, target(), sealed.blake3);
  }
  EXPECT_EQ(st.error().code(), ErrorCode::io);
  expect_only_target("the user's earlier file");
}

TEST_F(DecryptedCopyTest, DamagedChunkHalfWayLeavesTheOldFile) {
  {
    std::fstream f(blob_path(dir / "vault", sealed.blob), std::ios::in | std::ios::out | std::ios::binary);
    // Byte 5 of the third sealed chunk, so two intact chunks come first. Opening with `in` as well
    // as `out` keeps the rest of the blob from being truncated.
    f.seekp(static_cast<std::streamoff>(kBlobHeaderBytes + 2 * kBlobSealedChunkBytes + 5));
    f.put('\x7f');
  }
  BlobReader r = reader();
  EXPECT_EQ(write_decrypted_copy(r, target(), sealed.blake3).error(), AppError::crypto());
  expect_only_target("the user's earlier file");
}

TEST_F(DecryptedCopyTest, WrongHashLeavesNoFile) {
  std::filesystem::remove(target());
  BlobReader r = reader();
  // The blob itself is intact, so it is the hash comparison that refuses the copy.
  EXPECT_EQ(write_decrypted_copy(r, target(), std::string(64, '0')).error(), AppError::crypto());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(DecryptedCopyTest, SiblingIsHiddenBesideTheTarget) {
  BlobReader r = reader();
  auto s = write_decrypted_sibling(r, target(), sealed.blake3);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->parent_path(), target().parent_path());
  const std::string name = s->filename().string();
  EXPECT_EQ(name.rfind(".copy.bin.", 0), 0u);
  // 10 characters of prefix, 16 that vary and 5 for ".part" make 31.
  EXPECT_EQ(name.size(), std::string(".copy.bin.").size() + 16 + 5);
  EXPECT_TRUE(name.ends_with(".part"));
  EXPECT_EQ(read_all(*s), plain);
  // The first sibling still exists here, so a second one for the same target needs another name.
  BlobReader again = reader();
  EXPECT_NE(*s, *write_decrypted_sibling(again, target(), sealed.blake3));
}

}  // namespace
}  // namespace quorvel
