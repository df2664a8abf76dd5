/*
 * Turns one job into a preview and then into JSON text. The size gate comes first, the sealed file
 * is read and hash-checked next, and the bytes reach the text, table or DOCX parser only after the
 * hash matches. The resulting variant is serialised by templates that write to a sink, run once to
 * count bytes and once to append them. Both passes must see the same unchanged preview, or the
 * reserved size no longer fits the output.
 */
#include "core/preview/attachment_preview.h"

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/json.h"
#include "store/vault.h"

namespace quorvel {

namespace {

// Shared by the gates on the row's size and on the sealed file's length, so both give the caller
// the same error.
AppError too_large() { return AppError::validation("file too large to preview"); }

// The whole plaintext, hash-checked; the sealed file is closed and the key wiped on return.
Result<std::vector<uint8_t>> read_checked_plaintext(PreviewJob& job) {
  // Moves the key out of the job, so this can run only once per job; the hash and kind stay usable
  // afterwards.
  QV_ASSIGN(BlobReader reader, open_blob_file(job.blob_path, std::move(job.file_key)));
  // The header's length, not only the row's size, is held to the gate.
  if (reader.length() > kPreviewMaxBytes) return too_large();
  QV_ASSIGN(std::vector<uint8_t> plain, read_blob_range(reader, 0, reader.length()));
  // The digests are compared as text, so the row's hash must use the same letter case as
  // hex_encode.
  if (hex_encode(blake3_hash(plain)) != job.blake3) return AppError::crypto();
  return plain;
}

// JSON text written to a sink that either counts or appends, so that the answer (which can
// reach a hundred MiB) is sized first and written into one allocation.
struct SizeSink {
  size_t size = 0;
  void put(std::string_view s) { size += s.size(); }
  void put(char) { ++size; }
};
struct TextSink {
  // Refers to the caller's string, which must outlive the sink.
  std::string& out;
  void put(std::string_view s) { out += s; }
  void put(char c) { out += c; }
};

template <typename Sink>
void put_string(Sink& out, std::string_view s) {
  // Adds the surrounding quotes and escapes: the three characters a"b become six bytes. Non-ASCII
  // text stays UTF-8, and malformed UTF-8 is replaced where dump would otherwise throw. The
  // temporary string lives until put returns, so a sink must not keep the view.
  out.put(std::string_view(Json(s).dump(-1, ' ', false, Json::error_handler_t::replace)));
}

template <typename Sink>
void put_bool(Sink& out, bool b) {
  out.put(b ? std::string_view("true") : std::string_view("false"));
}

template <typename Sink>
void put_number(Sink& out, uint64_t n) {
  out.put(std::string_view(std::to_string(n)));
}

std::string_view align_text(PreviewAlign a) {
  switch (a) {
    case PreviewAlign::center: return "center";
    case PreviewAlign::right: return "right";
    case PreviewAlign::justify: return "justify";
    // Leaves the switch so that left and a value outside the enum share the final return.
    case PreviewAlign::left: break;
  }
  return "left";
}

// The members of a paragraph after an opening brace (and the tag, when there is one).
template <typename Sink>
void put_paragraph_members(Sink& out, const PreviewParagraph& p) {
  // Starts without a comma, so a caller that writes a tag first must end it with one.
  out.put("\"heading\":");
  put_number(out, p.heading);
  out.put(",\"list\":");
  if (p.list) {
    out.put("{\"level\":");
    put_number(out, p.list->level);
    out.put(",\"ordered\":");
    put_bool(out, p.list->ordered);
    out.put(",\"number\":");
    put_number(out, p.list->number);
    out.put('}');
  } else {
    out.put("null");
  }
  out.put(",\"align\":\"");
  out.put(align_text(p.align));
  out.put("\",\"runs\":[");
  for (size_t i = 0; i < p.run_count(); ++i) {
    const PreviewRun r = p.run(i);
    if (i) out.put(',');
    out.put("{\"text\":");
    put_string(out, r.text);
    out.put(",\"bold\":");
    put_bool(out, r.bold);
    out.put(",\"italic\":");
    put_bool(out, r.italic);
    out.put(",\"underline\":");
    put_bool(out, r.underline);
    out.put('}');
  }
  out.put(']');
}

template <typename Sink>
void put_block(Sink& out, const PreviewBlock& block) {
  if (const auto* p = std::get_if<PreviewParagraph>(&block)) {
    out.put("{\"type\":\"paragraph\",");
    put_paragraph_members(out, *p);
    out.put('}');
    return;
  }
  out.put("{\"type\":\"table\",\"rows\":[");
  // A third alternative in PreviewBlock would make this std::get throw unless it is handled above.
  const auto& rows = std::get<PreviewTable>(block).rows;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out.put(',');
    out.put('[');
    // Rows hold cells and cells hold untagged paragraphs; one row with one empty cell gives
    // "rows":[[[]]].
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out.put(',');
      out.put('[');
      for (size_t k = 0; k < rows[r][c].size(); ++k) {
        if (k) out.put(',');
        out.put('{');
        put_paragraph_members(out, rows[r][c][k]);
        out.put('}');
      }
      out.put(']');
    }
    out.put(']');
  }
  out.put("]}");
}

template <typename Sink>
void put_preview(Sink& out, const AttachmentPreview& preview) {
  if (const auto* t = std::get_if<TablePreview>(&preview)) {
    out.put("{\"type\":\"table\",\"rows\":[");
    for (size_t r = 0; r < t->rows.size(); ++r) {
      if (r) out.put(',');
      out.put('[');
      for (size_t c = 0; c < t->rows[r].size(); ++c) {
        if (c) out.put(',');
        put_string(out, t->rows[r][c]);
      }
      out.put(']');
    }
    out.put("],\"delimiter\":");
    put_string(out, delimiter_text(t->delimiter));
    out.put(",\"total_rows\":");
    put_number(out, t->total_rows);
    out.put(",\"truncated\":");
    put_bool(out, t->truncated);
  } else if (const auto* x = std::get_if<TextPreview>(&preview)) {
    out.put("{\"type\":\"text\",\"text\":");
    put_string(out, x->text);
    out.put(",\"truncated\":");
    put_bool(out, x->truncated);
  } else {
    // Takes whatever is neither table nor text, so a new preview type needs its own branch before
    // this one.
    const auto& d = std::get<DocxPreview>(preview);
    out.put("{\"type\":\"document\",\"blocks\":[");
    for (size_t i = 0; i < d.blocks.size(); ++i) {
      if (i) out.put(',');
      put_block(out, d.blocks[i]);
    }
    out.put("],\"truncated\":");
    put_bool(out, d.truncated);
  }
  out.put('}');
}

}  // namespace

TextPreview build_text_preview(std::span<const uint8_t> plaintext) {
  TruncatedText t = truncate_text(decode_text(plaintext), kTextPreviewChars);
  return {std::move(t.text), t.truncated};
}

Result<AttachmentPreview> build_attachment_preview(PreviewJob job) {
  // Refuses before the file is opened; exactly 26,214,400 bytes still passes.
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
      // The ZIP reader works on these bytes without copying them, so plain must stay alive until
      // the parse returns.
      QV_ASSIGN(DocxPreview doc, parse_docx_preview(plain));
      return AttachmentPreview(std::move(doc));
    }
  }
  // Reached for a kind without a case, after the file has already been read and checked.
  return AppError::validation("no preview for this file type");
}

std::string attachment_preview_json(const AttachmentPreview& preview) {
  SizeSink size;
  // Counts the exact output length, escapes included: an untruncated text preview of "hi" comes to
  // 45 bytes.
  put_preview(size, preview);
  std::string out;
  out.reserve(size.size);
  TextSink text{out};
  put_preview(text, preview);
  return out;
}

}  // namespace quorvel
