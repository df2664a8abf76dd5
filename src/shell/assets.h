// The page's files compiled into the program: a table of Brotli streams, looked up by exact path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quorvel {

struct AssetEntry {
  std::string_view path;          // "/index.html", "/assets/index-….js"
  std::string_view content_type;  // derived from the extension at build time
  std::span<const unsigned char> brotli;
  uint64_t plain_size = 0;
  std::string_view sha256_hex;                      // of the plain bytes
  std::span<const std::string_view> inline_hashes;  // HTML only: 'sha256-…' of inline scripts and styles
};

// Generated at build time (tools/embed_assets), sorted by path.
std::span<const AssetEntry> embedded_asset_entries();
// False when the page was not built and the table holds only the "not built" page.
bool embedded_assets_built();

struct Asset {
  std::string content_type;
  std::string bytes;
  std::span<const std::string_view> inline_hashes;
};

// Exact, case-sensitive lookup in a sorted table; nullptr when absent.
const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path);

// Decompresses one entry whole; `crypto`-free failure is `io` ("corrupt asset …").
Result<std::string> decompress_asset(const AssetEntry& entry);

// Looks a request path up in the embedded table ("/" means "/index.html") and decompresses it.
Result<Asset> load_embedded_asset(std::string_view path);

}  // namespace quorvel
