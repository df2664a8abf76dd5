#include "core/preview/attachment_preview.h"

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/json.h"
#include "store/vault.h"

namespace quorvel {

namespace {

AppError too_large() { return AppError::validation("file too large to preview"); }

// The whole plaintext, hash-checked; the sealed file is closed and the key wiped on return.
Result<std::vector<uint8_t>> read_checked_plaintext(PreviewJob& job) {
  QV_ASSIGN(BlobReader reader, open_blob_file(job.blob_path, std::move(job.file_key)));
  // The header's length, not only the row's size, is held to the gate.
  if (reader.length() > kPreviewMaxBytes) return too_large();
  QV_ASSIGN(std::vector<uint8_t> plain, read_blob_range(reader, 0, reader.length()));
  if (hex_encode(blake3_hash(plain)) != job.blake3) return AppError::crypto();
  return plain;
}

void append_string(std::string& out, std::string_view s) {
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

std::string_view align_text(PreviewAlign a) {
  switch (a) {
    case PreviewAlign::center: return "center";
    case PreviewAlign::right: return "right";
    case PreviewAlign::justify: return "justify";
    case PreviewAlign::left: break;
  }
  return "left";
}

// The members of a paragraph after an opening brace (and the tag, when there is one).
void append_paragraph_members(std::string& out, const PreviewParagraph& p) {
  out += "\"heading\":" + std::to_string(p.heading) + ",\"list\":";
  if (p.list) {
    out += "{\"level\":" + std::to_string(p.list->level) + ",\"ordered\":";
    append_bool(out, p.list->ordered);
    out += ",\"number\":" + std::to_string(p.list->number) + "}";
  } else {
    out += "null";
  }
  out += ",\"align\":\"";
  out += align_text(p.align);
  out += "\",\"runs\":[";
  for (size_t i = 0; i < p.runs.size(); ++i) {
    const PreviewRun& r = p.runs[i];
    if (i) out += ',';
    out += "{\"text\":";
    append_string(out, r.text);
    out += ",\"bold\":";
    append_bool(out, r.bold);
    out += ",\"italic\":";
    append_bool(out, r.italic);
    out += ",\"underline\":";
    append_bool(out, r.underline);
    out += '}';
  }
  out += ']';
}

void append_block(std::string& out, const PreviewBlock& block) {
  if (const auto* p = std::get_if<PreviewParagraph>(&block)) {
    out += "{\"type\":\"paragraph\",";
    append_paragraph_members(out, *p);
    out += '}';
    return;
  }
  out += "{\"type\":\"table\",\"rows\":[";
  const auto& rows = std::get<PreviewTable>(block).rows;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ',';
    out += '[';
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += ',';
      out += '[';
      for (size_t k = 0; k < rows[r][c].size(); ++k) {
        if (k) out += ',';
        out += '{';
        append_paragraph_members(out, rows[r][c][k]);
        out += '}';
      }
      out += ']';
    }
    out += ']';
  }
  out += "]}";
}

}  // namespace

TextPreview build_text_preview(std::span<const uint8_t> plaintext) {
  TruncatedText t = truncate_text(decode_text(plaintext), kTextPreviewChars);
  return {std::move(t.text), t.truncated};
}

Result<AttachmentPreview> build_attachment_preview(PreviewJob job) {
  if (job.size > kPreviewMaxBytes) return too_large();
  QV_ASSIGN(std::vector<uint8_t> plain, read_checked_plaintext(job));
  switch (job.kind) {
    case PreviewKind::text: return AttachmentPreview(build_text_preview(plain));
    case PreviewKind::table: {
      const std::string text = decode_text(plain);
      plain = {};
      return AttachmentPreview(build_table_preview(text));
    }
    case PreviewKind::document: {
      QV_ASSIGN(DocxPreview doc, parse_docx_preview(plain));
      return AttachmentPreview(std::move(doc));
    }
  }
  return AppError::validation("no preview for this file type");
}

std::string attachment_preview_json(const AttachmentPreview& preview) {
  std::string out;
  if (const auto* t = std::get_if<TablePreview>(&preview)) {
    out += "{\"type\":\"table\",\"rows\":[";
    for (size_t r = 0; r < t->rows.size(); ++r) {
      if (r) out += ',';
      out += '[';
      for (size_t c = 0; c < t->rows[r].size(); ++c) {
        if (c) out += ',';
        append_string(out, t->rows[r][c]);
      }
      out += ']';
    }
    out += "],\"delimiter\":";
    append_string(out, delimiter_text(t->delimiter));
    out += ",\"total_rows\":" + std::to_string(t->total_rows) + ",\"truncated\":";
    append_bool(out, t->truncated);
  } else if (const auto* x = std::get_if<TextPreview>(&preview)) {
    out += "{\"type\":\"text\",\"text\":";
    append_string(out, x->text);
    out += ",\"truncated\":";
    append_bool(out, x->truncated);
  } else {
    const auto& d = std::get<DocxPreview>(preview);
    out += "{\"type\":\"document\",\"blocks\":[";
    for (size_t i = 0; i < d.blocks.size(); ++i) {
      if (i) out += ',';
      append_block(out, d.blocks[i]);
    }
    out += "],\"truncated\":";
    append_bool(out, d.truncated);
  }
  out += '}';
  return out;
}

}  // namespace quorvel
