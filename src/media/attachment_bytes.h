// Serving the decrypted bytes of one attachment: the look-up under the AppState lock, the byte
// range rules, the answer with its fixed headers, and the `vault` scheme road. Never fails: every
// failure is an answer with a status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "store/app_state.h"
#include "store/vault.h"

namespace quorvel {

// Whole answers up to 64 MiB; every ranged or windowed answer at most 4 MiB.
inline constexpr uint64_t kMediaWholeLimit = 67108864;
inline constexpr uint64_t kMediaWindowBytes = 4194304;

using MediaHeaders = std::vector<std::pair<std::string, std::string>>;

struct MediaAnswer {
  uint16_t status = 500;
  MediaHeaders headers;  // written in this order
  std::string body;      // empty for every status but 200 and 206
};

// The answer with "Cache-Control", "X-Content-Type-Options", "Access-Control-Allow-Origin" and
// "Access-Control-Expose-Headers" appended after `headers`.
MediaAnswer media_response(uint16_t status, std::string body, MediaHeaders headers = {});

// An inclusive byte interval.
struct ByteInterval {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t length() const { return end - start + 1; }
};

// The first range of a Range text against a file of `total` bytes, cut to 4 MiB; nullopt when
// unsatisfiable.
std::optional<ByteInterval> parse_byte_range(std::string_view range_text, uint64_t total);

// An opened attachment file and the part of it to answer.
struct AttachmentSlice {
  BlobReader reader;
  std::string mime;
  uint16_t status = 200;  // 200 or 206
  uint64_t start = 0;
  uint64_t length = 0;  // 0 only for the whole of an empty file
  uint64_t total = 0;
};

// Steps up to the choice of the interval: 404 (look-up), 500 (file) or 416 come back as the
// final answer; otherwise the slice to read. The AppState lock is held for the look-up only.
std::variant<MediaAnswer, AttachmentSlice> open_attachment_slice(const AppStateHandle& state,
                                                                 std::string_view attachment_id,
                                                                 std::optional<std::string_view> range_text);

// The headers of a 200 or 206 answer of the slice: "Content-Type", "Accept-Ranges",
// "Content-Length", "Content-Range" (206 only), then the four fixed ones.
MediaHeaders slice_headers(const AttachmentSlice& slice);

// Look-up, interval, decryption of the covering chunks only, answer.
MediaAnswer serve_attachment_bytes(const AppStateHandle& state, std::string_view attachment_id,
                                   std::optional<std::string_view> range_text);

// One `vault` scheme request: the id is `path` with every leading "/" removed (not decoded); a
// Range value with a character outside TAB and 0x20..0x7E counts as none.
MediaAnswer serve_vault_request(const AppStateHandle& state, std::string_view path,
                                std::optional<std::string_view> range_header);

}  // namespace quorvel
