#include "store/vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/blake3.h"
#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/ordered_pipeline.h"
#include "platform/scope_guard.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "store/database.h"
#include "store/key_labels.h"

namespace quorvel {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'R', 'V', '1'};
constexpr uint8_t kVersionBytes[4] = {0x00, 0x01, 0x00, 0x00};
constexpr size_t kPrefixBytes = 16;

// Reads up to want bytes (at `offset`, or at the current position when -1); fewer only at end of file.
Result<size_t> read_full(int fd, uint8_t* buf, size_t want, int64_t offset = -1) {
  size_t got = 0;
  while (got < want) {
    ssize_t n = offset < 0 ? ::read(fd, buf + got, want - got)
                           : ::pread(fd, buf + got, want - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno("read", errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Writes a new file from its start in blocks of kBlockBytes: every write to the file but the last
// is one block, ending on a multiple of the block size; the bytes past the last whole block wait in
// a buffer for the next piece. Measured on ext4 here: writes that end inside pages cost twice as
// much per byte, and writes of 256 KiB and more up to three times as much once the page cache had
// fragmented memory.
class BufferedWriter {
 public:
  // `size` is the file's final size, set aside on the device before the first write.
  BufferedWriter(int fd, std::filesystem::path path, uint64_t size) : fd_(fd), path_(std::move(path)) {
    buf_.reserve(kBlockBytes);
    set_aside_space(fd, size);
  }
  Status write(std::span<const uint8_t> data) {
    const size_t room = static_cast<size_t>(kBlockBytes - written_ % kBlockBytes) - buf_.size();
    if (data.size() < room) {
      buf_.insert(buf_.end(), data.begin(), data.end());
      return ok_status();
    }
    // The buffer's block is completed from `data`; the whole blocks after it are written from where
    // they are.
    if (buf_.empty()) {
      QV_TRY(write_all(data.first(room)));
    } else {
      buf_.insert(buf_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(room));
      QV_TRY(write_all(buf_));
    }
    data = data.subspan(room);
    for (; data.size() >= kBlockBytes; data = data.subspan(kBlockBytes)) QV_TRY(write_all(data.first(kBlockBytes)));
    buf_.assign(data.begin(), data.end());
    return ok_status();
  }
  Status flush() {
    QV_TRY(write_all(buf_));
    buf_.clear();
    return ok_status();
  }

 private:
  Status write_all(std::span<const uint8_t> data) {
    QV_TRY(write_all_at(fd_, data, written_, path_));
    written_ += data.size();
    return ok_status();
  }
  static constexpr uint64_t kBlockBytes = 64u << 10;
  uint64_t written_ = 0;
  int fd_;
  std::filesystem::path path_;
  std::vector<uint8_t> buf_;
};

// Writes a new sealed file that is synced at its end: each piece of sealed chunks at its own
// offset, from the thread that sealed it, while its bytes are still in that core's cache and no
// thread waits for a single writer (sealing 1 GiB took a third less time here than with the pieces
// handed to one thread that wrote them in order, though the pieces end inside pages). The device
// writes of what is written are started every few MiB, in order, so the final sync has little
// left to wait for.
class SealedFileWriter {
 public:
  // `size` is the file's final size, set aside on the device before the first write.
  SealedFileWriter(int fd, std::filesystem::path path, uint64_t size) : fd_(fd), path_(std::move(path)) {
    set_aside_space(fd, size);
  }
  Status write_at(std::span<const uint8_t> data, uint64_t offset) const {
    return write_all_at(fd_, data, offset, path_);
  }
  // Everything before `end` is written; called with growing ends, one thread at a time.
  void written_up_to(uint64_t end) {
#ifdef __linux__
    if (end - started_ < kWritebackBytes) return;
    // Only a hint: the final sync still waits for every byte.
    (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(end - started_),
                            SYNC_FILE_RANGE_WRITE);
    started_ = end;
#else
    (void)end;
#endif
  }

 private:
  static constexpr uint64_t kWritebackBytes = 8u << 20;
  int fd_;
  std::filesystem::path path_;
  uint64_t started_ = 0;
};

std::array<uint8_t, kXChaChaNonceBytes> chunk_nonce(std::span<const uint8_t> prefix, uint64_t index) {
  std::array<uint8_t, kXChaChaNonceBytes> n{};
  std::memcpy(n.data(), prefix.data(), kPrefixBytes);
  for (int k = 0; k < 8; ++k) n[kPrefixBytes + k] = static_cast<uint8_t>(index >> (56 - 8 * k));
  return n;
}

uint64_t chunks_for(uint64_t length) {
  return std::max<uint64_t>(1, length / kBlobChunkBytes + (length % kBlobChunkBytes ? 1 : 0));
}

// The 40-byte header of a sealed file of `length` plaintext bytes with a fresh nonce prefix.
Result<std::array<uint8_t, kBlobHeaderBytes>> new_blob_header(uint64_t length) {
  std::array<uint8_t, kBlobHeaderBytes> header{};
  std::memcpy(header.data(), kMagic, 4);
  std::memcpy(header.data() + 4, kVersionBytes, 4);
  QV_TRY(fill_random_crypto(std::span<uint8_t>(header.data() + 8, kPrefixBytes)));
  for (int k = 0; k < 8; ++k) header[24 + k] = static_cast<uint8_t>(length >> (56 - 8 * k));
  return header;
}

// Chunks handed to the pool as one piece: fewer hand-overs and larger reads and writes.
constexpr uint64_t kChunksPerPiece = 4;
constexpr size_t kPiecePlainBytes = kChunksPerPiece * kBlobChunkBytes;
constexpr size_t kPieceSealedBytes = kChunksPerPiece * kBlobSealedChunkBytes;

uint64_t pieces_for(uint64_t chunks) { return (chunks + kChunksPerPiece - 1) / kChunksPerPiece; }
// The pipeline's slots for a file of `chunks` chunks: no more than it has pieces, so that a small
// file does not get the buffers of a large one.
size_t slots_for(uint64_t chunks) {
  return static_cast<size_t>(std::min<uint64_t>(pipeline_slots(), pieces_for(chunks)));
}

// Seals the plaintext that `next(offset, slot, want)` hands over (`want` bytes from `offset`, a
// piece of up to four chunks), hashing it when a hasher is given, and writes the sealed chunks
// from `base` on. The chunks are independent: they are sealed and written on the pool, a bounded
// number of pieces at a time, while the caller reads the next ones; the hashing runs in order on
// one thread at a time, so reading, sealing and hashing overlap.
template <typename Next>
Status seal_chunks(const std::array<uint8_t, kBlobHeaderBytes>& header, std::span<const uint8_t> key,
                   SealedFileWriter& writer, uint64_t base, Blake3Hasher* hasher, Next&& next) {
  uint64_t length = 0;
  for (int k = 0; k < 8; ++k) length = (length << 8) | header[24 + k];
  std::span<const uint8_t> prefix(header.data() + 8, kPrefixBytes);
  const uint64_t n = chunks_for(length);
  const uint64_t piece_count = pieces_for(n);
  const size_t slots = slots_for(n);
  std::vector<std::span<const uint8_t>> pieces(slots);
  std::vector<uint8_t> sealed(slots * kPieceSealedBytes);
  auto sealed_piece = [&](size_t slot) {
    const size_t chunks = pieces[slot].empty() ? 1 : (pieces[slot].size() + kBlobChunkBytes - 1) / kBlobChunkBytes;
    return std::span<uint8_t>(sealed.data() + slot * kPieceSealedBytes,
                              pieces[slot].size() + chunks * kXChaChaTagBytes);
  };
  PipelineSteps steps;
  steps.produce = [&](uint64_t p, size_t slot) -> Status {
    const uint64_t offset = p * kPiecePlainBytes;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiecePlainBytes, length - offset));
    QV_ASSIGN(pieces[slot], next(offset, slot, want));
    return ok_status();
  };
  steps.work = [&](uint64_t p, size_t slot) -> Status {
    std::span<const uint8_t> plain = pieces[slot];
    uint8_t* out = sealed.data() + slot * kPieceSealedBytes;
    for (uint64_t i = p * kChunksPerPiece, done = 0; i < n && i < (p + 1) * kChunksPerPiece; ++i) {
      const size_t len = std::min(kBlobChunkBytes, plain.size() - done);
      QV_TRY(xchacha_seal(key, chunk_nonce(prefix, i), chunk_aad(header, i == n - 1), plain.subspan(done, len),
                          std::span<uint8_t>(out, len + kXChaChaTagBytes)));
      out += len + kXChaChaTagBytes;
      done += len;
    }
    return writer.write_at(sealed_piece(slot), base + p * kPieceSealedBytes);
  };
  auto written = [&](uint64_t p, size_t slot) {
    writer.written_up_to(base + p * kPieceSealedBytes + sealed_piece(slot).size());
    return ok_status();
  };
  if (hasher) {
    steps.consume = [&](uint64_t, size_t slot) -> Status {
      hasher->update(pieces[slot]);
      return ok_status();
    };
    steps.finish = written;
    steps.consume_before_work = true;  // the hash needs only the plaintext
  } else {
    steps.consume = written;
  }
  return run_ordered_pipeline(piece_count, slots, steps);
}

// Flushes a written file to the device and closes it.
Status sync_and_close(UniqueFd& fd, const std::filesystem::path& path) {
#ifdef __APPLE__
  if (::fcntl(fd.get(), F_FULLFSYNC) != 0) return AppError::io_errno("sync " + path.string(), errno);
#else
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return AppError::io_errno("sync " + path.string(), errno);
  }
#endif
  if (::close(fd.release()) != 0) return AppError::io_errno("close " + path.string(), errno);
  return ok_status();
}

}  // namespace

std::string_view attachment_kind_text(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::pdf: return "pdf";
    case AttachmentKind::image: return "image";
    case AttachmentKind::video: return "video";
    case AttachmentKind::audio: return "audio";
    case AttachmentKind::other: return "other";
  }
  return "other";
}

KindAndMime kind_and_mime_for(std::string_view file_name) {
  struct Row {
    std::string_view ext;
    AttachmentKind kind;
    std::string_view mime;
  };
  using K = AttachmentKind;
  static constexpr Row kTable[] = {
      {"pdf", K::pdf, "application/pdf"},
      {"png", K::image, "image/png"},
      {"jpg", K::image, "image/jpeg"},
      {"jpeg", K::image, "image/jpeg"},
      {"gif", K::image, "image/gif"},
      {"webp", K::image, "image/webp"},
      {"bmp", K::image, "image/bmp"},
      {"mp4", K::video, "video/mp4"},
      {"m4v", K::video, "video/mp4"},
      {"mov", K::video, "video/quicktime"},
      {"webm", K::video, "video/webm"},
      {"mkv", K::video, "video/x-matroska"},
      {"ogv", K::video, "video/ogg"},
      {"mp3", K::audio, "audio/mpeg"},
      {"m4a", K::audio, "audio/mp4"},
      {"wav", K::audio, "audio/wav"},
      {"ogg", K::audio, "audio/ogg"},
      {"oga", K::audio, "audio/ogg"},
      {"opus", K::audio, "audio/ogg"},
      {"flac", K::audio, "audio/flac"},
      {"txt", K::other, "text/plain"},
      {"md", K::other, "text/markdown"},
      {"csv", K::other, "text/csv"},
      {"tsv", K::other, "text/tab-separated-values"},
      {"doc", K::other, "application/msword"},
      {"docx", K::other, "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", K::other, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    std::string ext = ascii_lower(file_name.substr(dot + 1));
    for (const Row& r : kTable)
      if (r.ext == ext) return {r.kind, r.mime};
  }
  return {K::other, "application/octet-stream"};
}

std::filesystem::path blob_path(const std::filesystem::path& vault_dir, std::string_view blob) {
  return vault_dir / std::string(blob.substr(0, 2)) / std::string(blob);
}

std::array<uint8_t, kBlobHeaderBytes + 1> chunk_aad(std::span<const uint8_t, kBlobHeaderBytes> header, bool last) {
  std::array<uint8_t, kBlobHeaderBytes + 1> aad{};
  std::memcpy(aad.data(), header.data(), kBlobHeaderBytes);
  aad[kBlobHeaderBytes] = last ? 1 : 0;
  return aad;
}

uint64_t sealed_blob_size(uint64_t length) { return kBlobHeaderBytes + length + 16 * chunks_for(length); }

Result<SecretBytes> new_file_key() {
  SecretBytes key(kFileKeyBytes);
  QV_TRY(fill_random_crypto(key.span()));
  return key;
}

Result<std::string> wrap_file_key(std::span<const uint8_t> file_key, std::span<const uint8_t> data_key) {
  std::vector<uint8_t> out(kXChaChaNonceBytes + file_key.size() + kXChaChaTagBytes);
  std::span<uint8_t> nonce(out.data(), kXChaChaNonceBytes);
  QV_TRY(fill_random_crypto(nonce));
  QV_TRY(xchacha_seal(data_key, nonce, as_bytes(kFileKeyLabel), file_key,
                      std::span<uint8_t>(out).subspan(kXChaChaNonceBytes)));
  return base64_encode(out);
}

Result<SecretBytes> unwrap_file_key(std::string_view stored, std::span<const uint8_t> data_key) {
  auto raw = base64_decode(stored);
  if (!raw || raw->size() < kXChaChaNonceBytes + kXChaChaTagBytes) return AppError::crypto();
  std::span<const uint8_t> all(*raw);
  SecretBytes key(raw->size() - kXChaChaNonceBytes - kXChaChaTagBytes);
  QV_TRY(xchacha_open(data_key, all.first(kXChaChaNonceBytes), as_bytes(kFileKeyLabel), all.subspan(kXChaChaNonceBytes),
                      key.span()));
  if (key.size() != kFileKeyBytes) return AppError::crypto();
  return key;
}

Result<VaultFile> encrypt_into_vault(const std::filesystem::path& vault_dir, const std::filesystem::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return AppError::io_errno("stat " + source.string(), errno);
  if (!S_ISREG(st.st_mode)) return AppError::validation("not a file");

  VaultFile out;
  std::string last = source.filename().string();
  out.filename = (!last.empty() && utf8_lossy(last) == last) ? last : "archivo";
  KindAndMime km = kind_and_mime_for(out.filename);
  out.kind = km.kind;
  out.mime = std::string(km.mime);
  QV_ASSIGN(out.file_key, new_file_key());

  UniqueFd src(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.get() < 0) return AppError::io_errno("open " + source.string(), errno);
  struct stat sst {};
  if (::fstat(src.get(), &sst) != 0) return AppError::io_errno("stat " + source.string(), errno);
  const uint64_t length = static_cast<uint64_t>(sst.st_size);

  uint8_t name_bytes[16];
  QV_TRY(fill_random_crypto(name_bytes));
  out.blob = hex_encode(name_bytes);
  const std::filesystem::path final_path = blob_path(vault_dir, out.blob);
  QV_TRY(create_private_dir(final_path.parent_path()));
  const std::filesystem::path part_path = final_path.string() + ".part";

  QV_ASSIGN(const auto header, new_blob_header(length));

  QV_ASSIGN(UniqueFd part, create_new_file(part_path));
  // A half-written file is removed unless the write succeeds.
  ScopeGuard cleanup([&] { ::unlink(part_path.c_str()); });
  SealedFileWriter writer(part.get(), part_path, sealed_blob_size(length));
  QV_TRY(writer.write_at(header, 0));

  const AppError changed = AppError::validation("file changed while importing");
  Blake3Hasher hasher;
  std::vector<uint8_t> plain(slots_for(chunks_for(length)) * kPiecePlainBytes);
  QV_TRY(seal_chunks(header, out.file_key.span(), writer, kBlobHeaderBytes, &hasher,
                     [&](uint64_t, size_t slot, size_t want) -> Result<std::span<const uint8_t>> {
                       uint8_t* at = plain.data() + slot * kPiecePlainBytes;
                       auto got = read_full(src.get(), at, want);
                       if (!got.ok() || *got != want) return changed;
                       return std::span<const uint8_t>(at, want);
                     }));
  uint8_t extra = 0;
  QV_ASSIGN(size_t more, read_full(src.get(), &extra, 1));
  if (more != 0) return changed;

  QV_TRY(sync_and_close(part, part_path));
  out.blake3 = hex_encode(hasher.finalize());
  out.size = length;
  if (::rename(part_path.c_str(), final_path.c_str()) != 0)
    return AppError::io_errno("rename " + part_path.string(), errno);
  cleanup.dismiss();
  return out;
}

Status write_sealed_file(const std::filesystem::path& path, std::span<const uint8_t> prefix,
                         std::span<const uint8_t> plaintext, std::span<const uint8_t> file_key) {
  QV_ASSIGN(const auto header, new_blob_header(plaintext.size()));
  QV_ASSIGN(UniqueFd fd, create_new_file(path));
  // A half-written file is removed unless the write succeeds.
  ScopeGuard cleanup([&] { ::unlink(path.c_str()); });
  SealedFileWriter writer(fd.get(), path, prefix.size() + sealed_blob_size(plaintext.size()));
  QV_TRY(writer.write_at(prefix, 0));
  QV_TRY(writer.write_at(header, prefix.size()));
  QV_TRY(seal_chunks(header, file_key, writer, prefix.size() + kBlobHeaderBytes, nullptr,
                     [&](uint64_t offset, size_t, size_t want) -> Result<std::span<const uint8_t>> {
                       return plaintext.subspan(static_cast<size_t>(offset), want);
                     }));
  QV_TRY(sync_and_close(fd, path));
  cleanup.dismiss();
  return ok_status();
}

BlobReader::BlobReader(UniqueFd fd, uint64_t offset, const std::array<uint8_t, kBlobHeaderBytes>& header,
                       SecretBytes key)
    : fd_(std::move(fd)), offset_(offset), header_(header), key_(std::move(key)) {
  std::memcpy(prefix_.data(), header_.data() + 8, kPrefixBytes);
  for (int k = 0; k < 8; ++k) length_ = (length_ << 8) | header_[24 + k];
}

uint64_t BlobReader::chunk_count() const { return chunks_for(length_); }

Result<BlobReader> open_blob_file(const std::filesystem::path& path, SecretBytes file_key, uint64_t offset) {
  // `file_key` is owned here: it is zeroed on every early return.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return AppError::io_errno("open " + path.string(), errno);
  std::array<uint8_t, kBlobHeaderBytes> header{};
  auto got = read_full(fd.get(), header.data(), header.size(), static_cast<int64_t>(offset));
  if (!got.ok() || *got != header.size()) return AppError::crypto();
  if (std::memcmp(header.data(), kMagic, 4) != 0 || std::memcmp(header.data() + 4, kVersionBytes, 4) != 0)
    return AppError::crypto();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return AppError::io_errno("stat " + path.string(), errno);
  uint64_t length = 0;
  for (int k = 0; k < 8; ++k) length = (length << 8) | header[24 + k];
  // Lengths this large cannot be on disk; they would overflow the size formula.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (length > (uint64_t{1} << 62) || size < offset || sealed_blob_size(length) != size - offset)
    return AppError::crypto();
  return BlobReader(std::move(fd), offset, header, std::move(file_key));
}

size_t blob_chunk_stored_size(const BlobReader& reader, uint64_t index) {
  const uint64_t n = reader.chunk_count();
  if (index >= n) return 0;
  return index == n - 1 ? static_cast<size_t>(reader.length_ - index * kBlobChunkBytes) + kXChaChaTagBytes
                        : kBlobSealedChunkBytes;
}

namespace {

// Chunk `index` as stored (ciphertext and tag), read into the front of `out`.
Result<std::span<uint8_t>> read_sealed_chunk(int fd, uint64_t data_offset, uint64_t count, size_t stored,
                                             uint64_t index, std::span<uint8_t> out) {
  if (index >= count) return AppError::validation("chunk out of range");
  if (out.size() < stored) return AppError::validation("chunk buffer too small");
  QV_ASSIGN(size_t got,
            read_full(fd, out.data(), stored, static_cast<int64_t>(data_offset + index * kBlobSealedChunkBytes)));
  if (got != stored) return AppError::io("chunk cut short");
  return out.first(stored);
}

}  // namespace

Result<size_t> decrypt_blob_chunk_into(const BlobReader& reader, uint64_t index, std::span<uint8_t> out) {
  const uint64_t n = reader.chunk_count();
  QV_ASSIGN(auto sealed, read_sealed_chunk(reader.fd_.get(), reader.offset_ + kBlobHeaderBytes, n,
                                           blob_chunk_stored_size(reader, index), index, out));
  const size_t plain = sealed.size() - kXChaChaTagBytes;
  QV_TRY(xchacha_open(reader.key_.span(), chunk_nonce(reader.prefix_, index), chunk_aad(reader.header_, index == n - 1),
                      sealed, out.first(plain)));
  return plain;
}

Result<std::vector<uint8_t>> decrypt_blob_chunk(BlobReader& reader, uint64_t index) {
  std::vector<uint8_t> buf(blob_chunk_stored_size(reader, index));
  QV_ASSIGN(size_t plain, decrypt_blob_chunk_into(reader, index, buf));
  buf.resize(plain);
  return buf;
}

Result<size_t> read_blob_range_into(BlobReader& reader, uint64_t offset, std::span<uint8_t> out) {
  if (out.size() < kXChaChaTagBytes) return AppError::validation("range buffer too small");
  const uint64_t length = out.size() - kXChaChaTagBytes;
  const uint64_t sum = offset + length < offset ? UINT64_MAX : offset + length;
  const uint64_t end = std::min(reader.length(), sum);
  if (offset >= end) return size_t{0};
  // A chunk that lies wholly inside the range is read and opened in its place in `out` (its tag
  // spills into the room of the next chunk, or into the 16 bytes kept past the end); only the chunks
  // cut by the range's ends go through a buffer of their own.
  std::vector<uint8_t> edge;
  for (uint64_t i = offset / kBlobChunkBytes; i <= (end - 1) / kBlobChunkBytes; ++i) {
    const uint64_t base = i * kBlobChunkBytes;
    const uint64_t chunk_end = base + blob_chunk_stored_size(reader, i) - kXChaChaTagBytes;
    const size_t at = static_cast<size_t>(std::max(offset, base) - offset);
    if (base >= offset && chunk_end <= end) {
      QV_TRY(decrypt_blob_chunk_into(reader, i, out.subspan(at)));
      continue;
    }
    edge.resize(kBlobSealedChunkBytes);
    QV_ASSIGN(size_t plain, decrypt_blob_chunk_into(reader, i, edge));
    const uint64_t from = std::max(offset, base) - base;
    const uint64_t to = std::min(end, base + plain) - base;
    std::memcpy(out.data() + at, edge.data() + from, static_cast<size_t>(to - from));
  }
  return static_cast<size_t>(end - offset);
}

Result<std::vector<uint8_t>> read_blob_range(BlobReader& reader, uint64_t offset, uint64_t length) {
  const uint64_t sum = offset + length < offset ? UINT64_MAX : offset + length;
  const uint64_t end = std::min(reader.length(), sum);
  std::vector<uint8_t> out;
  if (offset >= end) return out;
  out.resize(static_cast<size_t>(end - offset) + kXChaChaTagBytes);
  QV_ASSIGN(size_t got, read_blob_range_into(reader, offset, out));
  out.resize(got);
  return out;
}

size_t blob_chunks_stored_size(const BlobReader& reader, uint64_t first, uint64_t last) {
  return static_cast<size_t>((last - first) * kBlobSealedChunkBytes) + blob_chunk_stored_size(reader, last);
}

Result<std::span<uint8_t>> read_checked_blob_chunks(const BlobReader& reader, uint64_t first, uint64_t last,
                                                    std::span<uint8_t> room) {
  const uint64_t n = reader.chunk_count();
  if (first > last || last >= n) return AppError::validation("chunk out of range");
  const size_t stored = blob_chunks_stored_size(reader, first, last);
  if (room.size() < stored) return AppError::validation("chunk buffer too small");
  // Pieces of four chunks, each read into its own place and checked while still in the cache, on
  // the pool. The tags alone are checked: a chunk whose tag verifies is one that opens.
  auto piece = [&](uint64_t p) -> Status {
    const uint64_t a = first + p * kChunksPerPiece, b = std::min(last, a + kChunksPerPiece - 1);
    uint8_t* at = room.data() + (a - first) * kBlobSealedChunkBytes;
    const size_t bytes = blob_chunks_stored_size(reader, a, b);
    QV_ASSIGN(size_t got,
              read_full(reader.fd_.get(), at, bytes,
                        static_cast<int64_t>(reader.offset_ + kBlobHeaderBytes + a * kBlobSealedChunkBytes)));
    if (got != bytes) return AppError::io("chunk cut short");
    for (uint64_t i = a; i <= b; ++i)
      QV_TRY(xchacha_verify(reader.key_.span(), chunk_nonce(reader.prefix_, i), chunk_aad(reader.header_, i == n - 1),
                            std::span<const uint8_t>(at + (i - a) * kBlobSealedChunkBytes,
                                                     blob_chunk_stored_size(reader, i))));
    return ok_status();
  };
  QV_TRY(run_independent_pieces(pieces_for(last - first + 1), piece));
  return room.first(stored);
}

Result<size_t> open_checked_blob_chunk(const BlobReader& reader, uint64_t index, std::span<const uint8_t> sealed,
                                       std::span<uint8_t> out) {
  const uint64_t n = reader.chunk_count();
  if (index >= n) return AppError::validation("chunk out of range");
  if (sealed.size() != blob_chunk_stored_size(reader, index)) return AppError::validation("chunk of another size");
  const size_t plain = sealed.size() - kXChaChaTagBytes;
  if (out.size() < plain) return AppError::validation("chunk buffer too small");
  QV_TRY(xchacha_decrypt_checked(reader.key_.span(), chunk_nonce(reader.prefix_, index), sealed, out.first(plain)));
  return plain;
}

std::array<uint8_t, 32> blob_stream_id(const BlobReader& reader) {
  Hash32 key{};
  std::memcpy(key.data(), reader.key_.data(), key.size());
  const Hash32 id = blake3_keyed(key, reader.header_);
  secure_zero(key.data(), key.size());
  return id;
}

Status check_blob_chunks(const BlobReader& reader, uint64_t first, uint64_t last) {
  if (first > last) return ok_status();
  if (last >= reader.chunk_count()) return AppError::validation("chunk out of range");
  // Pieces of four chunks on the pool, each read and checked in its thread's own room.
  return run_independent_pieces(pieces_for(last - first + 1), [&](uint64_t p) -> Status {
    thread_local std::vector<uint8_t> room;
    room.resize(kPieceSealedBytes);
    const uint64_t a = first + p * kChunksPerPiece;
    QV_TRY(read_checked_blob_chunks(reader, a, std::min(last, a + kChunksPerPiece - 1), room));
    return ok_status();
  });
}

Status verify_blob_plaintext(const BlobReader& reader, std::string_view expected_blake3) {
  std::vector<uint8_t> buf(kBlobSealedChunkBytes);
  Blake3Hasher hasher;
  const uint64_t n = reader.chunk_count();
  for (uint64_t i = 0; i < n; ++i) {
    QV_ASSIGN(size_t len, decrypt_blob_chunk_into(reader, i, buf));
    hasher.update(std::span<const uint8_t>(buf.data(), len));
  }
  if (hex_encode(hasher.finalize()) != expected_blake3) return AppError::crypto();
  return ok_status();
}

Status decrypt_blob_to_file(BlobReader& reader, const std::filesystem::path& destination,
                            std::string_view expected_blake3) {
  // Always a new file: an entry already at the name (a link included) is an error, never a file
  // to write through.
  UniqueFd fd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return AppError::io_errno("create " + destination.string(), errno);
  // A partly written plaintext is never left behind, whatever the failure.
  ScopeGuard cleanup([&] { ::unlink(destination.c_str()); });
  BufferedWriter writer(fd.get(), destination, reader.length());
  Blake3Hasher hasher;
  // The chunks are opened on the pool, a bounded number of pieces at a time; hashing and writing
  // follow in order.
  const uint64_t n = reader.chunk_count();
  const size_t slots = slots_for(n);
  std::vector<uint8_t> sealed(slots * kPieceSealedBytes), plain(slots * kPiecePlainBytes);
  std::vector<size_t> sizes(slots);
  PipelineSteps steps;
  steps.work = [&](uint64_t p, size_t slot) -> Status {
    const uint64_t first = p * kChunksPerPiece, last = std::min(n, first + kChunksPerPiece) - 1;
    const size_t stored = static_cast<size_t>((last - first) * kBlobSealedChunkBytes) +
                          blob_chunk_stored_size(reader, last);
    uint8_t* in = sealed.data() + slot * kPieceSealedBytes;
    QV_ASSIGN(size_t got,
              read_full(reader.fd_.get(), in, stored,
                        static_cast<int64_t>(reader.offset_ + kBlobHeaderBytes + first * kBlobSealedChunkBytes)));
    if (got != stored) return AppError::io("chunk cut short");
    uint8_t* out = plain.data() + slot * kPiecePlainBytes;
    size_t done = 0;
    for (uint64_t i = first; i <= last; ++i) {
      const size_t len = blob_chunk_stored_size(reader, i) - kXChaChaTagBytes;
      QV_TRY(xchacha_open(reader.key_.span(), chunk_nonce(reader.prefix_, i), chunk_aad(reader.header_, i == n - 1),
                          std::span<const uint8_t>(in + (i - first) * kBlobSealedChunkBytes, len + kXChaChaTagBytes),
                          std::span<uint8_t>(out + done, len)));
      done += len;
    }
    sizes[slot] = done;
    return ok_status();
  };
  // Hashing and writing are two in-order stages, so one piece is written while the next is hashed.
  steps.consume = [&](uint64_t, size_t slot) -> Status {
    hasher.update(std::span<const uint8_t>(plain.data() + slot * kPiecePlainBytes, sizes[slot]));
    return ok_status();
  };
  steps.finish = [&](uint64_t, size_t slot) -> Status {
    return writer.write(std::span<const uint8_t>(plain.data() + slot * kPiecePlainBytes, sizes[slot]));
  };
  QV_TRY(run_ordered_pipeline(pieces_for(n), slots, steps));
  QV_TRY(writer.flush());
  if (::close(fd.release()) != 0) return AppError::io_errno("close " + destination.string(), errno);
  if (hex_encode(hasher.finalize()) != expected_blake3) return AppError::crypto();
  cleanup.dismiss();
  return ok_status();
}

Result<AttachmentBlob> open_attachment_blob(const Database* db, std::span<const uint8_t> data_key,
                                            const std::filesystem::path& vault_dir, std::string_view attachment_id) {
  if (db == nullptr || !db->is_open()) return AppError::locked();
  QV_ASSIGN(Statement st, db->prepare("SELECT blob, wrapped_key, mime, size, blake3, filename FROM attachment "
                                      "WHERE id = ?1 AND deleted_at IS NULL"));
  st.bind(1, attachment_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("attachment");
  AttachmentBlob out;
  QV_ASSIGN(std::string blob, st.required_text(0));
  out.path = blob_path(vault_dir, blob);
  QV_ASSIGN(std::string wrapped, st.required_text(1));
  QV_ASSIGN(out.mime, st.required_text(2));
  QV_ASSIGN(int64_t size, st.required_int(3));
  out.size = static_cast<uint64_t>(size);
  QV_ASSIGN(out.blake3, st.required_text(4));
  QV_ASSIGN(out.filename, st.required_text(5));
  QV_ASSIGN(out.file_key, unwrap_file_key(wrapped, data_key));
  return out;
}

}  // namespace quorvel
