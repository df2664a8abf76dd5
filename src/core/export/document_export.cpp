/*
 * Loads a stored document, renders it as PDF or DOCX and puts the bytes on disk together with an
 * event log entry. export_document_file runs the chain: load_document_export fills a
 * DocumentExport from row, body and profile, render_document turns it into bytes, and
 * place_export_file writes them. The first error ends the chain, so no file is begun until loading
 * and rendering have succeeded. The JSON functions feed the PDF path, where render_document_pdf
 * lays out the result of document_data; DOCX is built straight from the blocks.
 */
#include "core/export/document_export.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/store_steps.h"
#include "core/documents/documents.h"
#include "core/export/document_layout.h"
#include "core/export/docx_writer.h"
#include "platform/files.h"
#include "store/database.h"
#include "store/event_log.h"
#include "store/profile.h"

namespace quorvel {

namespace {

constexpr std::string_view kSeparator = " \xC2\xB7 ";  // space, U+00B7 MIDDLE DOT, space

// Justify leaves the switch for the final return, so each path yields a name. The PDF layout draws
// a heading marked "justify" as left-aligned.
std::string_view align_name(Alignment a) {
  switch (a) {
    case Alignment::Left: return "left";
    case Alignment::Center: return "center";
    case Alignment::Right: return "right";
    case Alignment::Justify: break;
  }
  return "justify";
}

Json inline_json(const Inline& in) {
  Json o = Json::object();
  if (const auto* t = std::get_if<Inline::Text>(&in.node)) {
    o["t"] = "text";
    o["text"] = t->text;
    o["bold"] = t->bold;
    o["italic"] = t->italic;
    o["underline"] = t->underline;
    o["strike"] = t->strike;
  } else if (const auto* f = std::get_if<Inline::Field>(&in.node)) {
    o["t"] = "field";
    o["key"] = f->key;
    o["label"] = f->label;
    // inline_text prints a string value as it stands, even an empty one, and shows the highlighted
    // "[label]" for anything else.
    o["value"] = json_or_null<Json>(f->value);
    o["bold"] = f->bold;
    o["italic"] = f->italic;
    o["underline"] = f->underline;
  } else {
    o["t"] = "break";
  }
  return o;
}

Json inlines_json(const std::vector<Inline>& inlines) {
  Json a = Json::array();
  for (const Inline& in : inlines) a.push_back(inline_json(in));
  return a;
}

// Recursive with serialize_block, which comes back here for quotes and list items, so the JSON
// nests as deep as the blocks do.
Json blocks_json(const std::vector<Block>& blocks) {
  Json a = Json::array();
  for (const Block& b : blocks) a.push_back(serialize_block(b));
  return a;
}

// An empty item stays as an empty array, so the layout still draws its marker and the numbering
// keeps its place.
Json items_json(const std::vector<std::vector<Block>>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(blocks_json(item));
  return a;
}

// The extension of a file name: the text after its last "."; none when the only "." leads.
std::optional<std::string_view> name_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // ".pdf" has no extension by this rule, while "fin." has an empty one; export_file_name treats
  // the two differently.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The extensions of document files, which an export's own extension replaces.
constexpr std::string_view kDocumentExtensions[] = {"pdf", "docx", "doc", "odt", "rtf", "txt", "csv", "html", "htm"};

// Only A to Z are folded, whatever the locale; bytes of accented UTF-8 letters must match exactly.
// The size check also keeps b[i] in range.
bool same_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view export_format_extension(ExportFormat format) { return format == ExportFormat::pdf ? "pdf" : "docx"; }

Json serialize_block(const Block& block) {
  Json o = Json::object();
  // The branches are chosen at compile time because the alternatives have different members. The
  // last one takes whatever type is left, so a new block type needs its own branch or it is
  // written as a rule.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Block::Paragraph>) {
          o["t"] = "para";
          o["align"] = align_name(v.align);
          o["inl"] = inlines_json(v.inlines);
        } else if constexpr (std::is_same_v<T, Block::Heading>) {
          o["t"] = "heading";
          o["align"] = align_name(v.align);
          o["inl"] = inlines_json(v.inlines);
          o["level"] = int(v.level);
        } else if constexpr (std::is_same_v<T, Block::BulletList>) {
          o["t"] = "bullet";
          o["items"] = items_json(v.items);
        } else if constexpr (std::is_same_v<T, Block::OrderedList>) {
          o["t"] = "ordered";
          o["items"] = items_json(v.items);
          // Only the first number is stored; the layout counts on from it with next_list_number.
          o["start"] = v.start;
        } else if constexpr (std::is_same_v<T, Block::Quote>) {
          o["t"] = "quote";
          o["blocks"] = blocks_json(v.blocks);
        } else {
          o["t"] = "rule";
        }
      },
      block.node);
  return o;
}

Json document_data(const DocumentExport& doc) {
  Json meta = Json::object();
  meta["title"] = doc.meta.title;
  meta["lang"] = doc.meta.lang;
  meta["header"] = json_or_null<Json>(doc.meta.header);
  meta["footer"] = json_or_null<Json>(doc.meta.footer);
  meta["page_label"] = doc.meta.page_label;
  Json data = Json::object();
  data["blocks"] = blocks_json(doc.blocks);
  data["meta"] = std::move(meta);
  return data;
}

Result<DocumentExport> load_document_export(const StoreContext& ctx, std::string_view document_id,
                                            std::string_view lang) {
  QV_ASSIGN(Document row, get_document_row(ctx, document_id));
  QV_ASSIGN(std::vector<Block> blocks, parse_document_body(row.body_json));
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Profile profile, load_profile(db));
  const bool en = lang == "en";
  DocumentExport doc;
  doc.document_id = std::string(document_id);
  doc.archive_id = row.archive_id;
  doc.meta.title = row.title;
  doc.meta.lang = en ? "en" : "es";
  doc.meta.header = profile.firm_name;
  // With name "N", number "123" and e-mail "E", English gives "N · Bar No. 123 · E".
  doc.meta.footer = fmt::format("{}{}{} {}{}{}", profile.full_name, kSeparator, en ? "Bar No." : "Colegiado núm.",
                                profile.bar_number, kSeparator, profile.email);
  doc.meta.page_label = en ? "Page" : "Página";
  // Counted before the blocks are moved away on the next line.
  doc.missing_fields = static_cast<int64_t>(missing_field_keys(blocks).size());
  doc.blocks = std::move(blocks);
  return doc;
}

// This tests for docx and export_format_extension for pdf, so a further format needs a case in
// both.
Result<std::string> render_document(const DocumentExport& doc, ExportFormat format) {
  if (format == ExportFormat::docx) return render_docx(doc.blocks, doc.meta);
  return render_document_pdf(doc);
}

Status log_document_exported(const StoreContext& ctx, const DocumentExport& doc, ExportFormat format) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  Json payload = Json::object();
  payload["format"] = export_format_extension(format);
  payload["missing_fields"] = doc.missing_fields;
  return log_event(db, *ctx.clock, doc.archive_id, ctx.open_session, event_kind::kDocumentExported, doc.document_id,
                   std::move(payload));
}

// For PDF, "brief.DOC" becomes "brief.pdf", "archive.tar.gz" becomes "archive.tar.gz.pdf", and
// "brief.PDF" is returned with its own capitals.
std::string export_file_name(std::string_view name, ExportFormat format) {
  const std::string_view ext = export_format_extension(format);
  auto current = name_extension(name);
  if (current && same_ascii_folded(*current, ext)) return std::string(name);
  if (current && current->empty()) return std::string(name) + std::string(ext);  // "fin." -> "fin.pdf"
  // Only the extension of a document file gives way: in "Contrato Sr. Pérez" or "archive.tar.gz"
  // the text after the last dot is part of the name.
  const bool known = current && std::any_of(std::begin(kDocumentExtensions), std::end(kDocumentExtensions),
                                            [&](std::string_view k) { return same_ascii_folded(*current, k); });
  // The extra 1 removes the dot: "brief.doc" has 9 characters, and 9 - 3 - 1 leaves the 5 of
  // "brief".
  std::string out(known ? name.substr(0, name.size() - current->size() - 1) : name);
  return out + "." + std::string(ext);
}

// Only the last component is changed, so a dot in a folder name plays no part.
fs::path export_target_path(const fs::path& chosen, ExportFormat format) {
  return chosen.parent_path() / export_file_name(chosen.filename().string(), format);
}

Status place_export_file(const StoreContext& ctx, const fs::path& target, bool may_replace, std::string_view bytes,
                         const std::function<Status()>& place) {
  // Checked before anything is written, so a locked store leaves no new sibling behind.
  QV_TRY(require_store(ctx));
  QV_ASSIGN(fs::path written, write_new_sibling(target, bytes));
  return place_file_with_entry(ctx, written, target, may_replace, place);
}

Result<std::string> export_document_file(const StoreContext& ctx, std::string_view document_id, ExportFormat format,
                                         std::string_view lang, const fs::path& chosen) {
  QV_ASSIGN(DocumentExport doc, load_document_export(ctx, document_id, lang));
  QV_ASSIGN(std::string bytes, render_document(doc, format));
  const fs::path target = export_target_path(chosen, format);
  // Choosing "brief.pdf" for a PDF leaves the path equal, so an existing file may be replaced;
  // "brief.doc" turns into "brief.pdf", which may not. The log entry is handed over as a callback
  // so that file and entry are placed together.
  QV_TRY(
      place_export_file(ctx, target, target == chosen, bytes, [&] { return log_document_exported(ctx, doc, format); }));
  return target.string();
}

}  // namespace quorvel
