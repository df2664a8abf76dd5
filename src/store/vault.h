// The attachment file store: files sealed in 64 KiB XChaCha20-Poly1305 chunks behind a 40-byte
// "QRV1" header, per-file keys wrapped under the data key, and the readers.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/secret.h"
#include "platform/unique_fd.h"

namespace quorvel {

class Database;

inline constexpr size_t kBlobHeaderBytes = 40;
inline constexpr size_t kBlobChunkBytes = 65536;
inline constexpr size_t kBlobSealedChunkBytes = kBlobChunkBytes + 16;
inline constexpr size_t kFileKeyBytes = 32;
inline constexpr size_t kWrappedFileKeyChars = 96;

enum class AttachmentKind { pdf, image, video, audio, other };
// "pdf", "image", "video", "audio" or "other".
std::string_view attachment_kind_text(AttachmentKind kind);

struct KindAndMime {
  AttachmentKind kind;
  std::string_view mime;
};
// From the file name's extension (ASCII case ignored); ".pdf" alone has no extension.
KindAndMime kind_and_mime_for(std::string_view file_name);

// The answer of sealing one source file.
struct VaultFile {
  AttachmentKind kind = AttachmentKind::other;
  std::string filename;
  std::string mime;
  uint64_t size = 0;     // plaintext length
  std::string blake3;    // 64 lowercase hex digits of the plaintext's hash
  std::string blob;      // 32 lowercase hex digits
  SecretBytes file_key;  // 32 bytes; belongs to the caller
};

// Seals `source` into `vault_dir` (written as "<blob>.part", synced, then renamed; 0600).
// Not a regular file: `validation` "not a file"; the source changing while it is read:
// `validation` "file changed while importing"; on any failure no blob and no part file remain.
Result<VaultFile> encrypt_into_vault(const std::filesystem::path& vault_dir, const std::filesystem::path& source);

// Writes `prefix` and then `plaintext` sealed under `file_key` in the layout above to `path` (a
// new owner-only file, see `create_new_file`), synced to the device and closed. `crypto` when the random source or
// sealing fails, `io` for the file; on failure the file is removed.
Status write_sealed_file(const std::filesystem::path& path, std::span<const uint8_t> prefix,
                         std::span<const uint8_t> plaintext, std::span<const uint8_t> file_key);

Result<SecretBytes> new_file_key();
// Base64 of a fresh 24-byte nonce and the 48-byte sealing of the file key: 96 characters.
Result<std::string> wrap_file_key(std::span<const uint8_t> file_key, std::span<const uint8_t> data_key);
// Every fault (not Base64, too short, does not open, not 32 bytes) is `crypto`.
Result<SecretBytes> unwrap_file_key(std::string_view stored, std::span<const uint8_t> data_key);

// vault_dir / first two characters / blob.
std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view blob);
// The 40 header bytes followed by 1 for the last chunk, 0 otherwise.
std::array<uint8_t, kBlobHeaderBytes + 1> chunk_aad(std::span<const uint8_t, kBlobHeaderBytes> header, bool last);
// 40 + length + 16 per chunk (at least one chunk).
uint64_t sealed_blob_size(uint64_t plaintext_length);

// An opened, length-checked sealed file. Reads by position: one thread at a time.
class BlobReader {
 public:
  BlobReader(BlobReader&& o) noexcept = default;
  BlobReader& operator=(BlobReader&& o) noexcept = default;

  const std::array<uint8_t, kBlobHeaderBytes>& header() const { return header_; }
  uint64_t length() const { return length_; }
  uint64_t chunk_count() const;

 private:
  friend Result<BlobReader> open_blob_file(const std::filesystem::path&, SecretBytes, uint64_t);
  friend Result<size_t> decrypt_blob_chunk_into(const BlobReader&, uint64_t, std::span<uint8_t>);
  friend size_t blob_chunk_stored_size(const BlobReader&, uint64_t);
  friend Status decrypt_blob_to_file(BlobReader&, const std::filesystem::path&, std::string_view);
  friend Status check_blob_chunks(const BlobReader&, uint64_t, uint64_t);
  friend Result<std::span<uint8_t>> read_checked_blob_chunks(const BlobReader&, uint64_t, uint64_t, std::span<uint8_t>);
  friend Result<size_t> open_checked_blob_chunk(const BlobReader&, uint64_t, std::span<const uint8_t>,
                                                std::span<uint8_t>);
  friend std::array<uint8_t, 32> blob_stream_id(const BlobReader&);
  BlobReader(UniqueFd fd, uint64_t offset, const std::array<uint8_t, kBlobHeaderBytes>& header, SecretBytes key);

  UniqueFd fd_;
  uint64_t offset_ = 0;  // where the sealed file begins inside the file
  std::array<uint8_t, kBlobHeaderBytes> header_{};
  std::array<uint8_t, 16> prefix_{};
  uint64_t length_ = 0;
  SecretBytes key_;
};

// Takes over the caller's file key (zeroed on every failure). The sealed file begins `offset` bytes
// into the file and runs to its end. Short header, wrong magic or version bytes, or a length that
// does not match the header: `crypto`.
Result<BlobReader> open_blob_file(const std::filesystem::path& path, SecretBytes file_key, uint64_t offset = 0);
// A chunk that cannot be read in full: `io`; a tag that does not verify: `crypto`;
// an index past the last chunk: `validation`.
Result<std::vector<uint8_t>> decrypt_blob_chunk(BlobReader& reader, uint64_t index);
// The stored size of chunk `index` (its plaintext and tag); 0 past the last chunk.
size_t blob_chunk_stored_size(const BlobReader& reader, uint64_t index);
// Reads chunk `index` into `out` (at least its stored size) and opens it there: the plaintext is
// `out`'s first bytes, its length the answer. Errors as `decrypt_blob_chunk`, and `validation` for a
// buffer too small. Reads by position and changes nothing in the reader: several threads may use
// one reader this way at once.
Result<size_t> decrypt_blob_chunk_into(const BlobReader& reader, uint64_t index, std::span<uint8_t> out);
// At most `length` bytes from `offset`, decrypting only the chunks that cover them.
Result<std::vector<uint8_t>> read_blob_range(BlobReader& reader, uint64_t offset, uint64_t length);
// The same into `out`: at most out.size() - 16 bytes from `offset` (the 16 more are room for the
// tag of the last whole chunk, which is opened in place there); answers how many were read.
Result<size_t> read_blob_range_into(BlobReader& reader, uint64_t offset, std::span<uint8_t> out);
// The stored size of the chunks `first` to `last` (first <= last < chunk_count()).
size_t blob_chunks_stored_size(const BlobReader& reader, uint64_t first, uint64_t last);
// Reads the chunks `first` to `last` as stored into the front of `room`, four per read on the piece
// pool, and checks their tags, opening nothing: each must be one that opens, or the first failure (as
// `decrypt_blob_chunk`; `validation` for a room too small) is the answer. Answers the bytes read.
Result<std::span<uint8_t>> read_checked_blob_chunks(const BlobReader& reader, uint64_t first, uint64_t last,
                                                    std::span<uint8_t> room);
// Opens chunk `index` held in memory as stored (`sealed`: its ciphertext and tag), whose tag
// read_checked_blob_chunks checked, into `out` (at least its plaintext size; either apart from
// `sealed` or `sealed` itself, opened in place); answers the plaintext's length. The tag is not
// checked again: only for bytes held since their check. Another chunk's size, an index past the
// last chunk or a buffer too small: `validation`.
Result<size_t> open_checked_blob_chunk(const BlobReader& reader, uint64_t index, std::span<const uint8_t> sealed,
                                       std::span<uint8_t> out);
// The header keyed-hashed under the file key: equal for two readers of one sealed stream (same key,
// same header) and, short of a BLAKE3 collision, for no others. Chunks that one reader checked may
// be opened with another reader of equal id.
std::array<uint8_t, 32> blob_stream_id(const BlobReader& reader);
// Checks the tags of the chunks `first` to `last` on the piece pool, four per read, opening nothing:
// each must be one that opens, or the first failure (as `decrypt_blob_chunk`; `validation` past the
// last chunk) is the answer.
Status check_blob_chunks(const BlobReader& reader, uint64_t first, uint64_t last);
// Opens every chunk in order and hashes the plaintext without keeping it: a chunk that does not
// open (as `decrypt_blob_chunk`) or a hash other than `expected_blake3` (lowercase hex) is `crypto`.
Status verify_blob_plaintext(const BlobReader& reader, std::string_view expected_blake3);
// Writes the whole plaintext to a new file at `destination` (created exclusively, never through a
// link: an existing entry is `io`), chunks opened on the piece pool, hashed and written in order;
// a hash other than `expected_blake3` removes the file: `crypto`.
Status decrypt_blob_to_file(BlobReader& reader, const std::filesystem::path& destination,
                            std::string_view expected_blake3);

// The look-up of one live attachment's sealed file.
struct AttachmentBlob {
  std::filesystem::path path;
  std::string mime;
  uint64_t size = 0;
  std::string blake3;
  std::string filename;
  SecretBytes file_key;
};

// `db` is the unlocked store's connection (null while locked: `locked`); `data_key` its data key.
// No live row: `not_found` "attachment"; the caller holds the application lock.
Result<AttachmentBlob> open_attachment_blob(const Database* db, std::span<const uint8_t> data_key,
                                            const std::filesystem::path& vault_dir, std::string_view attachment_id);

}  // namespace quorvel
