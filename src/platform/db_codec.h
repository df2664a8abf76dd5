// The page codec of the encrypted database file format, as an SQLite VFS layer.
//
// Files keep the SQLCipher 4 layout with its default settings: 4096-byte pages with 80 reserved
// bytes (16-byte IV, 64-byte HMAC-SHA512), AES-256-CBC with the raw 32-byte key, the 16-byte salt
// in place of the first 16 bytes of page 1. A database file is keyed by "PRAGMA key = \"x'<hex>'\""
// (reaching the VFS as a file-control pragma) or, for ATTACH, by `ScopedAttachKey`. Pages of the
// rollback journal are encrypted like database pages; temporary files are encrypted with a
// throw-away key. A database file never keyed is read and written as plain SQLite.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>

namespace quorvel {

inline constexpr int kDbPageSize = 4096;
inline constexpr int kDbReservedBytes = 80;

// The page cache of the application's connections, as PRAGMA cache_size takes it (negative: KiB).
// 64 MiB holds the working set of a typical store decrypted in memory; SQLite takes the memory as
// pages are used, not up front.
inline constexpr int kDbCacheSize = -65536;

// Registers the encrypting VFS as SQLite's default, once per process. Safe to call from any thread.
void ensure_db_codec_registered();

// Makes the main database of `dest`, a new empty file, the copy in progress of that of `source`,
// both keyed with the same key: `dest` takes the source's salt, and a page it writes whose content
// the source's file holds at the same page number is written as the source stores it (its IV and
// tag, as a copy of the file would be), which spares encrypting it and computing its tag. Other
// pages are encrypted as always. false, and nothing changed: the keys differ, either is not a keyed
// database of this codec, or `dest` has content. Both connections are used by one thread at a
// time; `unlink_copy_source` before `source` closes.
bool link_copy_source(sqlite3* dest, sqlite3* source);
void unlink_copy_source(sqlite3* dest);

// While alive, the next database file opened on this thread (the file of an ATTACH) is keyed with
// `key` (32 bytes) as it opens. The key is copied and wiped when used or when the scope ends.
class ScopedAttachKey {
 public:
  explicit ScopedAttachKey(std::span<const uint8_t> key);
  ScopedAttachKey(const ScopedAttachKey&) = delete;
  ScopedAttachKey& operator=(const ScopedAttachKey&) = delete;
  ~ScopedAttachKey();
};

// True while a `ScopedAttachKey` is alive on this thread.
bool attach_key_in_scope();

}  // namespace quorvel
