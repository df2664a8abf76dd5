// keys.json: the data key wrapped in a password slot and a recovery slot (Argon2id +
// XChaCha20-Poly1305), the recovery key text and its tolerant decoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/secret.h"

namespace quorvel {

// Argon2id cost parameters; written in this member order.
struct KdfParams {
  uint32_t m_cost_kib = 65536;
  uint32_t t_cost = 3;
  uint32_t p_cost = 1;
  bool operator==(const KdfParams&) const = default;
};

// The parameters of new key files (64 MiB, 3 passes, 1 lane).
inline constexpr KdfParams kDefaultKdfParams{65536, 3, 1};

// Upper bounds on a key file's costs (the file may come from a backup or another computer):
// above them the key file is refused with `key_file` before anything is derived.
inline constexpr uint32_t kMaxKdfMemoryKib = 4194304;  // 4 GiB
inline constexpr uint32_t kMaxKdfTimeCost = 64;
inline constexpr uint32_t kMaxKdfLanes = 64;

// One slot: Base64 texts kept exactly as read or written; decoded only when opened.
struct WrappedKey {
  std::string salt;         // 16 bytes, 24 characters
  std::string nonce;        // 24 bytes, 32 characters
  std::string wrapped_key;  // 32-byte key + 16-byte tag, 64 characters
  bool operator==(const WrappedKey&) const = default;
};

struct KeyFile {
  uint32_t version = 1;
  KdfParams kdf;
  WrappedKey password;
  WrappedKey recovery;
};

inline constexpr size_t kDataKeyBytes = 32;
inline constexpr size_t kRecoveryKeyBytes = 20;
inline constexpr size_t kMinPasswordChars = 10;

// Parses keys.json text: members in any order, unknown members skipped, all required, no repeats,
// u32 numbers; faults are `serialization`. The version is not checked here.
Result<KeyFile> parse_key_file(std::string_view text);
// Parses key-file text and checks it: a version other than 1 is `key_file` "unsupported
// version {}"; costs above the bounds are `key_file`.
Result<KeyFile> parse_checked_key_file(std::string_view text);
// Reads and parses a key file (`io` when unreadable), checked as parse_checked_key_file does.
Result<KeyFile> read_key_file(const std::filesystem::path& path);
// The pretty two-space form, members in record order.
std::string key_file_text(const KeyFile& key_file);
Status write_key_file(const KeyFile& key_file, const std::filesystem::path& path);

// `key_file` "kdf parameters out of range" when a cost exceeds the bounds above.
Status check_kdf_bounds(const KdfParams& kdf);

// Argon2id of `secret` with `salt` into 32 bytes; outside the Argon2id limits: `crypto`.
Result<SecretBytes> derive_kek(std::span<const uint8_t> secret, std::span<const uint8_t> salt, const KdfParams& kdf);
Result<WrappedKey> wrap_data_key(std::span<const uint8_t> data_key, std::span<const uint8_t> secret,
                                 const KdfParams& kdf);
// nullopt: the secret does not open this slot. Faults of the slot's texts are `key_file`.
Result<std::optional<SecretBytes>> unwrap_data_key(const WrappedKey& wrapped, std::span<const uint8_t> secret,
                                                   const KdfParams& kdf);
// The password slot with the file's own kdf; a wrong password is `invalid_password`.
Result<SecretBytes> unwrap_with_password(const KeyFile& key_file, std::string_view password);
// The recovery slot with the file's own kdf; a key that does not open it is `invalid_recovery_key`.
Result<SecretBytes> unwrap_with_recovery(const KeyFile& key_file, std::span<const uint8_t> recovery_bytes);

struct NewKeyFile {
  KeyFile key_file;
  SecretString recovery_key;  // 39 characters: 8 groups of 4 Base32 characters joined by "-"
};
Result<NewKeyFile> create_key_file(std::span<const uint8_t> data_key, std::string_view password, const KdfParams& kdf);
// Replaces the password slot with a fresh wrap under the file's own kdf; unchanged on failure.
Status rewrap_password_slot(KeyFile& key_file, std::span<const uint8_t> data_key, std::string_view new_password);

// The grouped text of 20 recovery bytes.
SecretString recovery_key_text(std::span<const uint8_t> recovery_bytes);
// Drops Unicode white space and "-", upper-cases ASCII letters, then 32 Base32 characters
// must remain; anything else is `invalid_recovery_key`.
Result<SecretBytes> decode_recovery_key(std::string_view text);

// At least 10 Unicode scalar values, else `validation` "password must have at least 10 characters".
Status check_password_length(std::string_view password);

}  // namespace quorvel
