#include "store/db_copies.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/db_codec.h"
#include "platform/files.h"
#include "platform/scope_guard.h"
#include "platform/text.h"
#include "platform/time.h"
#include "store/data_dir.h"

namespace quorvel {

namespace {

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::exists(st);
}

// The engine's page copy from a source connection into a destination file of its own. Every
// use, the release included, happens while the source's user holds the lock around it.
class PageCopy {
 public:
  PageCopy() = default;
  PageCopy(PageCopy&& o) noexcept : dest_(std::move(o.dest_)), backup_(o.backup_) { o.backup_ = nullptr; }
  PageCopy& operator=(PageCopy&&) = delete;
  PageCopy(const PageCopy&) = delete;
  PageCopy& operator=(const PageCopy&) = delete;
  ~PageCopy() { finish(); }

  // Opens and keys the destination (no journal: an unfinished copy is thrown away whole). It takes
  // the source's salt, so that the pages it copies unchanged are written as the source stores them.
  static Result<PageCopy> start(const Database& source, const std::string& path, std::span<const uint8_t> key) {
    PageCopy c;
    QV_ASSIGN(c.dest_, open_database(path, key));
    QV_TRY(c.dest_.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"));
    (void)link_copy_source(c.dest_.handle(), source.handle());  // else every page is encrypted anew
    c.backup_ = sqlite3_backup_init(c.dest_.handle(), "main", source.handle(), "main");
    if (!c.backup_) return db_error(c.dest_.handle());
    return c;
  }

  // Copies up to `pages` more pages (-1: all); true once the last one is copied. A source that
  // is busy for the moment gives false.
  Result<bool> step(int pages) {
    int rc = sqlite3_backup_step(backup_, pages);
    if (rc == SQLITE_DONE) return true;
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    return AppError::database(fmt::format("database copy: {}", sqlite3_errstr(rc)));
  }

  // Releases the backup and closes the destination; safe to call again.
  void finish() {
    if (dest_.handle()) unlink_copy_source(dest_.handle());
    if (backup_) sqlite3_backup_finish(backup_);
    backup_ = nullptr;
    dest_ = Database();
  }

 private:
  Database dest_;
  sqlite3_backup* backup_ = nullptr;
};

// Where a new copy goes: its final name and the ".part" name it is written under.
struct CopyTarget {
  std::filesystem::path path;
  std::string part;
};

Result<CopyTarget> copy_target(const std::filesystem::path& folder, std::string_view prefix) {
  QV_TRY(create_private_dir(folder));
  const std::string stamp = local_stamp(std::chrono::system_clock::now());
  auto path = copy_path_candidate(folder, stamp, prefix);
  if (!is_valid_utf8(path.string())) return AppError::validation("non UTF-8 backup path");
  std::string part = path.string() + kCopyPartSuffix;
  return CopyTarget{std::move(path), std::move(part)};
}

void remove_part(const std::string& part) {
  std::error_code ec;
  std::filesystem::remove(part, ec);
  std::filesystem::remove(part + "-journal", ec);
}

// The written copy: synced, opened with the key, quick_check "ok", then under its final name.
Result<std::filesystem::path> verify_and_place(const CopyTarget& t, std::span<const uint8_t> key) {
  QV_TRY(fsync_path(t.part));
  {
    QV_ASSIGN(Database copy, open_database(t.part, key));
    QV_ASSIGN(std::string check, run_quick_check(copy));
    if (check != "ok") return AppError::validation(fmt::format("backup verification failed: {}", check));
  }
  if (::rename(t.part.c_str(), t.path.c_str()) != 0) return AppError::io_errno("rename " + t.part, errno);
  (void)fsync_dir(t.path.parent_path());
  return t.path;
}

}  // namespace

std::filesystem::path copy_path_candidate(const std::filesystem::path& folder, std::string_view stamp,
                                          std::string_view prefix) {
  auto path = folder / fmt::format("{}-{}.db", stamp, prefix);
  for (uint64_t n = 1; entry_exists(path); ++n) path = folder / fmt::format("{}-{}-{}.db", stamp, prefix, n);
  return path;
}

Result<std::filesystem::path> copy_database(const Database& db, std::span<const uint8_t> key,
                                            const std::filesystem::path& folder, std::string_view prefix) {
  QV_ASSIGN(CopyTarget t, copy_target(folder, prefix));
  ScopeGuard part_guard([&] { remove_part(t.part); });
  {
    QV_ASSIGN(PageCopy copy, PageCopy::start(db, t.part, key));
    QV_ASSIGN(bool done, copy.step(-1));
    if (!done) return AppError::database("database copy: the database is busy");
  }
  QV_ASSIGN(auto path, verify_and_place(t, key));
  part_guard.dismiss();
  return path;
}

Result<std::filesystem::path> copy_store_database(AppState& state, const std::filesystem::path& folder,
                                                  std::string_view prefix, const StoreCopyOptions& options) {
  SecretBytes key;
  sqlite3* source = nullptr;
  std::optional<CopyTarget> target;
  std::optional<PageCopy> copy;
  ScopeGuard part_guard([&] {
    if (target) remove_part(target->part);
  });
  {
    auto g = state.lock();
    if (!g->unlocked) return AppError::locked();
    key = g->unlocked->key;
    source = g->unlocked->db.handle();
    QV_ASSIGN(target, copy_target(folder, prefix));
    auto started = PageCopy::start(g->unlocked->db, target->part, key.span());
    if (!started.ok()) return std::move(started).error();
    copy.emplace(std::move(started).value());
  }
  for (bool done = false; !done;) {
    {
      auto g = state.lock();
      // The backup is released under the lock, whatever ends it. A connection closed meanwhile
      // stays allocated until then, so its address names no other store.
      if (!g->unlocked || g->unlocked->db.handle() != source) {
        copy->finish();
        return AppError::locked();
      }
      auto stepped = copy->step(options.slice_pages);
      if (!stepped.ok()) {
        copy->finish();
        return std::move(stepped).error();
      }
      done = *stepped;
      if (done) {
        copy->finish();
        if (options.at_snapshot) QV_TRY(options.at_snapshot(*g, target->path));
      }
    }
    if (done) break;
    if (options.between_slices) options.between_slices();
    // A short pause hands the lock to the commands waiting for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  QV_ASSIGN(auto path, verify_and_place(*target, key.span()));
  part_guard.dismiss();
  return path;
}

Result<std::filesystem::path> copy_database_manual(const Database& db, std::span<const uint8_t> key,
                                                   const std::filesystem::path& data_dir) {
  return copy_database(db, key, data_dir / data_names::kBackups, kManualCopyPrefix);
}

Result<std::filesystem::path> backup_database_now(AppState& state) {
  std::filesystem::path data_dir;
  {
    auto g = state.lock();
    if (!g->unlocked) return AppError::locked();
    data_dir = g->data_dir;
  }
  return copy_store_database(state, data_dir / data_names::kBackups, kManualCopyPrefix);
}

}  // namespace quorvel
