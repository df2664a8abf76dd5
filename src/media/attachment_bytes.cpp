/*
 * Turns an attachment id and an optional Range text into an HTTP-style answer holding decrypted
 * bytes. A scheme request is cleaned up first, then the attachment is looked up and opened, the
 * interval is chosen, and the bytes are read into the body. The local media server enters midway:
 * it takes the opened slice and its headers from here and reads the chunks itself. Headers and
 * body both derive from the slice's status, start, length and total, so these must agree before
 * either is built.
 */
#include "media/attachment_bytes.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "platform/text.h"
#include "store/data_dir.h"

namespace quorvel {
namespace {

// Independent of locale and of char's signedness: bytes from 0x80 up are not spaces either way.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

MediaAnswer empty_answer(uint16_t status) { return media_response(status, {}); }

}  // namespace

MediaAnswer media_response(uint16_t status, std::string body, MediaHeaders headers) {
  headers.emplace_back("Cache-Control", "no-store");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
  return MediaAnswer{status, std::move(headers), std::move(body)};
}

std::optional<ByteInterval> parse_byte_range(std::string_view range_text, uint64_t total) {
  std::string_view text = trim(range_text);
  constexpr std::string_view kPrefix = "bytes=";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  // Only the first range counts: "bytes=0-9,20-29" is answered as 0-9.
  std::string_view piece = trim(text.substr(0, text.find(',')));
  const size_t dash = piece.find('-');
  // An empty file has no last byte, and total - 1 below would wrap around.
  if (dash == std::string_view::npos || total == 0) return std::nullopt;
  const std::string_view first = trim(piece.substr(0, dash));
  const std::string_view second = trim(piece.substr(dash + 1));

  ByteInterval r;
  if (!first.empty()) {
    auto a = parse_plus_decimal(first);
    if (!a) return std::nullopt;
    r.start = *a;
    r.end = total - 1;
    if (!second.empty()) {
      auto b = parse_plus_decimal(second);
      if (!b) return std::nullopt;
      r.end = std::min(*b, total - 1);
    }
  } else {
    if (second.empty()) return std::nullopt;
    auto n = parse_plus_decimal(second);
    if (!n) return std::nullopt;
    // Suffix form, the last n bytes: "-500" of 1000 gives 500-999, and "-2000" gives the whole
    // file. "-0" gives start 1000, which the check below rejects.
    r.start = *n > total ? 0 : total - *n;
    r.end = total - 1;
  }
  if (r.start >= total || r.start > r.end) return std::nullopt;
  // With a 10000000-byte file, "bytes=0-" ends at 4194303; the client asks again for the rest.
  r.end = std::min(r.end, r.start + (kMediaWindowBytes - 1));
  return r;
}

std::variant<MediaAnswer, AttachmentSlice> open_attachment_slice(const AppStateHandle& state,
                                                                 std::string_view attachment_id,
                                                                 std::optional<std::string_view> range_text) {
  // Stays in place when there is no state, so that case takes the same 404 as a failed look-up.
  Result<AttachmentBlob> found = AppError::locked();
  if (state) {
    // The database pointer and the key span point into the guarded state, so they are used only
    // inside this block; file work happens after the lock is released.
    auto guard = state->lock();
    const UnlockedStore* store = guard->unlocked ? &*guard->unlocked : nullptr;
    found = open_attachment_blob(store ? &store->db : nullptr, store ? store->key.span() : std::span<const uint8_t>(),
                                 guard->data_dir / data_names::kVault, attachment_id);
  }
  if (!found) return empty_answer(404);

  // The file key moves into the reader, which zeroes it when it goes (on failure too).
  auto reader = open_blob_file(found->path, std::move(found->file_key));
  if (!reader) return empty_answer(500);
  const uint64_t total = reader->length();

  AttachmentSlice slice{std::move(reader).value(), std::move(found->mime)};
  slice.total = total;
  if (range_text) {
    auto interval = parse_byte_range(*range_text, total);
    // Text that doesn't parse also lands here, so a malformed Range gets 416, not the whole file.
    if (!interval) return media_response(416, {}, {{"Content-Range", fmt::format("bytes */{}", total)}});
    slice.status = 206;
    slice.start = interval->start;
    slice.length = interval->length();
  } else if (total <= kMediaWholeLimit) {
    slice.status = 200;
    slice.length = total;
  } else {
    // Too large to send whole: the first window goes out as a 206 although no range was asked for,
    // and its Content-Range tells the client the full size.
    slice.status = 206;
    slice.length = kMediaWindowBytes;
  }
  return slice;
}

MediaHeaders slice_headers(const AttachmentSlice& slice) {
  MediaHeaders h{{"Content-Type", slice.mime},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Length", std::to_string(slice.length)}};
  // A 206 slice has at least one byte, so the inclusive end cannot underflow.
  if (slice.status == 206)
    h.emplace_back("Content-Range",
                   fmt::format("bytes {}-{}/{}", slice.start, slice.start + slice.length - 1, slice.total));
  return media_response(slice.status, {}, std::move(h)).headers;
}

MediaAnswer serve_attachment_bytes(const AppStateHandle& state, std::string_view attachment_id,
                                   std::optional<std::string_view> range_text) {
  try {
    auto opened = open_attachment_slice(state, attachment_id, range_text);
    if (auto* answer = std::get_if<MediaAnswer>(&opened)) return std::move(*answer);
    auto& slice = std::get<AttachmentSlice>(opened);
    std::string body;
    if (slice.length > 0) {
      // Opened straight into the answer's body (with room for one tag past its end).
      body.resize(static_cast<size_t>(slice.length) + (kBlobSealedChunkBytes - kBlobChunkBytes));
      auto got = read_blob_range_into(slice.reader, slice.start,
                                      std::span<uint8_t>(reinterpret_cast<uint8_t*>(body.data()), body.size()));
      // A short read becomes a 500, since the headers would promise more bytes than the body has.
      if (!got || *got != slice.length) return empty_answer(500);
      body.resize(*got);
    }
    return MediaAnswer{slice.status, slice_headers(slice), std::move(body)};
  } catch (const std::exception&) {  // memory exhausted: answered, not thrown on
    return empty_answer(500);
  }
}

MediaAnswer serve_vault_request(const AppStateHandle& state, std::string_view path,
                                std::optional<std::string_view> range_header) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (range_header && !std::all_of(range_header->begin(), range_header->end(),
                                   [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); }))
    range_header.reset();
  MediaAnswer answer = serve_attachment_bytes(state, path, range_header);
  if (answer.status < 100 || answer.status > 999) answer.status = 500;
  return answer;
}

}  // namespace quorvel
