#include "store/db_copies.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/scope_guard.h"
#include "platform/time.h"
#include "store/data_dir.h"

namespace quorvel {

namespace {

constexpr std::string_view kCopySchema = "backup";

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::exists(st);
}

bool is_missing_export(const AppError& e) {
  return e.code() == ErrorCode::database && e.text().find("no such function: sqlcipher_export") != std::string::npos;
}

// The export into the attached copy and the version stamp (steps that must be followed by DETACH).
// `missing_export` is set when the connection has no sqlcipher_export (plain SQLite build).
Status export_into_attached(const Database& db, bool& missing_export) {
  missing_export = false;
  auto exported = [&]() -> Status {
    QV_ASSIGN(Statement st, db.prepare(fmt::format("SELECT sqlcipher_export('{}')", kCopySchema)));
    QV_ASSIGN(bool row, st.step());
    (void)row;  // the value is not used
    return ok_status();
  }();
  if (!exported.ok()) {
    missing_export = is_missing_export(exported.error());
    if (missing_export) return ok_status();
    return exported;
  }
  QV_ASSIGN(uint32_t version, read_schema_version(db));
  return set_schema_version(db, version, kCopySchema);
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
  QV_TRY(create_private_dir(folder));
  const std::string stamp = local_stamp(std::chrono::system_clock::now());
  const auto path = copy_path_candidate(folder, stamp, prefix);
  if (!is_valid_utf8(path.string())) return AppError::validation("non UTF-8 backup path");
  const std::string path_text = path.string() + kCopyPartSuffix;
  ScopeGuard part_guard([&] {
    std::error_code ec;
    std::filesystem::remove(path_text, ec);
    std::filesystem::remove(path_text + "-journal", ec);
  });

  QV_TRY(attach_encrypted(db, path_text, kCopySchema, key));
  bool missing_export = false;
  Status exported = export_into_attached(db, missing_export);
  Status detached = detach(db, kCopySchema);
  if (!detached.ok()) return std::move(detached).error();
  if (!exported.ok()) return std::move(exported).error();
  if (missing_export) {
    // Plain SQLite (no codec yet): the same copy, schema version included, without encryption.
    QV_ASSIGN(Statement st, db.prepare("VACUUM main INTO ?"));
    st.bind(1, path_text);
    QV_TRY(st.run());
  }

  {
    QV_ASSIGN(Database copy, open_database(path_text, key));
    QV_ASSIGN(std::string check, run_quick_check(copy));
    if (check != "ok") return AppError::validation(fmt::format("backup verification failed: {}", check));
  }
  if (::rename(path_text.c_str(), path.c_str()) != 0) return AppError::io_errno("rename " + path_text, errno);
  part_guard.dismiss();
  (void)fsync_dir(folder);
  return path;
}

Result<std::filesystem::path> copy_database_manual(const Database& db, std::span<const uint8_t> key,
                                                   const std::filesystem::path& data_dir) {
  return copy_database(db, key, data_dir / data_names::kBackups, kManualCopyPrefix);
}

}  // namespace quorvel
