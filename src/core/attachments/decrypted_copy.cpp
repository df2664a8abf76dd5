#include "core/attachments/decrypted_copy.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/files.h"

namespace quorvel {

Result<std::filesystem::path> write_decrypted_sibling(BlobReader& reader, const std::filesystem::path& target,
                                                      std::string_view expected_blake3) {
  QV_ASSIGN(std::filesystem::path sibling, new_hidden_sibling(target));
  // Removes the sibling itself on a write failure or a hash mismatch.
  QV_TRY(decrypt_blob_to_file(reader, sibling, expected_blake3));
  if (Status synced = fsync_path(sibling); !synced) {
    std::error_code ec;
    std::filesystem::remove(sibling, ec);
    return std::move(synced).error();
  }
  return sibling;
}

Status write_decrypted_copy(BlobReader& reader, const std::filesystem::path& target, std::string_view expected_blake3,
                            bool may_replace) {
  QV_ASSIGN(std::filesystem::path sibling, write_decrypted_sibling(reader, target, expected_blake3));
  Status placed = [&]() -> Status {
    if (!may_replace) return rename_no_replace(sibling, target);
    if (std::rename(sibling.c_str(), target.c_str()) != 0)
      return AppError::io_errno("rename " + target.string(), errno);
    return ok_status();
  }();
  if (!placed) {
    std::error_code ec;
    std::filesystem::remove(sibling, ec);
    return placed;
  }
  // The copy is in place; a failure to flush the folder entry changes nothing for the user.
  (void)fsync_dir(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  return ok_status();
}

}  // namespace quorvel
