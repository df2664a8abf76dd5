/*
 * Creates, writes, moves and reads files through POSIX calls, whose errors carry the step and the
 * path. Replacing a file runs in stages: a sibling receives the bytes, is flushed and closed, then
 * a rename puts it at the target and the folder is flushed. The sibling sits in the target's own
 * folder because a rename cannot cross file systems. Whole-file reads go through a descriptor
 * already checked to be a regular file. Nothing is remembered between calls.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform/random.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace quorvel {

namespace {

// Writes all of `bytes`, flushes them to the device and closes the descriptor.
Status write_sync_close(UniqueFd& fd, const fs::path& path, std::string_view bytes) {
  QV_TRY(write_all(fd.get(), bytes, path));
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return AppError::io_errno("sync " + path.string(), errno);
  }
  // The result of close is checked too, since some file systems report a failed write only here.
  // The descriptor is released first so that it is not closed twice.
  if (::close(fd.release()) != 0) return AppError::io_errno("close " + path.string(), errno);
  return ok_status();
}

// A bare name such as "keys.json" has an empty parent path, which cannot be opened for the flush,
// so "." stands for it.
fs::path folder_of(const fs::path& p) { return p.has_parent_path() ? p.parent_path() : fs::path("."); }

}  // namespace

namespace {

// Repeats `write_once(done)` (bytes written by one call from `done` on, or -1) until all `size`
// bytes are written, again after an interruption.
template <typename WriteOnce>
Status write_repeating(size_t size, const fs::path& path, WriteOnce write_once) {
  // A call may write less than asked: of 10 bytes, a first call taking 4 leaves done at 4 and the
  // next asks for the remaining 6. An empty input makes no call and succeeds.
  size_t done = 0;
  while (done < size) {
    ssize_t n = write_once(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno("write " + path.string(), errno);
    }
    // Without this stop, a call that keeps writing nothing would loop forever.
    if (n == 0) return AppError::io("write " + path.string() + ": nothing written");
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace

Status write_all(int fd, std::string_view bytes, const fs::path& path) {
  return write_repeating(bytes.size(), path,
                         [&](size_t done) { return ::write(fd, bytes.data() + done, bytes.size() - done); });
}

Status write_all_at(int fd, std::span<const uint8_t> bytes, uint64_t offset, const fs::path& path) {
  return write_repeating(bytes.size(), path, [&](size_t done) {
    return ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
  });
}

Result<fs::path> new_hidden_sibling(const fs::path& target) {
  QV_ASSIGN(uint64_t random, random_u64());
  const std::string tag = fmt::format("{:016x}", random);
  // "." + name + "." + tag + ".part" within the longest name a file system takes.
  const size_t room = kMaxNameBytes - (tag.size() + 7);
  // The tag takes 16 bytes and the fixed characters 7, so the name may keep 255 - 23 = 232 bytes.
  return target.parent_path() / fmt::format(".{}.{}.part", utf8_prefix(target.filename().string(), room), tag);
}

Status send_all(int fd, std::string_view bytes, const fs::path& path) {
  return write_repeating(bytes.size(), path, [&](size_t done) {
    return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
  });
}

fs::path temp_sibling(const fs::path& target, std::string_view ext) {
  std::string name = target.filename().string();
  // The last dot decides: "a.tar.gz" gives "a.tar.tmp". A leading dot belongs to the name, so
  // ".profile" gives ".profile.tmp". Names that differ only in their extension share one sibling,
  // so their replacements must not overlap.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    name += ".";
  } else {
    name.resize(dot + 1);
  }
  name += ext;
  return target.parent_path() / name;
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
  fs::path tmp = temp_sibling(target);
  QV_ASSIGN(UniqueFd fd, create_new_file(tmp));
  // The bytes must reach the device before the rename; otherwise a crash could leave the target's
  // name on incomplete content.
  QV_TRY(write_sync_close(fd, tmp, bytes));
  return rename_into_place(tmp, target);
}

Result<fs::path> write_new_sibling(const fs::path& target, std::string_view bytes, mode_t mode) {
  QV_ASSIGN(fs::path tmp, new_hidden_sibling(target));
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // Returns without an unlink: when O_EXCL refuses, the entry at that name belongs to someone
  // else.
  if (fd.get() < 0) return AppError::io_errno("create " + tmp.string(), errno);
  Status written = write_sync_close(fd, tmp, bytes);
  if (!written) {
    ::unlink(tmp.c_str());
    return std::move(written).error();
  }
  return tmp;
}

Status rename_into_place(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return AppError::io_errno("rename " + from.string(), errno);
  // Make the rename itself durable. The new content is already in place, so a folder that cannot
  // be synced is not reported as a failed write.
  (void)fsync_dir(folder_of(to));
  return ok_status();
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // An occupied `to` gives EEXIST and leaves here as an error; only a missing flag or system
    // call goes on to the link.
    if (errno != EINVAL && errno != ENOSYS) return AppError::io_errno("rename " + from.string(), errno);
    // A file system without the flag: a hard link fails just the same when `to` exists.
    if (::link(from.c_str(), to.c_str()) != 0) return AppError::io_errno("rename " + from.string(), errno);
    ::unlink(from.c_str());
  }
  (void)fsync_dir(folder_of(to));
  return ok_status();
}

Result<std::optional<fs::path>> move_into_place_keeping(const fs::path& from, const fs::path& to, bool replace) {
  if (replace) {
    struct stat st {};
    // The swap below would exchange a file with a folder without complaint, so folders are refused
    // beforehand. lstat looks at the entry itself, so a link to a folder is replaced as a link.
    if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return AppError::io_errno("rename " + from.string(), EISDIR);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      (void)fsync_dir(folder_of(to));
      // After the swap the old file is found under `from`, so that path is the one to move back or
      // delete.
      return std::optional<fs::path>(from);
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system that cannot swap names: the old file moves aside first.
      QV_ASSIGN(fs::path aside, new_hidden_sibling(to));
      if (::rename(to.c_str(), aside.c_str()) == 0) {
        // `to` is free for a moment here. An entry that appears in it makes this move fail instead
        // of being overwritten, and the old file is then renamed back.
        Status moved = rename_no_replace(from, to);
        if (!moved) {
          (void)::rename(aside.c_str(), to.c_str());
          return std::move(moved).error();
        }
        return std::optional<fs::path>(aside);
      }
      if (errno != ENOENT) return AppError::io_errno("rename " + to.string(), errno);
    } else if (errno != ENOENT) {
      return AppError::io_errno("rename " + from.string(), errno);
    }
    // Nothing at `to`.
  }
  // Reached without `replace`, or after ENOENT. The swap also gives ENOENT when `from` is missing,
  // and then this move fails and reports it.
  QV_TRY(rename_no_replace(from, to));
  return std::optional<fs::path>();
}

Result<UniqueFd> create_new_file(const fs::path& path) {
  // A missing entry is the usual case and no error; a folder at `path` makes unlink fail and ends
  // the call.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io_errno("remove " + path.string(), errno);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return AppError::io_errno("create " + path.string(), errno);
  // The creation mask may have cleared bits; 0600 exactly is wanted either way.
  if (::fchmod(fd.get(), 0600) != 0) return AppError::io_errno("chmod " + path.string(), errno);
  return fd;
}

Result<UniqueFd> open_regular_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO. The type is then read from the
  // descriptor, not the path, so the file checked is the file later read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return AppError::io_errno("open " + path.string(), errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return AppError::io_errno("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return AppError::io("open " + path.string() + ": not a regular file");
  // The flag was needed only for opening; it is cleared so that callers get an ordinary blocking
  // descriptor.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return AppError::io_errno("open " + path.string(), errno);
  return fd;
}

void set_aside_space(int fd, uint64_t bytes) {
#ifdef __linux__
  struct statfs sf {};
  // fallocate refuses a length of zero, and an unknown file system type is left alone.
  if (bytes == 0 || ::fstatfs(fd, &sf) != 0) return;
  if (sf.f_type == TMPFS_MAGIC || sf.f_type == RAMFS_MAGIC) return;
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
  (void)fd;
  (void)bytes;
#endif
}

Status create_private_dir(const fs::path& dir) { return create_dir_tree(dir, 0700); }

Status create_dir_tree(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return ok_status();
  // Parents come first: for "a/b/c" with only "a" present, the calls go down to "a", then make "b"
  // and "c". The comparison ends the recursion at "/", which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) QV_TRY(create_dir_tree(dir.parent_path(), mode));
  // EEXIST is accepted because another process may make the folder meanwhile, and because "a/b/"
  // has the parent "a/b", which the inner call has just made.
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return AppError::io_errno("create " + dir.string(), errno);
  return ok_status();
}

Result<std::string> read_file_text(const fs::path& path, size_t max_bytes) {
  QV_ASSIGN(UniqueFd fd, open_regular_file(path));
  std::string out;
  char buf[65536];
  for (;;) {
    // One byte past the cap tells a file of exactly `max_bytes` from a larger one.
    size_t want = std::min(sizeof buf, max_bytes + 1 - out.size());
    // With a cap of 4096 and 4096 bytes held, `want` is 1: reading nothing ends the file within
    // the cap, reading one byte exceeds it. `want` does not reach 0 this way, so a result of 0
    // means the end of the file.
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io_errno("read " + path.string(), errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes)
      return AppError::io(fmt::format("read {}: larger than {} bytes", path.string(), max_bytes));
  }
  return out;
}

Status fsync_path(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return AppError::io_errno("open " + path.string(), errno);
  if (::fsync(fd.get()) != 0) return AppError::io_errno("sync " + path.string(), errno);
  return ok_status();
}

Status fsync_dir(const fs::path& dir) {
  // O_DIRECTORY makes the open fail for anything but a folder.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return AppError::io_errno("open " + dir.string(), errno);
  if (::fsync(fd.get()) != 0) return AppError::io_errno("sync " + dir.string(), errno);
  return ok_status();
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<FileStamp> file_stamp(const fs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                   ns(st.st_mtim), ns(st.st_ctim)};
}

void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  // The error_code overload reports file system errors there instead of throwing; a link is
  // removed itself, not followed, and a missing path is no error.
  fs::remove_all(path, ignored);
}

}  // namespace quorvel
