// The exported files themselves: the document PDF read back with Poppler's tools, the DOCX read
// back with python-docx and converted by LibreOffice, and the files the export writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/export/docx_writer.h"
#include "core/export/export_fixture.h"
#include "support/pdf_tools.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Every block kind: headings, marks, breaks, fields filled, unfilled and struck, lists with their
// numbers and nesting, a quote, a rule and an empty paragraph.
const std::string kBody = R"({"type":"doc","content":[
  {"type":"heading","attrs":{"level":1,"textAlign":"justify"},"content":[{"type":"text","text":"Demanda de alimentos"}]},
  {"type":"paragraph","content":[{"type":"text","text":"Señor juez: "},
    {"type":"text","text":"antes","marks":[{"type":"bold"}]},{"type":"hardBreak","marks":[{"type":"bold"}]},
    {"type":"text","text":"después","marks":[{"type":"bold"}]},{"type":"text","text":" de la audiencia en "},
    {"type":"placeholder","attrs":{"key":"c.city","label":"Ciudad","value":"Cuenca"}},{"type":"text","text":" el "},
    {"type":"placeholder","attrs":{"key":"c.date","label":"Fecha de la audiencia"},"marks":[{"type":"strike"},{"type":"italic"}]},
    {"type":"text","text":".","marks":[{"type":"strike"}]}]},
  {"type":"paragraph"},
  {"type":"orderedList","attrs":{"start":4},"content":[
    {"type":"listItem","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"Cuarto"}]}]},
    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Quinto"}]},
      {"type":"paragraph","content":[{"type":"text","text":"Segundo párrafo"}]},
      {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Cita dentro"}]}]}]},
    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Sexto"}]}]}]},
  {"type":"bulletList","content":[
    {"type":"listItem","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Título en lista"}]}]},
    {"type":"listItem","content":[]}]},
  {"type":"horizontalRule"},
  {"type":"paragraph","attrs":{"textAlign":"right"},"content":[{"type":"text","text":"Atentamente, ñandú"}]}]})";

// Tests that depend on Python or LibreOffice ask has_tool first and skip when the program is
// absent, so a machine without them still runs the PDF checks that need neither.
class DocumentFilesTest : public ExportTest {
 protected:
  // The folder lies in the build tree, not in the test's own directory. Creating it again when it
  // already exists is no error, so any test may call this.
  static std::string pictures() {
    fs::path dir = fs::path(QV_BINARY_DIR) / "pictures";
    fs::create_directories(dir);
    return dir.string();
  }
  // The shell's "command -v" takes a bare name, looked up on PATH, as well as an absolute path, so
  // "soffice" and "/usr/bin/python3" both work. Its output is discarded because only the exit
  // status counts.
  static bool has_tool(const std::string& name) {
    return run_command("command -v " + name + " >/dev/null").status == 0;
  }
  // LibreOffice's PDF of a DOCX, beside it; the output of a failed conversion.
  std::optional<std::string> convert_docx(const fs::path& docx) const {
    // LibreOffice locks its user profile, and a second instance on the same profile does not run
    // on its own. A profile inside the test's directory keeps the conversion apart from an open
    // desktop session and from other tests.
    const fs::path profile = db.dir().path() / "lo-profile";
    auto converted = run_command("HOME=" + shell_quote(db.dir().path().string()) +
                                 " soffice --headless --norestore -env:UserInstallation=file://" + profile.string() +
                                 " --convert-to pdf --outdir " + shell_quote(docx.parent_path().string()) + " " +
                                 shell_quote(docx.string()) + " 2>&1");
    // An empty result means success, which is why callers assert that the returned optional is
    // false and print its text otherwise.
    if (converted.status == 0) return std::nullopt;
    return converted.out;
  }
};

// The chosen name has no extension, so the export adds ".pdf" and returns the path it really
// wrote.
TEST_F(DocumentFilesTest, PdfIsLetterPortraitWithItsTitleFieldsAndPageFooter) {
  Document d = make("Demanda", kBody);
  auto written = export_document_file(run, d.id, ExportFormat::pdf, "es", out("demanda"));
  ASSERT_TRUE(written.ok()) << describe(written.error());
  const fs::path pdf = out("demanda.pdf");
  EXPECT_EQ(*written, pdf.string());
  EXPECT_EQ(pdf_info(pdf, "Title"), "Demanda");
  // US letter is 8.5 by 11 inches, and at 72 points to the inch that is 612 by 792.
  EXPECT_EQ(pdf_info(pdf, "Page size"), "612 x 792 pts (letter)");
  EXPECT_EQ(pdf_info(pdf, "Pages"), "1");
  const std::string text = pdf_text(pdf);
  // The pieces are searched separately because the extracted text has line breaks where the layout
  // puts them. "después" starts a piece of its own since a hard break stands before it.
  for (const char* part :
       {"Ruiz & Asociados", "Demanda de alimentos", "Señor juez: antes", "después de la audiencia en Cuenca el",
        "[Fecha de la audiencia].", "4.", "5.", "6.", "Cuarto", "Quinto", "Segundo párrafo", "Cita dentro", "Sexto",
        "Título en lista", "Atentamente, ñandú", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com", "Página 1 / 1"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  EXPECT_EQ(text.find("Cuenca]"), std::string::npos);  // a filled field prints its value only
  // Poppler's font listing has yes/no columns for embedded, subset and Unicode map. Each font's
  // row must show two adjacent "yes" entries.
  for (const std::string& font : pdf_fonts(pdf)) EXPECT_NE(font.find(" yes yes "), std::string::npos) << font;
  EXPECT_TRUE(pdf_picture(pdf, 1, fs::path(pictures()) / "document-page"));
  // rfind with position 0 can only match at the start, so this is a prefix test on the newest
  // event.
  EXPECT_EQ(db.events().back().rfind("document_exported|", 0), 0u);
  // "Ciudad" has a value and "Fecha de la audiencia" has none, so one field is missing.
  EXPECT_NE(db.events().back().find(R"({"format":"pdf","missing_fields":1})"), std::string::npos);
}

// The total in "Page n / total" is known only once the whole text is laid out, so every page is
// read by itself and has to carry both its own number and the final count.
TEST_F(DocumentFilesTest, LongDocumentFooterCountsEveryPage) {
  std::string body = R"({"type":"doc","content":[)";
  for (int i = 0; i < 80; ++i)
    body += std::string(i ? "," : "") + R"({"type":"paragraph","content":[{"type":"text","text":"Párrafo )" +
            std::to_string(i) +
            R"(: la parte demandada no ha cumplido con las obligaciones que le impone la ley y la sentencia."}]})";
  Document d = make("Larga", body + "]}");
  auto written = export_document_file(run, d.id, ExportFormat::pdf, "en", out("larga.pdf"));
  ASSERT_TRUE(written.ok()) << describe(written.error());
  const int pages = std::stoi(pdf_info(out("larga.pdf"), "Pages"));
  // With more than two pages there is at least one that is neither first nor last, so a footer set
  // only at the ends would be caught.
  ASSERT_GT(pages, 2);
  for (int n = 1; n <= pages; ++n)
    EXPECT_NE(pdf_text(out("larga.pdf"), n).find("Page " + std::to_string(n) + " / " + std::to_string(pages)),
              std::string::npos);
}

// The chosen name ends in ".pdf" while the format is DOCX, so the extension is replaced and the
// file is "demanda.docx". The reader script prints what it finds as JSON, and its error output is
// folded in so that a failure explains itself.
TEST_F(DocumentFilesTest, DocxCarriesPageHeaderFooterParagraphsAndRuns) {
  if (!has_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  Document d = make("Demanda", kBody);
  auto written = export_document_file(run, d.id, ExportFormat::docx, "en", out("demanda.pdf"));
  ASSERT_TRUE(written.ok()) << describe(written.error());
  EXPECT_EQ(*written, out("demanda.docx").string());
  auto read = run_command("/usr/bin/python3 " +
                          shell_quote(std::string(QV_SOURCE_DIR) + "/tests/core/export/docx_read.py") + " " +
                          shell_quote(out("demanda.docx").string()) + " 2>&1");
  ASSERT_EQ(read.status, 0) << read.out;
  auto j = parse_json_strict(read.out);
  ASSERT_TRUE(j.ok()) << read.out;
  // Sizes are in twips, twentieths of a point: 12240 / 20 = 612 and 15840 / 20 = 792, the same
  // letter page as the PDF.
  EXPECT_EQ((*j)["page"], Json::parse("[12240, 15840]"));
  EXPECT_EQ((*j)["margins"], Json::parse("[1985, 1701, 1701, 1701, 851, 992, 0]"));
  EXPECT_EQ((*j)["default_font"], Json::parse(R"({"ascii":"Times New Roman","cs":"Times New Roman",
    "eastAsia":"Times New Roman","hAnsi":"Times New Roman"})"));
  // Starts from a run with nothing set and merges in the differences. Whole objects are compared,
  // so formatting that appears where none is expected fails as well.
  auto run_of = [](const std::string& text, const std::string& extra = "{}") {
    Json r = Json::parse(
        R"({"bold":false,"italic":false,"underline":false,"strike":false,"size":null,"highlight":null,"colour":null})");
    r["text"] = text;
    r.update(Json::parse(extra));
    return r;
  };
  // Works like run_of for a paragraph. A null stands for a property that is not set, which differs
  // from one set to 0.
  auto para = [](const std::string& props, std::vector<Json> runs) {
    Json p = Json::parse(R"({"jc":null,"left":null,"hanging":null,"before":null,"after":null,"keep_next":false})");
    p.update(Json::parse(props));
    p["runs"] = runs;
    return p;
  };
  EXPECT_EQ((*j)["header"],
            Json::array({para(R"({"jc":"right"})", {run_of("Ruiz & Asociados", R"({"size":18,"colour":"5A5A5A"})")})}));
  EXPECT_EQ((*j)["footer"], Json::array({para(R"({"jc":"left"})", {run_of("Ana Ruiz · Bar No. 12345 · ana@example.com",
                                                                          R"({"size":18,"colour":"5A5A5A"})")})}));
  // A hard break is a run of its own, "\n". The unfilled field is bracketed, italic and
  // highlighted but not struck, though its node has the strike mark, while the "." after it is. An
  // item's first paragraph holds the marker in a hanging indent; later ones have only the left
  // indent of 540, and a quote inside adds 540 more, giving 1080. A heading cannot share the
  // marker's line, so "•" gets its own paragraph, as in the empty item. The horizontal rule is 60
  // underscores.
  const Json body = Json::array({
      para(R"({"jc":"both","before":240,"after":180,"keep_next":true})",
           {run_of("Demanda de alimentos", R"({"bold":true,"size":30})")}),
      para(R"({"jc":"both","after":200})",
           {run_of("Señor juez: "), run_of("antes", R"({"bold":true})"), run_of("\n"),
            run_of("después", R"({"bold":true})"), run_of(" de la audiencia en "), run_of("Cuenca"), run_of(" el "),
            run_of("[Fecha de la audiencia]", R"({"italic":true,"highlight":"YELLOW"})"),
            run_of(".", R"({"strike":true})")}),
      para(R"({"jc":"both","after":200})", {}),
      para(R"({"jc":"center","left":540,"hanging":540,"after":120})", {run_of("4.\t"), run_of("Cuarto")}),
      para(R"({"jc":"both","left":540,"hanging":540,"after":120})", {run_of("5.\t"), run_of("Quinto")}),
      para(R"({"jc":"both","left":540,"after":200})", {run_of("Segundo párrafo")}),
      para(R"({"jc":"both","left":1080,"after":200})", {run_of("Cita dentro")}),
      para(R"({"jc":"both","left":540,"hanging":540,"after":120})", {run_of("6.\t"), run_of("Sexto")}),
      para(R"({"left":540,"hanging":540,"after":120})", {run_of("•\t")}),
      para(R"({"jc":"both","before":240,"after":180,"keep_next":true})",
           {run_of("Título en lista", R"({"bold":true,"size":26})")}),
      para(R"({"left":540,"hanging":540,"after":120})", {run_of("•\t")}),
      para(R"({"jc":"center"})", {run_of(std::string(60, '_'))}),
      para(R"({"jc":"right","after":200})", {run_of("Atentamente, ñandú")}),
  });
  // The sizes have to match before the loop, which indexes both arrays with the same i; a
  // difference prints the body that was read.
  ASSERT_EQ((*j)["body"].size(), body.size()) << (*j)["body"].dump(1);
  for (size_t i = 0; i < body.size(); ++i) EXPECT_EQ((*j)["body"][i], body[i]) << i;
}

TEST_F(DocumentFilesTest, EmptyDocumentAndForbiddenCharactersStillOpen) {
  if (!has_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  const std::string forbidden = "a\\u0001b\\u000bc\\ufffed\\uffffe\\u0000f\\tg";
  Document d = make("Raro", R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" +
                                forbidden + R"("}]}]})");
  // The profile texts go into the header and footer, which need the same filtering. U+007F is
  // legal in XML and is kept, and "<&>" has to come back unchanged, which requires escaping in the
  // file.
  add_profile("Ana\x01 Ruiz", "ana@example.com", "Firma \x7f<&>", "1");
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::docx, "es", out("raro.docx")).ok());
  // Rendering directly with no blocks skips the database and checks that a package with an empty
  // body still opens, with its header and footer in place.
  auto bytes = render_docx({}, DocumentMeta{"", "es", "H", "F", "Página"});
  ASSERT_TRUE(bytes.ok());
  write_bytes(out("empty.docx"), *bytes);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/core/export/docx_read.py";
  auto raro =
      run_command("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(out("raro.docx").string()) + " 2>&1");
  ASSERT_EQ(raro.status, 0) << raro.out;
  auto j = parse_json_strict(raro.out);
  ASSERT_TRUE(j.ok()) << raro.out;
  EXPECT_EQ((*j)["body"][0]["runs"][0]["text"], "abcdef\tg");
  EXPECT_EQ((*j)["header"][0]["runs"][0]["text"], "Firma \x7f<&>");
  auto empty =
      run_command("/usr/bin/python3 " + shell_quote(script) + " " + shell_quote(out("empty.docx").string()) + " 2>&1");
  ASSERT_EQ(empty.status, 0) << empty.out;
  auto e = parse_json_strict(empty.out);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ((*e)["body"], Json::array());
  EXPECT_EQ((*e)["header"][0]["runs"][0]["text"], "H");
  EXPECT_EQ((*e)["footer"][0]["runs"][0]["text"], "F");
}

// This checks the DOCX through a second reader that lays it out, so list markers and the header
// and footer are seen as printed text and not just as XML.
TEST_F(DocumentFilesTest, LibreOfficeConvertsTheDocxWithHeaderFooterMarkersAndText) {
  if (!has_tool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  Document d = make("Demanda", kBody);
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::docx, "es", out("demanda.docx")).ok());
  const auto failed = convert_docx(out("demanda.docx"));
  ASSERT_FALSE(failed) << *failed;
  // This PDF is the converter's output, written beside the DOCX under the same stem; the test
  // makes no PDF export of its own.
  const std::string text = pdf_text(out("demanda.pdf"));
  for (const char* part : {"Ruiz & Asociados", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com",
                           "Demanda de alimentos", "4.", "5.", "6.", "•", "Cuarto", "Segundo párrafo",
                           "[Fecha de la audiencia]", "Atentamente, ñandú", "____________________"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// One paragraph of any length is typeset whole, across as many pages as it takes: every word of
// the document is in the PDF's text, in order.
TEST_F(DocumentFilesTest, AParagraphOfAnyLengthIsTypesetWholeAcrossPages) {
  for (int words : {3000, 60000}) {
    SCOPED_TRACE(words);
    std::string text;
    // The words are "p1 p2 p3" and so on, so each one tells its own position.
    for (int i = 1; i <= words; ++i) text += (i > 1 ? " p" : "p") + std::to_string(i);
    OrderedJson t = OrderedJson::object();
    t["type"] = "text";
    t["text"] = text;
    Document d =
        make("Largo", R"({"type":"doc","content":[{"type":"paragraph","content":[)" + compact_json(t) + "]}]}");
    const fs::path pdf = out("largo-" + std::to_string(words) + ".pdf");
    auto written = export_document_file(run, d.id, ExportFormat::pdf, "es", pdf);
    ASSERT_TRUE(written.ok()) << describe(written.error());
    std::istringstream in(pdf_text(pdf));
    int seen = 0;
    bool in_order = true;
    for (std::string w; in >> w;) {
      // Header, footer and page-number words are passed over: only a small "p" followed by nothing
      // but digits counts, which leaves out "Página" and the bare numbers.
      if (w.size() < 2 || w[0] != 'p' || w.find_first_not_of("0123456789", 1) != std::string::npos) continue;
      // After p7 the count is 7 and the next word has to be p8. A lost, doubled or swapped word
      // breaks the match, and the flag then stays false.
      in_order = in_order && std::stoi(w.substr(1)) == seen + 1;
      ++seen;
    }
    EXPECT_EQ(seen, words);
    EXPECT_TRUE(in_order);
  }
}

// Control characters have no glyph: they are dropped from the typeset text (TAB stays white space).
TEST_F(DocumentFilesTest, ControlCharactersAreDroppedFromThePdfText) {
  const std::string text = R"(Uno\u0001Dos\u007f Tres\u0085Cuatro\u001b\u0008 cinco\u009f)";
  Document d = make("Controles", R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" +
                                     text + R"("}]}]})");
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::pdf, "es", out("controles.pdf")).ok());
  const std::string seen = pdf_text(out("controles.pdf"));
  EXPECT_NE(seen.find("UnoDos TresCuatro cinco"), std::string::npos) << seen;
  for (char c = 1; c < 0x20; ++c) {
    // Line feeds and form feeds come from the text extraction, which ends lines and pages with
    // them. The tab is not exempt, since white space in the body is typeset as a gap.
    if (c == '\n' || c == '\f') continue;
    EXPECT_EQ(seen.find(c), std::string::npos) << int(c);
  }
}

// Ordered-list numbers stop at the top of the 64-bit range in both formats.
TEST_F(DocumentFilesTest, OrderedListNumbersHoldAtTheTopOfTheRange) {
  if (!has_tool("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  auto item = [](const char* text) {
    return std::string(R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":")") +
           text + R"("}]}]})";
  };
  // The start is one below the largest 64-bit value, so the first step still fits and the second
  // has nowhere to go.
  Document d = make("Lista", R"({"type":"doc","content":[{"type":"orderedList","attrs":{"start":9223372036854775806},)"
                             R"("content":[)" +
                                 item("uno") + "," + item("dos") + "," + item("tres") + "]}]}");
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::pdf, "es", out("lista.pdf")).ok());
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::docx, "es", out("lista.docx")).ok());
  // The last number repeats: ...806, ...807, then ...807 again, because the count holds at the
  // limit instead of wrapping.
  const std::vector<std::string> markers{"9223372036854775806.", "9223372036854775807.", "9223372036854775807."};
  // Each number's end stands before its item's text.
  const std::string text = pdf_text(out("lista.pdf"));
  size_t at = 0;
  // Each search begins where the previous one matched, so the three items must also appear in this
  // order.
  for (const char* tail : {"775806. uno", "775807. dos", "775807. tres"}) {
    at = text.find(tail, at);
    ASSERT_NE(at, std::string::npos) << tail << "\n" << text;
  }
  // This is the value a wrapped 64-bit count would show.
  EXPECT_EQ(text.find("-9223372036854775808"), std::string::npos);
  auto read = run_command("/usr/bin/python3 " +
                          shell_quote(std::string(QV_SOURCE_DIR) + "/tests/core/export/docx_read.py") + " " +
                          shell_quote(out("lista.docx").string()) + " 2>&1");
  ASSERT_EQ(read.status, 0) << read.out;
  auto j = parse_json_strict(read.out);
  ASSERT_TRUE(j.ok()) << read.out;
  ASSERT_EQ((*j)["body"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*j)["body"][i]["runs"][0]["text"], markers[i] + "\t") << i;
}

// No list marker stands outside the text area, in either format: a list whose widest marker is
// wider than the usual indent has its text indented past that marker, for numbers from 1 to the
// top of the 64-bit range and lists nested twelve deep. Each item's marker ends before its text;
// the items of one list line up; ordinary lists keep the usual indent (2.2 em in the PDF).
TEST_F(DocumentFilesTest, ListMarkersStandInsideTheTextArea) {
  // The cases vary marker width and depth separately, then together, since every level adds its
  // own indent to the one around it.
  struct Case {
    int64_t start;
    int items;
    int lists;  // this many, each in the first item of the one before
  };
  const std::vector<Case> cases{{1, 12, 1},
                                {9, 2, 1},
                                {10, 2, 1},
                                {99999, 2, 1},
                                {1, 2, 4},
                                {99999, 2, 3},
                                {INT64_MAX - 1, 3, 1},
                                {1000000000000000000, 2, 3},
                                {INT64_MAX - 30, 2, 12}};
  // One entry for each list generated, in the order of its number in the tags. The parent is an
  // index into the same vector, or -1 for an outermost list.
  struct List {
    int64_t start;
    int items, parent;
  };
  std::vector<List> lists;
  const std::string filler = " se notifica a las partes la resolución dictada en la audiencia de juicio oral";
  // A std::function is used because the lambda calls itself for the nested list. It returns the
  // list's JSON and records the list in `lists` as a side effect, so the checks below know what to
  // look for.
  std::function<std::string(const Case&, int, int)> list = [&](const Case& c, int level, int parent) {
    const int k = int(lists.size());
    // The entry is added before the recursion, so a parent always has a lower index than its
    // children, and k still names this list after the inner calls have grown the vector.
    lists.push_back({c.start, c.items, parent});
    std::string items;
    for (int j = 0; j < c.items; ++j) {
      items += std::string(j ? "," : "") + R"({"type":"listItem","content":[{"type":"paragraph","content":[)" +
               R"({"type":"text","text":"L)" + std::to_string(k) + "i" + std::to_string(j) + filler + R"("}]})";
      // Only the first item carries the nested list, after its paragraph. The second item then
      // shows whether the outer list's alignment holds once the inner one is closed.
      if (j == 0 && level + 1 < c.lists) items += "," + list(c, level + 1, k);
      items += "]}";
    }
    return R"({"type":"orderedList","attrs":{"start":)" + std::to_string(c.start) + R"(},"content":[)" + items + "]}";
  };
  std::string content;
  for (const Case& c : cases) content += (content.empty() ? "" : ",") + list(c, 0, -1);
  Document d = make("Listas", R"({"type":"doc","content":[)" + content + "]}");
  // Steps through next_list_number instead of adding j, so the expected marker follows the same
  // limit: from INT64_MAX - 1 the third item repeats the second one's number.
  auto marker = [](const List& l, int j) {
    int64_t n = l.start;
    for (int i = 0; i < j; ++i) n = next_list_number(n);
    return std::to_string(n) + ".";
  };

  // Every word of `pdf` inside [left, right]; each item's marker ends before its text, on its line
  // or (`own_line`) on a line of its own above it. Per list, the x where its items' texts start.
  auto check = [&](const fs::path& pdf, double left, double right, bool own_line, std::vector<double>& text_x) {
    const std::vector<PdfWord> words = pdf_words(pdf);
    ASSERT_FALSE(words.empty());
    // This covers all words on the page, header and footer included, with half a point of
    // tolerance for glyph edges.
    for (const PdfWord& w : words) {
      EXPECT_GE(w.x_min, left - 0.5) << w.text << " on page " << w.page;
      EXPECT_LE(w.x_max, right + 0.5) << w.text << " on page " << w.page;
    }
    text_x.assign(lists.size(), -1);
    for (size_t k = 0; k < lists.size(); ++k)
      for (int j = 0; j < lists[k].items; ++j) {
        const std::string tag = "L" + std::to_string(k) + "i" + std::to_string(j);
        SCOPED_TRACE(tag);
        // Tags such as "L3i0" are unique and followed by a space, so each is a word of its own and
        // marks where its item's text begins.
        auto at = std::find_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == tag; });
        ASSERT_NE(at, words.end());
        // The marker: left of the text on its line, or on the nearest line above.
        const PdfWord* mark = nullptr;
        for (const PdfWord& w : words) {
          // The text must match in full, so a marker that was cut or split over lines does not
          // count.
          if (w.page != at->page || w.text != marker(lists[k], j)) continue;
          // On the same line means tops less than a point apart, and the marker's right edge may
          // touch the text but not run into it.
          const bool before = std::abs(w.y_min - at->y_min) < 1 && w.x_max <= at->x_min + 0.01;
          // A marker on its own line may stand at most 25 points higher, which keeps markers
          // farther up the page out of the search.
          const bool above = own_line && w.y_min < at->y_min - 1 && w.y_min > at->y_min - 25;
          // Nested lists can repeat one number, such as "99999." at each level, so there may be
          // several candidates. One on a lower line or reaching farther right takes over from the
          // one held.
          if ((before || above) && (!mark || w.y_min > mark->y_min + 1 || w.x_max > mark->x_max)) mark = &w;
        }
        EXPECT_TRUE(mark) << marker(lists[k], j);
        // The first item sets the reference position for its list; the alignment check further
        // down compares the others with it.
        if (j == 0) text_x[k] = at->x_min;
      }
  };

  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::pdf, "es", out("listas.pdf")).ok());
  // 2.5 cm in points is 2.5 * 72 / 2.54, about 70.87, so on a page 612 wide the text runs from
  // there to about 541.13.
  const double margin = 2.5 * 72 / 2.54;
  std::vector<double> text_x;
  // A fatal assertion inside the lambda only leaves the lambda. Without this wrapper the test
  // would go on with text_x partly filled.
  ASSERT_NO_FATAL_FAILURE(check(out("listas.pdf"), margin, 612 - margin, false, text_x));
  // The items of a list line up, a nested list's at or right of its parent's.
  const std::vector<PdfWord> words = pdf_words(out("listas.pdf"));
  for (size_t k = 0; k < lists.size(); ++k) {
    for (int j = 1; j < lists[k].items; ++j) {
      const std::string tag = "L" + std::to_string(k) + "i" + std::to_string(j);
      auto at = std::find_if(words.begin(), words.end(), [&](const PdfWord& w) { return w.text == tag; });
      ASSERT_NE(at, words.end());
      EXPECT_NEAR(at->x_min, text_x[k], 0.1) << tag;
    }
    // Outermost lists have parent -1 and must be left out before the value is used as an index.
    if (lists[k].parent >= 0) {
      EXPECT_GE(text_x[k], text_x[size_t(lists[k].parent)] - 0.1) << k;
    }
  }
  // The first three cases have one list each, so their indices equal the case numbers. Their
  // widest markers, "12.", "10." and "11.", fit the usual indent: 2.2 em at 12 points is 26.4, so
  // text starts near 97.27.
  for (size_t k : {0, 1, 2}) EXPECT_NEAR(text_x[k], margin + 2.2 * 12, 0.1) << k;
  // Index 3 is the list starting at 99999, whose second marker is already "100000."; its text must
  // move right by more than a point.
  EXPECT_GT(text_x[3], margin + 2.2 * 12 + 1);

  // The DOCX keeps its 540-twip hanging indent: a word processor takes a wider marker past it
  // (the text after its TAB, on the next line when no room is left), never left of the margin.
  if (!has_tool("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  // The stem differs from the earlier export because the converter names its PDF after the DOCX
  // and would otherwise write over "listas.pdf".
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::docx, "es", out("listas-docx.docx")).ok());
  const auto failed = convert_docx(out("listas-docx.docx"));
  ASSERT_FALSE(failed) << *failed;
  // The DOCX side margins are 1701 twips, or 85.05 points. Markers may stand on a line above their
  // text here, and the positions left in text_x are not compared, since alignment is up to the
  // word processor.
  check(out("listas-docx.pdf"), 1701 / 20.0, 612 - 1701 / 20.0, true, text_x);
}

// The two PDFs are compared by what a reader sees, their text and page count, not by their bytes.
TEST_F(DocumentFilesTest, SameDocumentSameTextAndPageCount) {
  Document d = make("Demanda", kBody);
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::pdf, "es", out("a.pdf")).ok());
  ASSERT_TRUE(export_document_file(run, d.id, ExportFormat::pdf, "es", out("b.pdf")).ok());
  EXPECT_EQ(pdf_text(out("a.pdf"), 0, 0, true), pdf_text(out("b.pdf"), 0, 0, true));
  EXPECT_EQ(pdf_info(out("a.pdf"), "Pages"), pdf_info(out("b.pdf"), "Pages"));
  auto docx_a = render_docx({}, DocumentMeta{"", "es", "H", "F", "Página"});
  auto docx_b = render_docx({}, DocumentMeta{"", "es", "H", "F", "Página"});
  // The DOCX has the stricter rule of equal bytes, so nothing that changes from one run to the
  // next, such as the current time in a zip entry, may get into the package.
  EXPECT_EQ(docx_a.value(), docx_b.value());
}

}  // namespace
}  // namespace quorvel::test
