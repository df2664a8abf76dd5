/*
 * Writes a document as WordprocessingML and packs it into a DOCX archive in memory. render_docx
 * passes one body string down through blocks_to_docx and list_to_docx, which call each other for
 * nested content and append paragraphs in reading order; a depth count carries the indent. Inlines
 * become runs, Para wraps them with their properties, and package adds the fixed parts that make
 * the body a complete file. Text is escaped once, in text_run, and everything above that handles
 * finished XML. Only the last step, zip_parts, can report an error.
 */
#include "core/export/docx_writer.h"

#include <zip.h>

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

namespace quorvel {

namespace {

// A twip is a twentieth of a point, so a level is 27 pt. The settings part repeats the number as
// its default tab stop, so a change here needs one there.
constexpr int kIndentStep = 540;  // twips per list or quote level

// --- XML text ------------------------------------------------------------------------------------

// The text with XML's five special characters escaped and the characters that XML 1.0 forbids
// (controls other than TAB, LF and CR, U+FFFE, U+FFFF) dropped, so word processors open the file.
std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so this test drops none of them.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF in UTF-8. The length test keeps the look-ahead
    // inside the text, and other characters that begin with EF are copied byte by byte.
    if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
      // With the loop's own step this passes all three bytes.
      i += 2;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += char(c);
    }
  }
  return out;
}

// --- runs and paragraphs -------------------------------------------------------------------------

struct RunProps {
  // Callers fill this struct by position, so the order of the fields is part of its use; a new
  // field belongs at the end, or each braced list must change.
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<int> size;  // half-points
  std::optional<std::string> colour;
  bool highlight = false;
};

// The order of the elements is the one the WordprocessingML schema demands inside w:rPr, not that
// of the struct; a new property must go in at its schema position.
std::string run_props(const RunProps& p) {
  std::string x;
  if (p.bold) x += "<w:b/><w:bCs/>";
  if (p.italic) x += "<w:i/><w:iCs/>";
  if (p.strike) x += "<w:strike/>";
  if (p.colour) x += fmt::format("<w:color w:val=\"{}\"/>", *p.colour);
  if (p.size) x += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", *p.size);
  if (p.highlight) x += "<w:highlight w:val=\"yellow\"/>";
  if (p.underline) x += "<w:u w:val=\"single\"/>";
  return x.empty() ? x : "<w:rPr>" + x + "</w:rPr>";
}

// One run of text; TABs and line feeds become their own elements.
std::string text_run(std::string_view text, const RunProps& p) {
  // "a\tb" becomes a text element for "a", a tab element and a text element for "b", all in one
  // run with the same properties.
  std::string body;
  std::string pending;
  auto flush = [&] {
    // Without xml:space="preserve" a word processor may drop spaces at the ends of the text, and
    // words in neighbouring runs would join.
    if (!pending.empty()) body += "<w:t xml:space=\"preserve\">" + xml_text(pending) + "</w:t>";
    pending.clear();
  };
  for (char c : text) {
    if (c == '\t') {
      flush();
      body += "<w:tab/>";
    } else if (c == '\n') {
      flush();
      body += "<w:br/>";
    } else {
      pending += c;
    }
  }
  flush();
  return "<w:r>" + run_props(p) + body + "</w:r>";
}

struct Para {
  // Measures are in twips, and runs must already be XML, since xml() inserts it unescaped.
  std::string jc;  // empty: the default justification
  // -1 leaves the attribute out, so the style decides; 0 is written as a real value.
  int before = -1, after = -1;
  // The first line starts at indent minus hanging, the others at indent.
  int indent = 0, hanging = 0;
  bool keep_next = false;
  std::string runs;

  // As in run_props, the schema fixes the order: keepNext, spacing, ind, jc.
  std::string xml() const {
    std::string pr;
    if (keep_next) pr += "<w:keepNext/>";
    if (before >= 0 || after >= 0) {
      pr += "<w:spacing";
      if (before >= 0) pr += fmt::format(" w:before=\"{}\"", before);
      if (after >= 0) pr += fmt::format(" w:after=\"{}\"", after);
      pr += "/>";
    }
    if (indent > 0 || hanging > 0) {
      pr += fmt::format("<w:ind w:left=\"{}\"", indent);
      if (hanging > 0) pr += fmt::format(" w:hanging=\"{}\"", hanging);
      pr += "/>";
    }
    if (!jc.empty()) pr += "<w:jc w:val=\"" + jc + "\"/>";
    return "<w:p>" + (pr.empty() ? pr : "<w:pPr>" + pr + "</w:pPr>") + runs + "</w:p>";
  }
};

std::string justification(Alignment a) {
  switch (a) {
    case Alignment::Left: return "left";
    case Alignment::Center: return "center";
    case Alignment::Right: return "right";
    case Alignment::Justify: break;
  }
  // "both" is the WordprocessingML word for text justified at both margins.
  return "both";
}

// Spacing after only: no before, no line spacing.
void docx_paragraph_spacing(Para& p, int after) { p.after = after; }

// Headings pass a size and force_bold; body text passes neither and takes the 12 pt of the
// document defaults. Returns the paragraph it was given, with the runs appended.
Para& inlines_to_docx_runs(Para& p, const std::vector<Inline>& inlines, std::optional<int> size, bool force_bold) {
  for (const Inline& in : inlines) {
    if (const auto* t = std::get_if<Inline::Text>(&in.node)) {
      p.runs += text_run(t->text, RunProps{t->bold || force_bold, t->italic, t->underline, t->strike, size, {}, false});
    } else if (const auto* f = std::get_if<Inline::Field>(&in.node)) {
      // The last member turns on the highlight for a field without a value, which then shows its
      // label in brackets. A value that is an empty string counts as filled and prints nothing.
      RunProps props{f->bold || force_bold, f->italic, f->underline, false, size, {}, !f->value};
      p.runs += text_run(f->value ? *f->value : "[" + f->label + "]", props);
    } else {
      // The break carries the size too, so it matches the text around it in a heading.
      p.runs += "<w:r>" + run_props(RunProps{false, false, false, false, size, {}, false}) + "<w:br/></w:r>";
    }
  }
  return p;
}

void blocks_to_docx(std::string& body, const std::vector<Block>& blocks, int depth);

// Without a start the items get bullets, otherwise numbers counted on from it. Markers are
// ordinary text followed by a tab, so the numbering part can stay empty and the word processor
// doesn't renumber.
void list_to_docx(std::string& body, const std::vector<std::vector<Block>>& items, std::optional<int64_t> start,
                  int depth) {
  int64_t counter = start.value_or(1);
  for (const auto& item : items) {
    const std::string marker = start ? fmt::format("{}.\t", counter) : std::string("\xE2\x80\xA2\t");
    Para line;
    // At depth 0 the indent is 540 and the hanging 540, so the marker stands at 0 and the text at
    // 540; one level deeper they stand at 540 and 1080.
    line.indent = (depth + 1) * kIndentStep;
    line.hanging = kIndentStep;
    line.runs = text_run(marker, RunProps{});
    // A leading paragraph shares the marker's line and is then skipped. An item that is empty or
    // begins with another kind of block gets a line with the marker alone, and its blocks all
    // follow below.
    auto rest = item.begin();
    if (!item.empty())
      if (const auto* lead = std::get_if<Block::Paragraph>(&item.front().node)) {
        line.jc = justification(lead->align);
        inlines_to_docx_runs(line, lead->inlines, std::nullopt, false);
        ++rest;
      }
    docx_paragraph_spacing(line, 120);
    body += line.xml();
    // The rest goes one level deeper, which is the same indent as the item's text, so later
    // paragraphs line up with the first.
    blocks_to_docx(body, std::vector<Block>(rest, item.end()), depth + 1);
    // The PDF layout steps with the same function, so both formats show the same numbers.
    counter = next_list_number(counter);
  }
}

void blocks_to_docx(std::string& body, const std::vector<Block>& blocks, int depth) {
  for (const Block& b : blocks) {
    if (const auto* p = std::get_if<Block::Paragraph>(&b.node)) {
      Para out;
      out.jc = justification(p->align);
      // Depth counts the enclosing lists and quotes alike: a paragraph in a quote inside a list
      // item has depth 2 and an indent of 1080.
      if (depth >= 1) out.indent = depth * kIndentStep;
      inlines_to_docx_runs(out, p->inlines, std::nullopt, false);
      docx_paragraph_spacing(out, 200);
      body += out.xml();
    } else if (const auto* h = std::get_if<Block::Heading>(&b.node)) {
      // Half-points: 15, 13 and 12 pt, the sizes the PDF layout uses. Headings take no indent at
      // any depth, also as in the PDF.
      const int size = h->level == 1 ? 30 : h->level == 2 ? 26 : 24;
      Para out;
      out.jc = justification(h->align);
      // Keeps the heading on the same page as the paragraph after it.
      out.keep_next = true;
      inlines_to_docx_runs(out, h->inlines, size, true);
      // 240 and 180 twips are 12 pt before and 9 pt after.
      out.before = 240;
      out.after = 180;
      body += out.xml();
    } else if (const auto* l = std::get_if<Block::BulletList>(&b.node)) {
      // Depth is passed on unchanged because list_to_docx adds the level itself.
      list_to_docx(body, l->items, std::nullopt, depth);
    } else if (const auto* o = std::get_if<Block::OrderedList>(&b.node)) {
      list_to_docx(body, o->items, o->start, depth);
    } else if (const auto* q = std::get_if<Block::Quote>(&b.node)) {
      // A quote has no paragraph of its own; it only indents its blocks, and an empty one writes
      // nothing.
      blocks_to_docx(body, q->blocks, depth + 1);
    } else {
      Para out;
      out.jc = "center";
      // A rule is drawn as a centred line of 60 underscores. This branch takes any block type not
      // tested above.
      out.runs = text_run(std::string(60, '_'), RunProps{});
      body += out.xml();
    }
  }
}

// 9 pt in grey 5a, which is 90 in decimal, the size and grey of the PDF's page bands.
std::string docx_header_footer_paragraph(const std::string& text, const std::string& jc) {
  Para p;
  p.jc = jc;
  p.runs = text_run(text, RunProps{false, false, false, false, 18, std::string("5a5a5a"), false});
  return p.xml();
}

// --- the package ---------------------------------------------------------------------------------

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in a slash because the kind of relationship is appended to it; kR, the namespace, must stay
// without one.
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The inner XML goes in as an argument, so braces in a document's text are not read as format
// fields. Both prefixes are declared because w:sectPr refers to header and footer through r:id.
std::string part(std::string_view root, std::string_view inner) {
  return fmt::format("{}<w:{} xmlns:w=\"{}\" xmlns:r=\"{}\">{}</w:{}>", kXmlDecl, root, kW, kR, inner, root);
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// A part must be entered in three places that agree: its content type, a relationship and the list
// of parts. Header and footer need a fourth, the reference in w:sectPr, and are left out of all
// four when meta has none.
Parts package(const std::string& body, const DocumentMeta& meta) {
  const bool header = meta.header.has_value(), footer = meta.footer.has_value();
  std::string types =
      std::string(kXmlDecl) +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // Part names here begin with a slash, while the entry names in the archive do not.
  auto override_type = [&](std::string_view name, std::string_view type) {
    types += fmt::format("<Override PartName=\"/{}\" ContentType=\"{}\"/>", name, type);
  };
  const std::string wml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  override_type("word/document.xml", wml + "document.main+xml");
  override_type("word/styles.xml", wml + "styles+xml");
  override_type("word/settings.xml", wml + "settings+xml");
  override_type("word/fontTable.xml", wml + "fontTable+xml");
  override_type("word/comments.xml", wml + "comments+xml");
  override_type("word/commentsExtended.xml", wml + "commentsExtended+xml");
  override_type("word/numbering.xml", wml + "numbering+xml");
  if (header) override_type("word/header1.xml", wml + "header+xml");
  if (footer) override_type("word/footer1.xml", wml + "footer+xml");
  override_type("docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  override_type("docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  override_type("docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml");
  types += "</Types>";

  // Targets are relative to the folder of the part that owns the list: "word/document.xml" from
  // the package root, but plain "styles.xml" from the main document.
  auto rels = [](const std::vector<std::array<std::string, 3>>& list) {
    std::string x = std::string(kXmlDecl) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, type, target] : list)
      x += fmt::format("<Relationship Id=\"{}\" Type=\"{}\" Target=\"{}\"/>", id, type, target);
    return x + "</Relationships>";
  };
  const std::string package_rels = rels({
      {"rId1", std::string(kRelType) + "officeDocument", "word/document.xml"},
      {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
       "docProps/core.xml"},
      {"rId3", std::string(kRelType) + "extended-properties", "docProps/app.xml"},
      {"rId4", std::string(kRelType) + "custom-properties", "docProps/custom.xml"},
  });
  std::vector<std::array<std::string, 3>> doc_rels = {
      {"rId1", std::string(kRelType) + "styles", "styles.xml"},
      {"rId2", std::string(kRelType) + "settings", "settings.xml"},
      {"rId3", std::string(kRelType) + "fontTable", "fontTable.xml"},
      {"rId4", std::string(kRelType) + "comments", "comments.xml"},
      {"rId5", "http://schemas.microsoft.com/office/2011/relationships/commentsExtended", "commentsExtended.xml"},
      {"rId6", std::string(kRelType) + "numbering", "numbering.xml"},
  };
  if (header) doc_rels.push_back({"rIdHeader1", std::string(kRelType) + "header", "header1.xml"});
  if (footer) doc_rels.push_back({"rIdFooter1", std::string(kRelType) + "footer", "footer1.xml"});

  // The references must come before the page size, and the finished element must be the last child
  // of w:body.
  std::string sect = "<w:sectPr>";
  if (header) sect += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader1\"/>";
  if (footer) sect += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter1\"/>";
  // In twips, 12240 by 15840 is 8.5 by 11 inches, US Letter. At about 567 twips to the centimetre
  // the margins are 3.5 cm at the top and 3 cm on the other sides.
  sect +=
      "<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
      "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" w:footer=\"992\" "
      "w:gutter=\"0\"/></w:sectPr>";

  // Runs without a size of their own get these 24 half-points, 12 pt.
  const std::string styles = part(
      "styles",
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" "
      "w:eastAsia=\"Times New Roman\" w:cs=\"Times New Roman\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr>"
      "</w:rPrDefault><w:pPrDefault/></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
      "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\"><w:name w:val=\"Default Paragraph Font\"/>"
      "<w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>");
  const std::string core =
      std::string(kXmlDecl) +
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>Quorvel</dc:creator></cp:coreProperties>";
  const std::string app =
      std::string(kXmlDecl) +
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
      "<Application>Quorvel</Application></Properties>";
  const std::string custom =
      std::string(kXmlDecl) +
      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\" "
      "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\"/>";
  // Kept as an ordered list, so the archive has its entries in the same order each time.
  Parts parts = {
      {"[Content_Types].xml", types},
      {"_rels/.rels", package_rels},
      {"docProps/core.xml", core},
      {"docProps/app.xml", app},
      {"docProps/custom.xml", custom},
      {"word/document.xml", part("document", "<w:body>" + body + sect + "</w:body>")},
      {"word/_rels/document.xml.rels", rels(doc_rels)},
      {"word/styles.xml", styles},
      {"word/settings.xml", part("settings", "<w:defaultTabStop w:val=\"540\"/><w:compat/>")},
      {"word/fontTable.xml", part("fonts", "<w:font w:name=\"Times New Roman\"><w:family w:val=\"roman\"/></w:font>")},
      {"word/comments.xml", part("comments", "")},
      {"word/commentsExtended.xml",
       fmt::format("{}<w15:commentsEx xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\"/>", kXmlDecl)},
      {"word/numbering.xml", part("numbering", "")},
  };
  if (header) parts.emplace_back("word/header1.xml", part("hdr", docx_header_footer_paragraph(*meta.header, "right")));
  if (footer) parts.emplace_back("word/footer1.xml", part("ftr", docx_header_footer_paragraph(*meta.footer, "left")));
  return parts;
}

// The parts as a ZIP archive in memory, each compressed with Deflate.
Result<std::string> zip_parts(const Parts& parts) {
  zip_error_t error;
  zip_error_init(&error);
  // The message is built before the error is released, because its text belongs to the error. Call
  // this once and as the last act, since it ends the life of the error object.
  auto fail = [&](std::string_view what) {
    std::string text = fmt::format("the DOCX package could not be written: {}: {}", what, zip_error_strerror(&error));
    zip_error_fini(&error);
    return AppError::export_failed(std::move(text));
  };
  // A source without data serves as the growing memory that the archive is written to.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) return fail("buffer");
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!archive) {
    // When opening fails the source still belongs to this function.
    zip_source_free(buffer);
    return fail("open");
  }
  // The archive takes over one reference and gives it up when closed or discarded; this second one
  // keeps the bytes readable afterwards.
  zip_source_keep(buffer);
  for (const auto& [name, content] : parts) {
    // The 0 means libzip neither frees nor copies the content. It reads it in zip_close, so the
    // parts must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t index = src ? zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // Adding a source hands it to the archive only on success, so after a failure it is freed
      // here.
      if (src) zip_source_free(src);
      // The code is copied first, because discarding the archive destroys its own error.
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      zip_discard(archive);
      zip_source_free(buffer);
      return fail(name);
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    zip_file_set_mtime(archive, zip_uint64_t(index), 315532800, 0);  // 1980-01-01: the same bytes every time
  }
  // Compression and writing happen here, not in the loop. A failed close leaves the archive open,
  // so it must still be discarded.
  if (zip_close(archive) != 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
    zip_discard(archive);
    zip_source_free(buffer);
    return fail("close");
  }
  std::string out;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    zip_source_free(buffer);
    return fail("read");
  }
  out.resize(size_t(st.size));
  zip_int64_t got = zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  // Gives up the last reference, once the bytes have been copied out.
  zip_source_free(buffer);
  // A short read counts as a failure, so a truncated package is not returned.
  if (got < 0 || zip_uint64_t(got) != st.size) return fail("read");
  zip_error_fini(&error);
  return out;
}

}  // namespace

// With no blocks the body holds just the section settings, and the result is still a complete
// package.
Result<std::string> render_docx(const std::vector<Block>& blocks, const DocumentMeta& meta) {
  std::string body;
  blocks_to_docx(body, blocks, 0);
  return zip_parts(package(body, meta));
}

}  // namespace quorvel
