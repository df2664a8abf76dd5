// The updater: asks the endpoint for the latest release, downloads it and installs it only when
// its minisign-style Ed25519 signature verifies against the built-in public key.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace quorvel {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The configured key: Base64 of the two-line text "untrusted comment: …\n<Base64 of Ed+id+key>\n".
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view pubkey_base64);

// `signature_base64` is Base64 of the four-line signature text (untrusted comment, signature,
// trusted comment, global signature). Algorithm "Ed" signs the data, "ED" its BLAKE2b-512 hash;
// the global signature covers the signature and the trusted comment. Any mismatch is `crypto`.
Status verify_minisign(std::span<const uint8_t> data, std::string_view signature_base64, const MinisignPublicKey& key);

// Dotted numeric versions ("1.2.10" > "1.2.9"); a leading "v" and a pre-release suffix are ignored.
bool version_is_newer(std::string_view candidate, std::string_view current);

struct UpdateRelease {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Reads the endpoint's JSON: {version, notes, pub_date, platforms: {"linux-x86_64": {url, signature}}}
// or url and signature at the top level.
Result<UpdateRelease> parse_release_manifest(std::string_view json_text, std::string_view platform_key);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string current_version;
  std::string platform_key = "linux-x86_64";
  std::filesystem::path install_target;  // the program file that an update replaces
  bool allow_loopback_http = false;      // tests: plain http to 127.0.0.1 only
};

using ProgressFn = std::function<void(uint64_t chunk, std::optional<uint64_t> total)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings s) : s_(std::move(s)) {}
  // Nothing when the program is up to date (or the endpoint answers 204).
  Result<std::optional<UpdateRelease>> check() const;
  Result<std::vector<uint8_t>> download(const UpdateRelease& r, const ProgressFn& progress) const;
  // Verifies the signature, then replaces the install target atomically (mode 0755).
  Status install(const UpdateRelease& r, std::span<const uint8_t> bytes) const;
  const UpdaterSettings& settings() const { return s_; }

 private:
  Result<std::string> fetch_text(const std::string& url) const;
  bool url_allowed(std::string_view url) const;
  UpdaterSettings s_;
};

}  // namespace quorvel
