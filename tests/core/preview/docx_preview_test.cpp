// The DOCX preview over hand-made packages (styles, numbering, runs, tables, content controls,
// prefixes, damage and caps) and over real files written by python-docx and LibreOffice.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/preview/docx_preview.h"
#include "docx_fixture.h"

namespace quorvel {
namespace {

using test::Part;

const PreviewParagraph& para(const DocxPreview& d, size_t i) { return std::get<PreviewParagraph>(d.blocks.at(i)); }

std::string texts(const PreviewParagraph& p) {
  std::string out;
  for (size_t i = 0; i < p.run_count(); ++i) {
    const PreviewRun r = p.run(i);
    out += "[" + std::string(r.text) + (r.bold ? "|b" : "") + (r.italic ? "|i" : "") + (r.underline ? "|u" : "") + "]";
  }
  return out;
}

std::string p(const std::string& ppr, const std::string& text) {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
std::string style(const std::string& id, const std::string& name, const std::string& outline = "") {
  return "<w:style w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" +
         (outline.empty() ? "" : "<w:pPr><w:outlineLvl w:val=\"" + outline + "\"/></w:pPr>") + "</w:style>";
}
std::string num(const std::string& id, const std::string& level) {
  return "<w:numPr><w:ilvl w:val=\"" + level + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>";
}
std::string wrap(const std::string& root, const std::string& inner) {
  return std::string("<w:") + root + " xmlns:w=\"" + test::kWordNs + "\">" + inner + "</w:" + root + ">";
}

class DocxPreviewTest : public ::testing::Test {
 protected:
  Result<DocxPreview> preview(const std::vector<Part>& parts) { return parse_docx_preview(maker_.pack(parts)); }
  DocxPreview ok(const std::vector<Part>& parts) {
    Result<DocxPreview> r = preview(parts);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? std::move(r).value() : DocxPreview{};
  }
  test::DocxMaker maker_;
};

TEST_F(DocxPreviewTest, HeadingsAlignmentAndLists) {
  const std::string styles = wrap("styles", style("Heading1", "heading 1") + style("TitleS", "Title") +
                                                style("H9", "Heading 9") + style("HX", "heading x", "1") +
                                                style("Out2", "Custom", "2") + style("Heading2", "heading 2") +
                                                "<w:style><w:name w:val=\"heading 3\"/></w:style>");
  const std::string numbering = wrap(
      "numbering",
      "<w:abstractNum w:abstractNumId=\"1\">"
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
      "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"none\"/></w:lvl><w:lvl w:ilvl=\"3\"><w:numFmt w:val=\"lowerRoman\"/></w:lvl>"
      "<w:lvl w:ilvl=\"4\"><w:numFmt w:val=\"upperLetter\"/></w:lvl><w:lvl w:ilvl=\"5\"/>"
      "<w:lvl w:ilvl=\"8\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"99\"/></w:num>");
  const std::string body =
      p("<w:pStyle w:val=\"Heading1\"/>", "h1") + p("<w:pStyle w:val=\"TitleS\"/>", "title") +
      p("<w:pStyle w:val=\"H9\"/>", "h9") + p("<w:pStyle w:val=\"HX\"/>", "hx") +
      p("<w:pStyle w:val=\"Out2\"/>", "out2") + p("<w:outlineLvl w:val=\"7\"/>", "own7") +
      p("<w:pStyle w:val=\"Heading2\"/><w:outlineLvl w:val=\"0\"/>", "style wins") +
      p("<w:outlineLvl w:val=\"+0\"/><w:jc w:val=\"both\"/>", "j") + p("<w:jc w:val=\"end\"/>", "r") +
      p("<w:jc w:val=\"start\"/>", "l") + p("<w:jc w:val=\"center\"/>", "c") +
      // Levels 0, 1, 1, 0, 1 under one numId: 1, 1, 2, 2, 1.
      p(num("1", "0"), "a") + p(num("1", "1"), "b") + p(num("1", "1"), "c") + p(num("1", "0"), "d") +
      p(num("1", "1"), "e") + p(num("2", "0"), "other list") + p(num("0", "0"), "no list") +
      p(num("7", "0"), "missing") + p(num("1", "12"), "deep") + p(num("1", "3"), "roman") + p(num("1", "4"), "letter") +
      p(num("1", "5"), "no format") + p(num("1", "2"), "none") + p(num("3", "0"), "no abstract");
  DocxPreview d = ok({{"word/document.xml", test::document_xml(body)},
                      {"word/styles.xml", styles},
                      {"word/numbering.xml", numbering}});
  EXPECT_FALSE(d.truncated);
  ASSERT_EQ(d.blocks.size(), 25u);
  const uint8_t headings[] = {1, 1, 6, 0, 3, 6, 2, 1};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(para(d, i).heading, headings[i]) << i;
  const PreviewAlign aligns[] = {PreviewAlign::justify, PreviewAlign::right, PreviewAlign::left, PreviewAlign::center};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(para(d, 7 + i).align, aligns[i]) << i;
  EXPECT_EQ(para(d, 0).align, PreviewAlign::left);
  EXPECT_EQ(para(d, 0).list, std::nullopt);
  struct L {
    uint8_t level;
    bool ordered;
    uint32_t number;
  };
  const L lists[] = {{0, true, 1}, {1, false, 1}, {1, false, 2}, {0, true, 2}, {1, false, 1}, {0, true, 1}};
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(para(d, 11 + i).list, (PreviewList{lists[i].level, lists[i].ordered, lists[i].number})) << i;
  EXPECT_EQ(para(d, 17).list, std::nullopt);
  EXPECT_EQ(para(d, 18).list, (PreviewList{0, false, 1}));
  EXPECT_EQ(para(d, 19).list, (PreviewList{8, false, 1}));
  EXPECT_EQ(para(d, 20).list->ordered, true);
  EXPECT_EQ(para(d, 21).list->ordered, true);
  EXPECT_EQ(para(d, 22).list->ordered, true);
  EXPECT_EQ(para(d, 23).list->ordered, false);
  EXPECT_EQ(para(d, 24).list, (PreviewList{0, false, 1}));
}

TEST_F(DocxPreviewTest, ParagraphsNumberedByTheirStyle) {
  // The list styles carry the numbering, as python-docx's and Word's "List Number" and "List
  // Bullet" do; a paragraph's own w:numPr, whole or in part, wins over its style's.
  const std::string styles = wrap(
      "styles",
      "<w:style w:styleId=\"ListNumber\"><w:name w:val=\"List Number\"/><w:pPr>" + num("10", "0") +
          "</w:pPr></w:style>"
          "<w:style w:styleId=\"ListNumber2\"><w:name w:val=\"List Number 2\"/><w:pPr>" +
          num("10", "1") +
          "</w:pPr></w:style>"
          "<w:style w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/><w:pPr><w:numPr><w:numId w:val=\"11\"/></w:numPr></w:pPr></w:style>"
          "<w:style w:styleId=\"NoList\"><w:name w:val=\"List Paragraph\"/><w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr></w:style>");
  const std::string numbering = wrap(
      "numbering",
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"10\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"11\"><w:abstractNumId w:val=\"2\"/></w:num>");
  const std::string body = p("<w:pStyle w:val=\"ListNumber\"/>", "one") +
                           p("<w:pStyle w:val=\"ListNumber2\"/>", "one a") +
                           p("<w:pStyle w:val=\"ListNumber\"/>", "two") + p("<w:pStyle w:val=\"ListBullet\"/>", "dot") +
                           p("<w:pStyle w:val=\"ListBullet\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr>", "inner dot") +
                           p("<w:pStyle w:val=\"ListBullet\"/>" + num("10", "0"), "own numbering") +
                           p("<w:pStyle w:val=\"NoList\"/>", "no list") + p("<w:pStyle w:val=\"Unknown\"/>", "plain");
  DocxPreview d = ok({{"word/document.xml", test::document_xml(body)},
                      {"word/styles.xml", styles},
                      {"word/numbering.xml", numbering}});
  ASSERT_EQ(d.blocks.size(), 8u);
  const std::optional<PreviewList> lists[] = {PreviewList{0, true, 1},
                                              PreviewList{1, true, 1},
                                              PreviewList{0, true, 2},
                                              PreviewList{0, false, 1},
                                              PreviewList{1, false, 1},
                                              PreviewList{0, true, 3},
                                              std::nullopt,
                                              std::nullopt};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(para(d, i).list, lists[i]) << texts(para(d, i));
}

TEST_F(DocxPreviewTest, RunsFlagsAndSkippedText) {
  auto r = [](const std::string& rpr, const std::string& text) {
    return "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
  };
  const std::string body = "<w:p>" + r("", "Hel") + r("", "lo") + "</w:p>" + "<w:p>" + r("", "Hel") + r("<w:b/>", "X") +
                           r("", "lo") + "</w:p>" + "<w:p>" + r("<w:b w:val=\"0\"/><w:u w:val=\"none\"/>", "plain") +
                           r("<w:i w:val=\"off\"/>", " too") + "</w:p>" + "<w:p>" +
                           r("<w:b/><w:u w:val=\"double\"/><w:i w:val=\"1\"/>", "all") + "</w:p>" +
                           "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r>" + r("", "deleted run") + "</w:del>" +
                           "<w:ins>" + r("", "inserted") + "</w:ins><w:hyperlink>" + r("", " link") + "</w:hyperlink>" +
                           "<w:r><w:instrText>PAGE</w:instrText></w:r><w:moveFrom>" + r("", "moved") + "</w:moveFrom>" +
                           "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:cr/><w:noBreakHyphen/><w:t>c</w:t></w:r>" +
                           "<w:r><w:t></w:t></w:r><w:sdt><w:sdtContent>" + r("", "!") +
                           "</w:sdtContent></w:sdt></w:p>" + "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr></w:p>";
  DocxPreview d = ok({{"word/document.xml", test::document_xml(body)}});
  ASSERT_EQ(d.blocks.size(), 6u);
  EXPECT_EQ(texts(para(d, 0)), "[Hello]");
  EXPECT_EQ(texts(para(d, 1)), "[Hel][X|b][lo]");
  EXPECT_EQ(texts(para(d, 2)), "[plain too]");
  EXPECT_EQ(texts(para(d, 3)), "[all|b|i|u]");
  EXPECT_EQ(texts(para(d, 4)), "[inserted linka\tb\n\n-c!]");
  EXPECT_EQ(para(d, 5).run_count(), 0u);
}

TEST_F(DocxPreviewTest, TablesAndContentControls) {
  const std::string body =
      "<w:sdt><w:sdtPr/><w:sdtContent>" + p("", "in control") + "<w:customXml>" + p("", "custom") +
      "</w:customXml></w:sdtContent></w:sdt>" + "<w:tbl><w:tblPr/><w:tr><w:tc>" + p("", "a1") + "<w:tbl><w:tr><w:tc>" +
      p("", "inner") + "</w:tc></w:tr></w:tbl>" + p("", "a2") + "</w:tc><w:tc><w:sdt><w:sdtContent>" + p("", "b") +
      "</w:sdtContent></w:sdt></w:tc></w:tr><w:tr><w:tc/></w:tr></w:tbl>" + "<w:bookmarkStart/>text<w:sectPr/>";
  DocxPreview d = ok({{"word/document.xml", test::document_xml(body)}});
  ASSERT_EQ(d.blocks.size(), 3u);
  EXPECT_EQ(texts(para(d, 0)), "[in control]");
  EXPECT_EQ(texts(para(d, 1)), "[custom]");
  const PreviewTable& t = std::get<PreviewTable>(d.blocks[2]);
  ASSERT_EQ(t.rows.size(), 2u);
  ASSERT_EQ(t.rows[0].size(), 2u);
  std::string cell0;
  for (const PreviewParagraph& q : t.rows[0][0]) cell0 += texts(q);
  EXPECT_EQ(cell0, "[a1][inner][a2]");
  EXPECT_EQ(texts(t.rows[0][1].at(0)), "[b]");
  EXPECT_EQ(t.rows[1], std::vector<PreviewCell>{PreviewCell{}});
}

TEST_F(DocxPreviewTest, MainNamespaceUnderAnyPrefix) {
  const std::string ns = test::kWordNs;
  const std::string prefixed = "<x:document xmlns:x=\"" + ns +
                               "\"><x:body><x:p><x:pPr><x:jc x:val=\"center\"/></x:pPr>"
                               "<x:r><x:rPr><x:b/></x:rPr><x:t>x</x:t></x:r></x:p></x:body></x:document>";
  const std::string by_default = "<document xmlns=\"" + ns + "\" xmlns:w=\"" + ns +
                                 "\"><body><p><pPr><jc w:val=\"center\"/>"
                                 "</pPr><r><rPr><b/></rPr><t>x</t></r></p></body></document>";
  for (const std::string& xml : {prefixed, by_default}) {
    DocxPreview d = ok({{"word/document.xml", xml}});
    ASSERT_EQ(d.blocks.size(), 1u);
    EXPECT_EQ(para(d, 0).align, PreviewAlign::center);
    EXPECT_EQ(texts(para(d, 0)), "[x|b]");
  }
  // Elements of another namespace with the same local names do not count; nor does a w:body
  // under the wrong namespace.
  const std::string other = "<w:document xmlns:w=\"" + ns +
                            "\" xmlns:o=\"urn:other\"><w:body><o:p><w:r><w:t>no</w:t></w:r></o:p>"
                            "<w:p><o:r><w:t>no</w:t></o:r><w:r><w:t>yes</w:t></w:r></w:p></w:body></w:document>";
  DocxPreview d = ok({{"word/document.xml", other}});
  ASSERT_EQ(d.blocks.size(), 1u);
  EXPECT_EQ(texts(para(d, 0)), "[yes]");
  Result<DocxPreview> wrong_body = preview({{"word/document.xml", "<document xmlns=\"urn:x\"><body/></document>"}});
  ASSERT_FALSE(wrong_body.ok());
  EXPECT_EQ(wrong_body.error(), AppError::validation("not a Word document"));
}

TEST_F(DocxPreviewTest, RefusedPackagesAndParts) {
  const AppError not_word = AppError::validation("not a Word document");
  const std::string good = test::document_xml(p("", "x"));
  struct Case {
    const char* name;
    std::vector<Part> parts;
  };
  const Case cases[] = {
      {"no main part", {{"word/other.xml", good}}},
      {"no body", {{"word/document.xml", wrap("document", "<w:p/>")}}},
      {"malformed", {{"word/document.xml", good.substr(0, good.size() - 3)}}},
      {"DTD",
       {{"word/document.xml",
         "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY e \"x\">]>" + good.substr(good.find("<w:document"))}}},
      {"DTD after a comment",
       {{"word/document.xml", "<!-- a -- b --><!DOCTYPE d SYSTEM \"x.dtd\">" + good.substr(good.find("<w:document"))}}},
      {"not UTF-8", {{"word/document.xml", test::document_xml(p("", "caf\xE9"))}}},
      {"main part in BZIP2", {{"word/document.xml", good, true}}},
      {"malformed styles", {{"word/document.xml", good}, {"word/styles.xml", "<w:styles"}}},
      {"DTD in numbering", {{"word/document.xml", good}, {"word/numbering.xml", "<!DOCTYPE n><n/>"}}},
  };
  for (const Case& c : cases) {
    Result<DocxPreview> r = preview(c.parts);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), not_word) << c.name;
  }
  for (std::string_view bytes : {std::string_view("plain text, not a package"), std::string_view()}) {
    Result<DocxPreview> r = parse_docx_preview({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), not_word);
  }
  // An optional part that cannot be opened is left out: no heading styles.
  DocxPreview d = ok({{"word/document.xml", test::document_xml(p("<w:pStyle w:val=\"H\"/>", "x"))},
                      {"word/styles.xml", wrap("styles", style("H", "heading 1")), true}});
  EXPECT_EQ(para(d, 0).heading, 0);
  // A comment and a processing instruction before the root are no declaration.
  ok({{"word/document.xml",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- <!DOCTYPE --><?pi x?>" + good.substr(good.find("<w:document"))}});
}

// A main part of `size` bytes: one paragraph, then elements that the walk passes over (a text
// node that long would pass the XML reader's own cap).
std::string padded_document(size_t size) {
  const std::string head = test::document_xml(p("", "x"));
  const std::string tail = "</w:document>";
  std::string xml = head.substr(0, head.size() - tail.size());
  const std::string filler = "<w:bookmarkEnd" + std::string(8192 - 16, ' ') + "/>";
  while (xml.size() + filler.size() + tail.size() <= size) xml += filler;
  xml += std::string(size - xml.size() - tail.size(), ' ');
  return xml + tail;
}

TEST_F(DocxPreviewTest, PartDeclaredOverTheCap) {
  const std::string good = test::document_xml(p("", "x"));
  const std::string big = padded_document(kDocxPartBytes + 1);
  for (const std::vector<Part>& parts : {std::vector<Part>{{"word/document.xml", big}},
                                         std::vector<Part>{{"word/document.xml", good}, {"word/numbering.xml", big}}}) {
    Result<DocxPreview> r = preview(parts);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::validation("document too large to preview"));
  }
  // Exactly at the cap is read.
  const std::string at_cap = padded_document(kDocxPartBytes);
  ASSERT_EQ(at_cap.size(), kDocxPartBytes);
  EXPECT_EQ(ok({{"word/document.xml", at_cap}}).blocks.size(), 1u);
}

TEST_F(DocxPreviewTest, BlockCharacterAndNodeLimits) {
  auto paragraphs = [](size_t n) {
    std::string body;
    body.reserve(n * 6);
    for (size_t i = 0; i < n; ++i) body += "<w:p/>";
    return body;
  };
  DocxPreview at = ok({{"word/document.xml", test::document_xml(paragraphs(kDocxBlocks + 1))}});
  EXPECT_EQ(at.blocks.size(), kDocxBlocks + 1);
  EXPECT_FALSE(at.truncated);
  DocxPreview over = ok({{"word/document.xml", test::document_xml(paragraphs(kDocxBlocks + 2))}});
  EXPECT_EQ(over.blocks.size(), kDocxBlocks + 1);
  EXPECT_TRUE(over.truncated);

  const std::string million(1'000'000, 'a');
  DocxPreview chars = ok({{"word/document.xml", test::document_xml(p("", million) + p("", million) + "<w:p/>")}});
  EXPECT_EQ(chars.blocks.size(), 3u);
  EXPECT_FALSE(chars.truncated);
  chars = ok({{"word/document.xml", test::document_xml(p("", million) + p("", million + "b") + p("", "c"))}});
  EXPECT_EQ(chars.blocks.size(), 2u);
  EXPECT_TRUE(chars.truncated);

  // Rows stop after the row in which a limit passed; the table still counts as a block.
  std::string rows;
  for (int i = 0; i < 3; ++i) rows += "<w:tr><w:tc>" + p("", million) + "</w:tc></w:tr>";
  DocxPreview table = ok({{"word/document.xml", test::document_xml("<w:tbl>" + rows + "</w:tbl>" + p("", "after"))}});
  ASSERT_EQ(table.blocks.size(), 1u);
  EXPECT_EQ(std::get<PreviewTable>(table.blocks[0]).rows.size(), 3u);
  EXPECT_TRUE(table.truncated);

  // w:document, w:body and the paragraphs are the nodes of the part.
  DocxPreview nodes = ok({{"word/document.xml", test::document_xml(paragraphs(kDocxPartNodes - 2))}});
  EXPECT_TRUE(nodes.truncated);
  Result<DocxPreview> too_many = preview({{"word/document.xml", test::document_xml(paragraphs(kDocxPartNodes - 1))}});
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), AppError::validation("not a Word document"));
}

TEST_F(DocxPreviewTest, RunAndCellLimits) {
  // Runs whose flags alternate do not join.
  auto runs = [](size_t n) {
    std::string body = "<w:p>";
    for (size_t i = 0; i < n; ++i)
      body += i % 2 ? "<w:r><w:t>y</w:t></w:r>" : "<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r>";
    return body + "</w:p>";
  };
  // Rows of cells: each row and each cell counts.
  auto table = [](size_t rows, size_t cells) {
    std::string body = "<w:tbl>";
    for (size_t r = 0; r < rows; ++r) {
      body += "<w:tr>";
      for (size_t c = 0; c < cells; ++c) body += "<w:tc/>";
      body += "</w:tr>";
    }
    return body + "</w:tbl>";
  };
  struct Case {
    const char* name;
    std::string body;
    bool truncated;
    size_t items;  // runs of the first paragraph, or rows and cells of the first table
  };
  const std::vector<Case> cases{
      // As with characters, the run that passes the limit is kept and the walk stops after it.
      {"one run past the limit, nothing after it", runs(kDocxRuns + 1), false, kDocxRuns + 1},
      {"two runs past the limit", runs(kDocxRuns + 2), true, kDocxRuns + 1},
      {"rows and cells at the limit", table(kDocxCells / 100, 99), false, kDocxCells},
      {"one row more", table(kDocxCells / 100, 99) + table(1, 1), true, kDocxCells + 1},
      {"rows without cells", table(kDocxCells + 5, 0), true, kDocxCells + 1},
  };
  for (const Case& c : cases) {
    DocxPreview d = ok({{"word/document.xml", test::document_xml(c.body)}});
    EXPECT_EQ(d.truncated, c.truncated) << c.name;
    ASSERT_FALSE(d.blocks.empty()) << c.name;
    size_t items = 0;
    for (const PreviewBlock& b : d.blocks) {
      if (const auto* para = std::get_if<PreviewParagraph>(&b)) items += para->run_count();
      if (const auto* t = std::get_if<PreviewTable>(&b))
        for (const auto& row : t->rows) items += 1 + row.size();
    }
    EXPECT_EQ(items, c.items) << c.name;
  }
}

TEST_F(DocxPreviewTest, AttributesPerElementAndPart) {
  auto attributes = [](size_t n) {
    std::string a;
    for (size_t i = 0; i < n; ++i) a += " a" + std::to_string(i) + "=\"v\"";
    return a;
  };
  const std::string too_large = "document too large to preview";
  const std::vector<std::pair<std::string, std::string>> cases{
      {"<w:p" + attributes(kDocxElementAttributes) + "/>", ""},
      {"<w:p" + attributes(kDocxElementAttributes + 1) + "/>", too_large},
      // Only "=" in a start tag and outside quotes counts.
      {"<w:p" + attributes(kDocxElementAttributes) + " t=\"a=b=c\" " + "/>", too_large},
      {"<w:p" + attributes(kDocxElementAttributes - 1) + " t='a=b=c'/>", ""},
      {"<!--" + std::string(300, '=') + "--><w:p/><?pi " + std::string(300, '=') + "?>", ""},
      {"<w:p><w:r><w:t><![CDATA[" + std::string(300, '=') + "]]>" + std::string(300, '=') + "</w:t></w:r></w:p>", ""},
  };
  for (const auto& [body, error] : cases) {
    Result<DocxPreview> r = preview({{"word/document.xml", test::document_xml(body)}});
    if (error.empty()) {
      EXPECT_TRUE(r.ok()) << body.substr(0, 80);
    } else {
      ASSERT_FALSE(r.ok()) << body.substr(0, 80);
      EXPECT_EQ(r.error(), AppError::validation(error)) << body.substr(0, 80);
    }
  }
  // The same bound holds for the optional parts.
  Result<DocxPreview> styles = preview({{"word/document.xml", test::document_xml("<w:p/>")},
                                        {"word/styles.xml", wrap("styles", "<w:style" + attributes(300) + "/>")}});
  ASSERT_FALSE(styles.ok());
  EXPECT_EQ(styles.error(), AppError::validation(too_large));
}

TEST_F(DocxPreviewTest, PythonDocxFile) {
  if (test::run_command(test::python() + " -c 'import docx' 2>/dev/null").status != 0)
    GTEST_SKIP() << "python3-docx is not installed (scripts/setup.sh installs it)";
  DocxPreview d = parse_docx_preview(test::read_bytes(maker_.made("python-docx"))).value();
  EXPECT_FALSE(d.truncated);
  ASSERT_EQ(d.blocks.size(), 9u);
  EXPECT_EQ(para(d, 0).heading, 1);  // Title
  EXPECT_EQ(texts(para(d, 0)), "[Informe pericial]");
  EXPECT_EQ(para(d, 1).heading, 1);
  EXPECT_EQ(texts(para(d, 2)), "[Texto ][en negrita|b][ y ][cursiva|i]");
  EXPECT_EQ(para(d, 3).heading, 2);
  EXPECT_EQ(para(d, 4).list, (PreviewList{0, true, 1}));
  EXPECT_EQ(para(d, 5).list, (PreviewList{0, true, 2}));
  EXPECT_EQ(para(d, 6).list, (PreviewList{0, false, 1}));
  EXPECT_EQ(texts(para(d, 6)),
            "[vi\xC3\xB1"
            "eta]");
  EXPECT_EQ(para(d, 7).align, PreviewAlign::center);
  const PreviewTable& t = std::get<PreviewTable>(d.blocks.at(8));
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(texts(t.rows[1][1].at(0)), "[c11]");

  // Items that only their style numbers, as python-docx writes them by default.
  DocxPreview styled = parse_docx_preview(test::read_bytes(maker_.made("python-docx-style-lists"))).value();
  ASSERT_EQ(styled.blocks.size(), 3u);
  EXPECT_EQ(para(styled, 0).list, (PreviewList{0, true, 1}));
  EXPECT_EQ(para(styled, 1).list, (PreviewList{0, true, 2}));
  EXPECT_EQ(para(styled, 2).list, (PreviewList{0, false, 1}));
}

TEST_F(DocxPreviewTest, LibreOfficeFile) {
  if (test::run_command("command -v soffice >/dev/null").status != 0)
    GTEST_SKIP() << "LibreOffice is not installed (scripts/setup.sh installs libreoffice-writer-nogui)";
  const test::TempDir& dir = maker_.dir();
  std::ofstream(dir / "demanda.html")
      << "<html><body><h1>Demanda</h1><p>Primer <b>hecho</b> probado.</p><h2>Hechos</h2>"
         "<ol><li>uno</li><li>dos</li></ol><ul><li>punto</li></ul><p align=\"center\">centro</p>"
         "<table><tr><td>a</td><td>b</td></tr></table></body></html>";
  const std::string cmd = "cd " + test::shell_quote(dir.path().string()) + " && soffice -env:UserInstallation=file://" +
                          (dir / "profile").string() +
                          " --headless --infilter='HTML (StarWriter)' --convert-to 'docx:MS Word 2007 XML'"
                          " demanda.html >/dev/null 2>&1";
  ASSERT_EQ(test::run_command(cmd).status, 0) << cmd;
  DocxPreview d = parse_docx_preview(test::read_bytes(dir / "demanda.docx")).value();
  std::vector<const PreviewParagraph*> ps;
  for (const PreviewBlock& b : d.blocks)
    if (const auto* q = std::get_if<PreviewParagraph>(&b); q && q->run_count() > 0) ps.push_back(q);
  ASSERT_GE(ps.size(), 7u);
  EXPECT_EQ(ps[0]->heading, 1);
  EXPECT_EQ(texts(*ps[0]), "[Demanda]");
  EXPECT_EQ(texts(*ps[1]), "[Primer ][hecho|b][ probado.]");
  EXPECT_EQ(ps[2]->heading, 2);
  EXPECT_EQ(ps[3]->list, (PreviewList{0, true, 1}));
  EXPECT_EQ(ps[4]->list, (PreviewList{0, true, 2}));
  ASSERT_TRUE(ps[5]->list.has_value());
  EXPECT_FALSE(ps[5]->list->ordered);
  EXPECT_EQ(ps[6]->align, PreviewAlign::center);
  EXPECT_TRUE(std::any_of(d.blocks.begin(), d.blocks.end(),
                          [](const PreviewBlock& b) { return std::holds_alternative<PreviewTable>(b); }));
}

}  // namespace
}  // namespace quorvel
