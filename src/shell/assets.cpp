/*
 * Finds an embedded asset by path and expands it into a buffer of exactly the size its entry
 * records.
 */
#include "shell/assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace quorvel {

const AssetEntry* find_asset(std::span<const AssetEntry> table, std::string_view path) {
  // The search yields the first entry not below the path, which may be a later one, so equality is
  // checked afterwards.
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.plain_size, '\0');
  size_t n = out.size();
  auto rc =
      BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &n, reinterpret_cast<uint8_t*>(out.data()));
  // n went in as the capacity and came back as the bytes written; a short output would leave
  // trailing NULs.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || n != entry.plain_size)
    return AppError::io("corrupt asset " + std::string(entry.path));
  return out;
}

Result<Asset> load_embedded_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  const AssetEntry* e = find_asset(embedded_asset_entries(), path);
  if (!e) return AppError::not_found("asset " + std::string(path));
  QV_ASSIGN(std::string bytes, decompress_asset(*e));
  return Asset{std::string(e->content_type), std::move(bytes), e->inline_hashes};
}

}  // namespace quorvel
