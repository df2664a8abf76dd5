// File helpers: owner-only creation, atomic replacement of small files, whole-file reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace quorvel {

namespace fs = std::filesystem;

// The sibling used while a file is replaced: the extension replaced by "tmp", or ".tmp" appended
// when the name has none (keys.json -> keys.tmp, last_active -> last_active.tmp).
fs::path temp_sibling(const fs::path& target, std::string_view ext = "tmp");

// The longest file name, in bytes, that the file systems in use take.
inline constexpr size_t kMaxNameBytes = 255;

// A new hidden name beside `target` for a file written into a folder the user picked:
// ".<name>.<16 random hex digits>.part", the name cut at a character boundary so that the whole
// stays within kMaxNameBytes (every name the file system takes has one). `crypto` when no random
// tag can be drawn. The data folder's own files use `temp_sibling`, whose fixed names the start-up
// clean-up removes.
Result<fs::path> new_hidden_sibling(const fs::path& target);

// Writes `bytes` to the temporary sibling, flushes it to the device, closes it and renames it over
// `target`. The sibling is always a new file made by this call (see `create_new_file`), so a link
// or file planted at its name is never written through. On failure the target is unchanged and
// the sibling stays.
Status write_file_atomic(const fs::path& target, std::string_view bytes);

// Writes `bytes` to a `new_hidden_sibling` of `target` (created with `mode` under the umask and
// exclusively, so no other file is touched), flushes and closes it and gives its path; on failure
// the sibling is removed. For files written into folders the user picked.
Result<fs::path> write_new_sibling(const fs::path& target, std::string_view bytes, mode_t mode = 0600);
// Renames `from` over `to` and flushes the folder's entries; `io`.
Status rename_into_place(const fs::path& from, const fs::path& to);
// The same, but an entry already at `to` is an `io` error and stays as it was.
Status rename_no_replace(const fs::path& from, const fs::path& to);
// Moves the new file `from` to `to` so that the move can be undone, and gives where the file it
// replaced is kept (none when `to` was free). An entry at `to` is replaced only when `replace`
// (otherwise `io`, and it stays); it then takes `from`'s name in one atomic swap, or where the
// file system cannot swap names, a new hidden sibling's. A folder at `to` is never replaced. On
// failure both stay as they were. `io`.
Result<std::optional<fs::path>> move_into_place_keeping(const fs::path& from, const fs::path& to, bool replace);

// Removes whatever entry is at `path` (a link itself, never what it points to) and creates a new
// owner-only (0600) file there for writing, with O_CREAT|O_EXCL|O_NOFOLLOW: an entry that appears
// in between is an error, not a file to write through. Answers the open descriptor.
Result<UniqueFd> create_new_file(const fs::path& path);

// Opens a regular file for reading without blocking on a FIFO or device; anything else (a folder,
// a FIFO, /dev/zero) is an `io` error. Answers the open descriptor.
Result<UniqueFd> open_regular_file(const fs::path& path);

// Writes all of `bytes` to the open descriptor of `path`, again after an interruption or a short
// write; `io` "write <path>" with the system's text.
Status write_all(int fd, std::string_view bytes, const fs::path& path);
// The same at `offset` of the file, leaving its position alone; from any thread.
Status write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset, const fs::path& path);
// The same over the connected socket at `path`: a peer that has gone is an `io` error, not a signal.
Status send_all(int fd, std::string_view bytes, const fs::path& path);

// Sets aside `bytes` of the device for the new file open at `fd` before it is written, its size
// unchanged: the file system can then place it in long runs instead of block by block as it grows.
// A hint only, skipped on memory-backed file systems (where setting aside writes zeros first) and
// where the file system cannot.
void set_aside_space(int fd, uint64_t bytes);

// Creates a folder and its missing parents; the folders it creates are owner-only (0700).
Status create_private_dir(const fs::path& dir);
// The same with the folders it creates given `mode` before the process's file-creation mask.
Status create_dir_tree(const fs::path& dir, unsigned mode);

// The whole of a regular file of at most `max_bytes` bytes; a larger file, or one that is not a
// regular file, is an `io` error.
Result<std::string> read_file_text(const fs::path& path, size_t max_bytes);

// Size caps of the small files the program reads whole.
inline constexpr size_t kSmallFileLimit = 1u << 20;  // config.json, device.json, journals
inline constexpr size_t kTinyFileLimit = 4096;       // last_active, machine-id
// Flushes a file's data and metadata to the storage device.
Status fsync_path(const fs::path& path);
// Flushes a folder's entries (after a rename into it).
Status fsync_dir(const fs::path& dir);

// Whether something exists at `p`, links followed; what cannot be examined counts as missing.
bool path_exists(const fs::path& p);

// What tells the file at a path from another one put there and shows a change to it: device,
// inode, size, modification and status-change times.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of what is at `p`, links followed; none when it cannot be examined.
std::optional<FileStamp> file_stamp(const fs::path& p);

// Removes `path` and everything below it; failures are ignored (work folders and leftovers).
void remove_tree_quietly(const fs::path& path);

}  // namespace quorvel
