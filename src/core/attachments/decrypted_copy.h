// Writing an ordinary, decrypted copy of a sealed attachment file to a place the user chose,
// without the lock: the plaintext goes to a hidden sibling of the target, its hash is checked,
// and only then is it renamed over the target, so a failure leaves an existing file untouched.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/error.h"
#include "store/vault.h"

namespace quorvel {

// Decrypts `reader` into a new hidden sibling of `target` (`new_hidden_sibling`) and flushes it;
// answers the sibling, for the caller to move into place. On every failure the sibling is
// removed; `crypto` for a hash other than `expected_blake3`, `io` for file errors.
Result<std::filesystem::path> write_decrypted_sibling(BlobReader& reader, const std::filesystem::path& target,
                                                      std::string_view expected_blake3);

// Decrypts `reader` into the sibling, compares the BLAKE3 hash with `expected_blake3` (`crypto`
// on a difference), flushes it and renames it over `target`, or, unless `may_replace`, to
// `target` only when nothing is there (`io` otherwise). On every failure the sibling is removed
// and the target is as it was; `io` for file errors.
Status write_decrypted_copy(BlobReader& reader, const std::filesystem::path& target, std::string_view expected_blake3,
                            bool may_replace = true);

}  // namespace quorvel
