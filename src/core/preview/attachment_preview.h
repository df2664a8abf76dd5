// The preview job of one attachment: the size gate, the whole decryption of its sealed file, the
// BLAKE3 check, then the text, table or document preview by the file name's kind; and the JSON
// answer that the page receives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "core/attachments/attachments.h"
#include "core/preview/docx_preview.h"
#include "core/preview/table_preview.h"
#include "platform/error.h"
#include "platform/secret.h"

namespace quorvel {

inline constexpr uint64_t kPreviewMaxBytes = 26'214'400;

// What the command hands over after its look-up under the lock.
struct PreviewJob {
  std::filesystem::path blob_path;
  SecretBytes file_key;  // the job's own copy, zeroed when the job ends
  uint64_t size = 0;     // the attachment row's size
  std::string blake3;    // the row's hash: 64 lowercase hex digits
  PreviewKind kind = PreviewKind::text;
  std::string mime;
  std::string filename;
};

struct TextPreview {
  std::string text;
  bool truncated = false;
};

using AttachmentPreview = std::variant<TablePreview, TextPreview, DocxPreview>;

// `validation` "file too large to preview" when the row's size or the sealed file's recorded
// length is above 25 MiB (nothing is decrypted); the store's `io` and `crypto` failures; `crypto`
// when the plaintext's hash differs from the row's; the DOCX preview's failures.
Result<AttachmentPreview> build_attachment_preview(PreviewJob job);

// The text preview of plaintext: decoded, cut to 2,000,000 characters.
TextPreview build_text_preview(std::span<const uint8_t> plaintext);

// {"type":"table",rows,delimiter,total_rows,truncated} | {"type":"text",text,truncated} |
// {"type":"document",blocks,truncated}, as compact JSON text.
std::string attachment_preview_json(const AttachmentPreview& preview);

}  // namespace quorvel
