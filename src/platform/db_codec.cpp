#include "platform/db_codec.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/openssl_handles.h"
#include "platform/unique_fd.h"

namespace quorvel {
namespace {

constexpr int kPage = kDbPageSize;
constexpr int kReserve = kDbReservedBytes;
constexpr int kSalt = 16;
constexpr int kIv = 16;
constexpr int kMac = 64;
constexpr int kKey = 32;
constexpr int kUsable = kPage - kReserve;          // bytes encrypted per page (page 1: from kSalt on)
constexpr char kMagic[kSalt] = "SQLite format 3";  // with its NUL: the 16 bytes SQLite expects

static_assert(kIv + kMac == kReserve);

// Stops at the first 64-byte block that is not zero: a stored page shows it in its first bytes.
bool all_zero(const uint8_t* p, size_t n) {
  for (size_t at = 0; at < n; at += 64) {
    const size_t end = std::min(n, at + 64);
    uint8_t acc = 0;
    for (size_t i = at; i < end; ++i) acc |= p[i];
    if (acc != 0) return false;
  }
  return true;
}

uint32_t get_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The synthetic start of page 1 shown before a file can be decrypted: it tells SQLite the page
// size and the reserved bytes, so that a new database gets them and an encrypted one is read with
// them. Bytes 16..23 as SQLite writes them for a 4096-byte page with 80 reserved bytes.
void fill_header(uint8_t* out, int64_t off, int amount) {
  uint8_t h[24] = {};
  std::memcpy(h, kMagic, kSalt);
  h[16] = kPage >> 8;
  h[17] = kPage & 0xff;
  h[18] = 1;
  h[19] = 1;
  h[20] = kReserve;
  h[21] = 64;
  h[22] = 32;
  h[23] = 32;
  std::memset(out, 0, static_cast<size_t>(amount));
  for (int i = 0; i < amount; ++i) {
    int64_t at = off + i;
    if (at < 24) out[i] = h[at];
  }
}

// Bumped in a child process after fork(), so that a pool of IVs drawn before the fork is not
// handed out in both processes.
std::atomic<unsigned> g_fork_generation{0};

// The keyed state of one database file: its encryption and HMAC contexts, a page buffer, the
// last page 1 seen (raw and decrypted) and a pool of IVs. Used by one connection (one thread at a
// time), like the file itself.
class PageCipher {
 public:
  bool keyed() const { return keyed_; }

  // Keys with the raw 32-byte key. `salt` is the file's (nullptr: a new random salt).
  bool set_key(const uint8_t* key, const uint8_t* salt) {
    if (!enc_) {
      enc_.reset(EVP_CIPHER_CTX_new());
      dec_.reset(EVP_CIPHER_CTX_new());
      const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
      if (mac) mac_.reset(EVP_MAC_CTX_new(mac.get()));
      memory_.reset(new (std::nothrow) uint8_t[kMemory]);
      if (!enc_ || !dec_ || !mac_ || !memory_) return false;
    }
    if (EVP_EncryptInit_ex(enc_.get(), EVP_aes_256_cbc(), nullptr, key, nullptr) != 1) return false;
    if (EVP_DecryptInit_ex(dec_.get(), EVP_aes_256_cbc(), nullptr, key, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(enc_.get(), 0);
    EVP_CIPHER_CTX_set_padding(dec_.get(), 0);
    std::memcpy(key_, key, kKey);
    uint8_t fresh[kSalt];
    if (!salt) {
      if (RAND_bytes(fresh, kSalt) != 1) return false;
      salt = fresh;
    }
    if (!set_salt(salt)) return false;
    keyed_ = true;
    return true;
  }

  ~PageCipher() {
    OPENSSL_cleanse(key_, sizeof key_);
    if (memory_) OPENSSL_cleanse(memory_.get(), kMemory);
  }

  const uint8_t* salt() const { return salt_; }

  // Derives the HMAC key for `salt`: PBKDF2-HMAC-SHA512(key, salt ^ 0x3a, 2 iterations, 32 bytes).
  bool set_salt(const uint8_t* salt) {
    page1_known_ = false;
    std::memcpy(salt_, salt, kSalt);
    uint8_t mac_salt[kSalt];
    for (int i = 0; i < kSalt; ++i) mac_salt[i] = salt[i] ^ 0x3a;
    uint8_t mac_key[kKey];
    bool ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key_), kKey, mac_salt, kSalt, 2, EVP_sha512(), kKey,
                                mac_key) == 1;
    if (ok) {
      char digest[] = "SHA512";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      ok = EVP_MAC_init(mac_.get(), mac_key, kKey, params) == 1;
    }
    OPENSSL_cleanse(mac_key, sizeof mac_key);
    return ok;
  }

  // Encrypts the plaintext page `in` into the cipher's own buffer and answers it (nullptr: failure).
  const uint8_t* encrypt(uint32_t pgno, const uint8_t* in) {
    uint8_t* out = buffer();
    int start = pgno == 1 ? kSalt : 0;
    uint8_t* iv = out + kUsable;
    if (!next_iv(iv)) return nullptr;
    int n = 0;
    if (EVP_EncryptInit_ex(enc_.get(), nullptr, nullptr, nullptr, iv) != 1 ||
        EVP_EncryptUpdate(enc_.get(), out + start, &n, in + start, kUsable - start) != 1 || n != kUsable - start) {
      return nullptr;
    }
    if (!mac(pgno, out, start, out + kUsable + kIv)) return nullptr;
    if (pgno == 1) std::memcpy(out, salt_, kSalt);
    return out;
  }

  // Authenticates and decrypts the page in place. false: the page does not authenticate.
  // A page of zeros (never written) stays zeros.
  bool decrypt(uint32_t pgno, uint8_t* page) {
    if (all_zero(page, kPage)) return true;
    int start = pgno == 1 ? kSalt : 0;
    uint8_t expect[kMac];
    if (!mac(pgno, page, start, expect) || CRYPTO_memcmp(expect, page + kUsable + kIv, kMac) != 0) return false;
    int n = 0;
    if (EVP_DecryptInit_ex(dec_.get(), nullptr, nullptr, nullptr, page + kUsable) != 1 ||
        EVP_DecryptUpdate(dec_.get(), page + start, &n, page + start, kUsable - start) != 1 || n != kUsable - start) {
      return false;
    }
    if (pgno == 1) std::memcpy(page, kMagic, kSalt);
    return true;
  }

  // Page 1 as stored in the file (`raw`), decrypted in place. SQLite reads the change counter in
  // page 1 as every read transaction starts: while the stored page is byte for byte the one last
  // decrypted or written, its plaintext is known and the page is not authenticated and decrypted
  // again. false: the page does not authenticate.
  bool decrypt_page1(uint8_t* raw) {
    if (page1_known_ && std::memcmp(raw, page1_raw(), kPage) == 0) {
      std::memcpy(raw, page1_plain(), kPage);
      return true;
    }
    page1_known_ = false;
    std::memcpy(page1_raw(), raw, kPage);
    if (!decrypt(1, raw)) return false;
    remember_page1(raw);
    return true;
  }

  // After page 1 was encrypted from `plain` into buffer(): the file is to hold that page.
  void wrote_page1(const uint8_t* plain) {
    std::memcpy(page1_raw(), buffer(), kPage);
    remember_page1(plain);
    std::memcpy(page1_plain(), kMagic, kSalt);  // as decrypt() answers it
  }

  uint8_t* buffer() { return memory_.get(); }

  // Whether the stored page `raw` (pgno > 1), keyed like this cipher, decrypts to the plaintext
  // `in`. Its tag is not checked here: the caller's copy is checked whole after it is written.
  bool holds(const uint8_t* raw, const uint8_t* in) {
    int n = 0;
    return EVP_DecryptInit_ex(dec_.get(), nullptr, nullptr, nullptr, raw + kUsable) == 1 &&
           EVP_DecryptUpdate(dec_.get(), scratch(), &n, raw, kUsable) == 1 && n == kUsable &&
           std::memcmp(scratch(), in, kUsable) == 0;
  }

  bool same_key(const PageCipher& o) const { return keyed_ && o.keyed_ && CRYPTO_memcmp(key_, o.key_, kKey) == 0; }
  // Keyed alike: the same key and salt, so that the one's stored pages are valid pages of the other.
  bool same_keying(const PageCipher& o) const { return same_key(o) && std::memcmp(salt_, o.salt_, kSalt) == 0; }

 private:
  static constexpr int kIvPool = 256;  // IVs drawn from the generator at a time
  // One allocation: the page buffer, page 1 raw and decrypted, a scratch page, the IV pool.
  static constexpr size_t kMemory = 4 * kPage + kIvPool * kIv;

  uint8_t* page1_raw() { return memory_.get() + kPage; }
  uint8_t* page1_plain() { return memory_.get() + 2 * kPage; }
  uint8_t* scratch() { return memory_.get() + 3 * kPage; }
  uint8_t* iv_pool() { return memory_.get() + 4 * kPage; }

  void remember_page1(const uint8_t* plain) {
    std::memcpy(page1_plain(), plain, kPage);
    page1_known_ = true;
  }

  // A fresh random IV. OpenSSL's generator (a CTR-DRBG seeded from the OS) is asked for a pool of
  // them at a time, which spares a call of it per page written.
  bool next_iv(uint8_t* iv) {
    unsigned generation = g_fork_generation.load(std::memory_order_relaxed);
    if (ivs_left_ == 0 || pool_generation_ != generation) {
      if (RAND_bytes(iv_pool(), kIvPool * kIv) != 1) {
        ivs_left_ = 0;
        return false;
      }
      ivs_left_ = kIvPool;
      pool_generation_ = generation;
    }
    --ivs_left_;
    uint8_t* next = iv_pool() + ivs_left_ * kIv;
    std::memcpy(iv, next, kIv);
    OPENSSL_cleanse(next, kIv);
    return true;
  }

  // HMAC-SHA512 over the ciphertext from `start`, the IV after it, and the page number (LE).
  bool mac(uint32_t pgno, const uint8_t* page, int start, uint8_t* out) {
    uint8_t le[4] = {static_cast<uint8_t>(pgno), static_cast<uint8_t>(pgno >> 8), static_cast<uint8_t>(pgno >> 16),
                     static_cast<uint8_t>(pgno >> 24)};
    size_t len = 0;
    return EVP_MAC_init(mac_.get(), nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(mac_.get(), page + start, static_cast<size_t>(kUsable + kIv - start)) == 1 &&
           EVP_MAC_update(mac_.get(), le, 4) == 1 && EVP_MAC_final(mac_.get(), out, &len, kMac) == 1 && len == kMac;
  }

  bool keyed_ = false;
  bool page1_known_ = false;
  int ivs_left_ = 0;
  unsigned pool_generation_ = 0;
  uint8_t key_[kKey] = {};
  uint8_t salt_[kSalt] = {};
  CipherCtx enc_, dec_;
  MacCtx mac_;
  std::unique_ptr<uint8_t[]> memory_;
};

// AES-256-CTR keyed by the file's offset, with a key that lives only as long as the file: for
// temporary files, which may be read and written at any offset and size and die with the process.
class TempCipher {
 public:
  bool init() {
    ctx_.reset(EVP_CIPHER_CTX_new());
    return ctx_ && RAND_bytes(key_, sizeof key_) == 1 && RAND_bytes(nonce_, sizeof nonce_) == 1;
  }
  ~TempCipher() { OPENSSL_cleanse(key_, sizeof key_); }

  // XORs the key stream at `off` into `in`, writing `out` (may be `in`).
  bool apply(int64_t off, const uint8_t* in, uint8_t* out, size_t n) {
    uint8_t iv[16];
    std::memcpy(iv, nonce_, 8);
    uint64_t block = static_cast<uint64_t>(off) / 16;
    for (int i = 0; i < 8; ++i) iv[8 + i] = static_cast<uint8_t>(block >> (56 - 8 * i));
    if (EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_ctr(), nullptr, key_, iv) != 1) return false;
    int skip = static_cast<int>(off % 16), len = 0;
    uint8_t pad[16] = {};
    if (skip && EVP_EncryptUpdate(ctx_.get(), pad, &len, pad, skip) != 1) return false;
    return EVP_EncryptUpdate(ctx_.get(), out, &len, in, static_cast<int>(n)) == 1;
  }

  std::vector<uint8_t>& scratch() { return scratch_; }

 private:
  CipherCtx ctx_;
  uint8_t key_[32] = {};
  uint8_t nonce_[8] = {};
  std::vector<uint8_t> scratch_;
};

// ---- the VFS ----

enum class Kind { main_db, journal, temp, plain };

struct CodecFile {
  sqlite3_file base;   // pMethods: ours
  sqlite3_file* real;  // the file of the VFS below, allocated right after this record
  Kind kind;
  PageCipher* cipher;  // main_db: owned; journal: that of its database (may be nullptr)
  TempCipher* temp;    // temp: owned
  const char* name;    // main_db: the name the pager opened it by (registry key)
  CodecFile* copy_of;  // main_db: the file this one is a copy in progress of (`link_copy_source`)
  int64_t pgno_off;    // journal: offset of the last page number written
  uint32_t pgno;
};

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;

// The pager opens a journal under a name whose sqlite3_filename_database() is the very pointer it
// opened the database with: that pointer finds the database's cipher.
std::mutex g_files_mutex;
std::unordered_map<const char*, PageCipher*>& open_files() {
  static std::unordered_map<const char*, PageCipher*> m;
  return m;
}

// The key for the next database file opened on this thread (`ScopedAttachKey`).
struct PendingKey {
  uint8_t key[kKey];
  bool armed = false;
  bool in_scope = false;
};
thread_local PendingKey g_attach;

CodecFile* cf(sqlite3_file* f) { return reinterpret_cast<CodecFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return cf(f)->real; }
bool keyed(const CodecFile* f) { return f->cipher && f->cipher->keyed(); }

// Reads the file's salt and keys its cipher; a file shorter than the salt gets a new one.
int key_file(CodecFile* f, const uint8_t* key) {
  sqlite3_int64 size = 0;
  int rc = f->real->pMethods->xFileSize(f->real, &size);
  if (rc != SQLITE_OK) return rc;
  uint8_t salt[kSalt];
  bool have = false;
  if (size >= kSalt) {
    rc = f->real->pMethods->xRead(f->real, salt, kSalt, 0);
    if (rc != SQLITE_OK) return rc;
    have = true;
  }
  return f->cipher->set_key(key, have ? salt : nullptr) ? SQLITE_OK : SQLITE_ERROR;
}

int parse_raw_key(const char* text, uint8_t* key) {
  // x'<64 hex digits>'
  if (!text || std::strlen(text) != 2 + 2 * kKey + 1) return SQLITE_ERROR;
  if ((text[0] != 'x' && text[0] != 'X') || text[1] != '\'' || text[2 + 2 * kKey] != '\'') return SQLITE_ERROR;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (int i = 0; i < kKey; ++i) {
    int hi = nibble(text[2 + 2 * i]), lo = nibble(text[3 + 2 * i]);
    if (hi < 0 || lo < 0) return SQLITE_ERROR;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return SQLITE_OK;
}

int pragma_error(char** args, const char* text) {
  args[0] = sqlite3_mprintf("%s", text);
  return SQLITE_ERROR;
}

// ---- I/O methods ----

int x_close(sqlite3_file* f) {
  CodecFile* c = cf(f);
  int rc = c->real->pMethods ? c->real->pMethods->xClose(c->real) : SQLITE_OK;
  if (c->kind == Kind::main_db) {
    if (c->name) {
      std::lock_guard<std::mutex> lock(g_files_mutex);
      auto it = open_files().find(c->name);
      if (it != open_files().end() && it->second == c->cipher) open_files().erase(it);
    }
    delete c->cipher;
  }
  delete c->temp;
  c->cipher = nullptr;
  c->temp = nullptr;
  return rc;
}

int read_main(CodecFile* c, uint8_t* out, int amount, int64_t off) {
  sqlite3_file* r = c->real;
  if (!keyed(c)) {
    int rc = r->pMethods->xRead(r, out, amount, off);
    // The start of the header, read as the file opens: a file that is not plain SQLite is shown
    // with the layout of the encrypted format, and so is an empty one (the layout of a new file).
    if (off < 24 && (rc == SQLITE_OK || rc == SQLITE_IOERR_SHORT_READ) && amount >= kSalt && off == 0 &&
        std::memcmp(out, kMagic, kSalt) != 0) {
      fill_header(out, off, amount);
      return SQLITE_OK;
    }
    return rc;
  }
  PageCipher& pc = *c->cipher;
  int64_t page_off = off - off % kPage;
  uint32_t pgno = static_cast<uint32_t>(page_off / kPage) + 1;
  if (off % kPage + amount > kPage) return SQLITE_IOERR_READ;
  bool whole = amount == kPage && off == page_off;
  uint8_t* page = whole ? out : pc.buffer();
  int rc = r->pMethods->xRead(r, page, kPage, page_off);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
  if (rc == SQLITE_IOERR_SHORT_READ && all_zero(page, kPage)) {
    if (whole) return rc;
    if (pgno == 1) {
      fill_header(out, off, amount);  // a new file: the page layout it is to get
      return SQLITE_OK;
    }
    std::memset(out, 0, static_cast<size_t>(amount));
    return rc;
  }
  if (pgno == 1 && std::memcmp(page, pc.salt(), kSalt) != 0 && !pc.set_salt(page)) return SQLITE_IOERR_READ;
  bool ok = pgno == 1 ? pc.decrypt_page1(page) : pc.decrypt(pgno, page);
  if (!ok) {
    // Any other page that fails its check is damage in the file, not a failed read.
    if (pgno != 1) return SQLITE_CORRUPT;
    // Page 1 that does not authenticate (wrong key, plain or no database): SQLite sees no header
    // and answers "not a database".
    if (whole) {
      std::memset(out, 0, kSalt);
    } else {
      std::memset(out, 0, static_cast<size_t>(amount));
    }
    return SQLITE_OK;
  }
  if (!whole) std::memcpy(out, page + (off - page_off), static_cast<size_t>(amount));
  return SQLITE_OK;
}

int write_main(CodecFile* c, const uint8_t* in, int amount, int64_t off) {
  sqlite3_file* r = c->real;
  if (!keyed(c)) return r->pMethods->xWrite(r, in, amount, off);
  if (amount != kPage || off % kPage != 0) return SQLITE_IOERR_WRITE;
  uint32_t pgno = static_cast<uint32_t>(off / kPage) + 1;
  if (pgno != 1 && c->copy_of && c->cipher->same_keying(*c->copy_of->cipher)) {
    // The source's stored page, when it holds this very content, is written as it stands.
    uint8_t* raw = c->cipher->buffer();
    sqlite3_file* src = c->copy_of->real;
    if (src->pMethods->xRead(src, raw, kPage, off) == SQLITE_OK && c->cipher->holds(raw, in)) {
      return r->pMethods->xWrite(r, raw, kPage, off);
    }
  }
  const uint8_t* enc = c->cipher->encrypt(pgno, in);
  if (!enc) return SQLITE_IOERR_WRITE;
  if (pgno == 1) c->cipher->wrote_page1(in);
  return r->pMethods->xWrite(r, enc, kPage, off);
}

// A rollback-journal record is the page number (4 bytes, big-endian), the page and a checksum,
// each written and read by a call of its own. Page-sized accesses at an offset of 4 modulo 8 are
// the pages (headers sit at multiples of the sector size).
bool journal_page(int amount, int64_t off) { return amount == kPage && off % 8 == 4; }

int journal_pgno(CodecFile* c, int64_t off, uint32_t* pgno) {
  if (c->pgno_off == off - 4) {
    *pgno = c->pgno;
    return SQLITE_OK;
  }
  uint8_t b[4];
  int rc = c->real->pMethods->xRead(c->real, b, 4, off - 4);
  if (rc != SQLITE_OK) return rc;
  *pgno = get_be32(b);
  return SQLITE_OK;
}

int read_journal(CodecFile* c, uint8_t* out, int amount, int64_t off) {
  int rc = c->real->pMethods->xRead(c->real, out, amount, off);
  if (rc != SQLITE_OK || !keyed(c) || !journal_page(amount, off)) return rc;
  uint32_t pgno = 0;
  rc = journal_pgno(c, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  // A record that does not authenticate (torn by a crash) is left as it is: its checksum then
  // fails and SQLite ends the playback there, as with a torn plain record.
  (void)c->cipher->decrypt(pgno, out);
  return SQLITE_OK;
}

int write_journal(CodecFile* c, const uint8_t* in, int amount, int64_t off) {
  sqlite3_file* r = c->real;
  if (amount == 4) {
    c->pgno_off = off;
    c->pgno = get_be32(in);
  }
  if (!keyed(c) || !journal_page(amount, off)) return r->pMethods->xWrite(r, in, amount, off);
  uint32_t pgno = 0;
  int rc = journal_pgno(c, off, &pgno);
  if (rc != SQLITE_OK) return rc;
  const uint8_t* enc = c->cipher->encrypt(pgno, in);
  if (!enc) return SQLITE_IOERR_WRITE;
  return r->pMethods->xWrite(r, enc, kPage, off);
}

int x_read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 off) {
  CodecFile* c = cf(f);
  auto* out = static_cast<uint8_t*>(buf);
  switch (c->kind) {
    case Kind::main_db: return read_main(c, out, amount, off);
    case Kind::journal: return read_journal(c, out, amount, off);
    case Kind::temp: {
      int rc = c->real->pMethods->xRead(c->real, out, amount, off);
      if (rc == SQLITE_OK && !c->temp->apply(off, out, out, static_cast<size_t>(amount))) return SQLITE_IOERR_READ;
      if (rc == SQLITE_IOERR_SHORT_READ) {
        // The bytes past the end are zeros already; decrypt only those that were read.
        sqlite3_int64 size = 0;
        if (c->real->pMethods->xFileSize(c->real, &size) != SQLITE_OK) return SQLITE_IOERR_READ;
        int64_t have = size > off ? size - off : 0;
        if (have > amount) have = amount;
        if (have > 0 && !c->temp->apply(off, out, out, static_cast<size_t>(have))) return SQLITE_IOERR_READ;
      }
      return rc;
    }
    case Kind::plain: break;
  }
  return c->real->pMethods->xRead(c->real, buf, amount, off);
}

int x_write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 off) {
  CodecFile* c = cf(f);
  const auto* in = static_cast<const uint8_t*>(buf);
  switch (c->kind) {
    case Kind::main_db: return write_main(c, in, amount, off);
    case Kind::journal: return write_journal(c, in, amount, off);
    case Kind::temp: {
      auto& s = c->temp->scratch();
      if (s.size() < static_cast<size_t>(amount)) s.resize(static_cast<size_t>(amount));
      if (!c->temp->apply(off, in, s.data(), static_cast<size_t>(amount))) return SQLITE_IOERR_WRITE;
      return c->real->pMethods->xWrite(c->real, s.data(), amount, off);
    }
    case Kind::plain: break;
  }
  return c->real->pMethods->xWrite(c->real, buf, amount, off);
}

int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int x_sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int x_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int x_check_reserved_lock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }

int x_file_control(sqlite3_file* f, int op, void* arg) {
  CodecFile* c = cf(f);
  if (op == SQLITE_FCNTL_PRAGMA && c->kind == Kind::main_db) {
    char** args = static_cast<char**>(arg);
    const char* name = args[1];
    const char* value = args[2];
    if (sqlite3_stricmp(name, "key") == 0) {
      if (keyed(c)) return pragma_error(args, "the database is keyed already");
      uint8_t key[kKey];
      if (parse_raw_key(value, key) != SQLITE_OK) {
        return pragma_error(args, "the key must be a raw key x'<64 hexadecimal digits>'");
      }
      int rc = key_file(c, key);
      OPENSSL_cleanse(key, sizeof key);
      return rc == SQLITE_OK ? SQLITE_OK : pragma_error(args, "keying the database failed");
    }
    if (sqlite3_stricmp(name, "rekey") == 0 || sqlite3_stricmp(name, "hexkey") == 0 ||
        sqlite3_stricmp(name, "hexrekey") == 0) {
      return pragma_error(args, "only PRAGMA key with a raw key is supported");
    }
    if (sqlite3_stricmp(name, "journal_mode") == 0 && value && sqlite3_stricmp(value, "wal") == 0 && keyed(c)) {
      return pragma_error(args, "an encrypted database keeps its rollback journal");
    }
  }
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}

int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device_characteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int x_shm_map(sqlite3_file* f, int pg, int sz, int extend, void volatile** pp) {
  return real(f)->pMethods->xShmMap(real(f), pg, sz, extend, pp);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
// Memory-mapped pages would bypass the codec: every page is read through xRead.
int x_fetch(sqlite3_file*, sqlite3_int64, int, void** pp) {
  *pp = nullptr;
  return SQLITE_OK;
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return real(f)->pMethods->xUnfetch(real(f), off, p); }

const sqlite3_io_methods g_methods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};

constexpr size_t kRealOffset = (sizeof(CodecFile) + 15) / 16 * 16;

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CodecFile* c = cf(f);
  std::memset(c, 0, sizeof *c);
  c->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + kRealOffset);
  c->pgno_off = -1;
  // A database file or journal this layer creates is owner-only before its first byte: the file
  // is made here 0600 and then opened as the existing file it now is (the library's own default
  // would be 0644). A file that exists keeps its content; wider bits are dropped.
  if (name && (flags & SQLITE_OPEN_READWRITE) &&
      (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL))) {
    if (flags & SQLITE_OPEN_CREATE) {
      if (UniqueFd(::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))) {
        flags &= ~SQLITE_OPEN_EXCLUSIVE;  // made here, so the file is this open's alone
      } else if (flags & SQLITE_OPEN_EXCLUSIVE) {
        return SQLITE_CANTOPEN;
      }
    }
    struct stat st;
    if (::stat(name, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
      (void)::chmod(name, st.st_mode & 0700);
  }
  int rc = g_base->xOpen(g_base, name, c->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (c->real->pMethods) c->real->pMethods->xClose(c->real);
    f->pMethods = nullptr;
    return rc;
  }
  if (flags & SQLITE_OPEN_MAIN_DB) {
    c->kind = Kind::main_db;
    c->cipher = new (std::nothrow) PageCipher;
    if (!c->cipher) rc = SQLITE_NOMEM;
    if (rc == SQLITE_OK && g_attach.armed) {
      g_attach.armed = false;
      f->pMethods = &g_methods;  // key_file reads through the real file only
      rc = key_file(c, g_attach.key);
      OPENSSL_cleanse(g_attach.key, kKey);
    }
    if (rc == SQLITE_OK && name) {
      c->name = name;
      std::lock_guard<std::mutex> lock(g_files_mutex);
      open_files()[name] = c->cipher;
    }
  } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
    c->kind = Kind::journal;
    if (name) {
      std::lock_guard<std::mutex> lock(g_files_mutex);
      auto it = open_files().find(sqlite3_filename_database(name));
      if (it != open_files().end()) c->cipher = it->second;
    }
  } else if (flags &
             (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB)) {
    c->kind = Kind::temp;
    c->temp = new (std::nothrow) TempCipher;
    if (!c->temp || !c->temp->init()) rc = SQLITE_NOMEM;
  } else {
    c->kind = Kind::plain;  // super-journals (file names only), WAL files of plain databases
  }
  f->pMethods = &g_methods;
  if (rc != SQLITE_OK) {
    x_close(f);
    f->pMethods = nullptr;
  }
  return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int x_current_time(sqlite3_vfs*, double* t) { return g_base->xCurrentTime(g_base, t); }
int x_get_last_error(sqlite3_vfs*, int n, char* out) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, out) : 0;
}
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* t) { return g_base->xCurrentTimeInt64(g_base, t); }

CodecFile* main_file(sqlite3* db) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f) return nullptr;
  if (f->pMethods != &g_methods || cf(f)->kind != Kind::main_db) return nullptr;
  return cf(f);
}

}  // namespace

bool link_copy_source(sqlite3* dest, sqlite3* source) {
  CodecFile* d = main_file(dest);
  CodecFile* s = main_file(source);
  if (!d || !s || d == s || !keyed(d) || !keyed(s) || !d->cipher->same_key(*s->cipher)) return false;
  sqlite3_int64 size = -1;
  if (d->real->pMethods->xFileSize(d->real, &size) != SQLITE_OK || size != 0) return false;
  if (!d->cipher->set_salt(s->cipher->salt())) return false;
  d->copy_of = s;
  return true;
}

void unlink_copy_source(sqlite3* dest) {
  if (CodecFile* d = main_file(dest)) d->copy_of = nullptr;
}

void ensure_db_codec_registered() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1, std::memory_order_relaxed); });
    sqlite3_initialize();
    g_base = sqlite3_vfs_find("unix");
    if (!g_base) g_base = sqlite3_vfs_find(nullptr);
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(kRealOffset) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = "quorvel";
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full_pathname;
    g_vfs.xDlOpen = x_dl_open;
    g_vfs.xDlError = x_dl_error;
    g_vfs.xDlSym = x_dl_sym;
    g_vfs.xDlClose = x_dl_close;
    g_vfs.xRandomness = x_randomness;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_current_time;
    g_vfs.xGetLastError = x_get_last_error;
    g_vfs.xCurrentTimeInt64 = x_current_time_int64;
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

ScopedAttachKey::ScopedAttachKey(std::span<const uint8_t> key) {
  g_attach.in_scope = true;
  g_attach.armed = key.size() == kKey;
  if (g_attach.armed) std::memcpy(g_attach.key, key.data(), kKey);
}

ScopedAttachKey::~ScopedAttachKey() {
  OPENSSL_cleanse(g_attach.key, kKey);
  g_attach.armed = false;
  g_attach.in_scope = false;
}

bool attach_key_in_scope() { return g_attach.in_scope; }

}  // namespace quorvel
