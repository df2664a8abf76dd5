// The page codec of the encrypted database file format, as an SQLite VFS layer.
#pragma once

namespace quorvel {

// Registers the encrypting VFS as SQLite's default, once per process. Safe to call from any thread.
void ensure_db_codec_registered();

}  // namespace quorvel
