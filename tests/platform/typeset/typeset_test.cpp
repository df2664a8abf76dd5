// The typesetting layer: its private fonts, hyphenation, pages with running bands, tables that
// repeat their header, paragraphs that leave no widow or orphan line, and its errors.
#include "platform/typeset/typeset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "platform/typeset/typeset_fonts.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

namespace quorvel::typeset {
namespace {

using test::pdf_fonts;
using test::pdf_info;
using test::pdf_text;

TEST(TypesetFonts, OnlyTheEmbeddedFamilies) {
  auto families = font_families();
  ASSERT_TRUE(families.ok()) << describe(families.error());
  EXPECT_EQ(*families, (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Mono", "Linux Libertine O"}));
}

TEST(TypesetFonts, HyphenationPointsByLanguage) {
  struct Case {
    const char* word;
    const char* lang;
    std::vector<size_t> points;
  } cases[] = {
      {"constitución", "es", {4, 6, 8}},  // cons-ti-tu-ción
      {"Abogado", "es", {3, 5}},          // abo-ga-do: two letters at least before a break
      {"Pequeño", "es", {2, 5}},          // pe-que-ño
      {"casa", "es", {}},                 // shorter than five letters
      {"information", "en", {2, 5, 7}},   // in-for-ma-tion
  };
  for (const Case& c : cases) EXPECT_EQ(hyphenation_points(c.word, c.lang), c.points) << c.word;
}

// Control characters have no glyph and are dropped as text is added; TAB and the line break stay.
TEST(TypesetText, ControlCharactersAreDropped) {
  const Style s = style(10);
  struct Case {
    std::string added;
    std::vector<std::string> runs;
  };
  const Case cases[] = {
      {std::string("a\0b\x01"
                   "c\x1f"
                   "d\x7f"
                   "e",
                   9),
       {"abcde"}},
      {"f\xC2\x80g\xC2\x9Fh\xC2\xA0i", {"fgh\xC2\xA0i"}},  // C1 controls go, NO-BREAK SPACE stays
      {"j\tk\nl\rm", {"j\tk\nlm"}},
      {"\x01\x02", {}},
  };
  for (const Case& c : cases) {
    Text t(c.added, s);
    std::vector<std::string> runs;
    for (const Text::Run& r : t.runs()) runs.push_back(r.text);
    EXPECT_EQ(runs, c.runs) << c.added;
  }
  Text joined("x", s);
  joined.add("\x01", s).add("y", s);
  EXPECT_EQ(joined.runs().size(), 1u);
  EXPECT_EQ(joined.runs()[0].text, "xy");
}

Document sample(int paragraphs, int rows) {
  Document d;
  d.page = Page{612, 792, 72, 72, 72, 72};
  d.title = "Prueba de tipografía";
  d.lang = "es";
  Style small;
  small.size = 9;
  small.colour = grey(90);
  d.footer = [small](int n, int m) {
    return Band{Text("Pie", small), Text("Página " + std::to_string(n) + " / " + std::to_string(m), small)};
  };
  Style body;
  body.size = 12;
  for (int i = 0; i < paragraphs; ++i) {
    Paragraph p;
    p.align = Align::justify;
    p.hyphenate = true;
    p.spacing = {13, 13};
    p.text.add("Párrafo " + std::to_string(i + 1) + ": ", body);
    for (int w = 0; w < 40; ++w) p.text.add("la constitución garantiza derechos fundamentales ", body);
    d.body.push_back(p);
  }
  if (rows > 0) {
    Table t;
    t.columns = {{0, Align::left}, {1, Align::left}, {0, Align::right}};
    t.header = {Text("Fecha", body), Text("Descripción", body), Text("Importe", body)};
    for (int r = 0; r < rows; ++r)
      t.rows.push_back({Text("2025-01-" + std::to_string(r + 1), body),
                        Text("Reunión número " + std::to_string(r + 1), body), Text("$1.00", body)});
    d.body.push_back(t);
  }
  return d;
}

TEST(Typeset, PagesCarryTheirNumberAndTheCountFromTheFirstPass) {
  test::TempDir dir;
  auto pdf = render_pdf(sample(12, 0));
  ASSERT_TRUE(pdf.ok()) << describe(pdf.error());
  ASSERT_GT(pdf->pages, 1);
  EXPECT_EQ(count_pages(sample(12, 0)).value(), pdf->pages);
  const auto file = dir.path() / "sample.pdf";
  test::write_bytes(file, pdf->pdf);
  EXPECT_EQ(pdf_info(file, "Title"), "Prueba de tipografía");
  EXPECT_EQ(pdf_info(file, "Pages"), std::to_string(pdf->pages));
  const std::string m = std::to_string(pdf->pages);
  for (int n = 1; n <= pdf->pages; ++n)
    EXPECT_NE(pdf_text(file, n).find("Página " + std::to_string(n) + " / " + m), std::string::npos) << n;
  for (const std::string& row : pdf_fonts(file)) {
    EXPECT_NE(row.find("+LinLibertineO"), std::string::npos) << row;  // a subset of the embedded face
    EXPECT_NE(row.find(" yes yes "), std::string::npos) << row;       // embedded, subset
  }
}

TEST(Typeset, ATableThatRunsOverAPageRepeatsItsHeader) {
  test::TempDir dir;
  auto pdf = render_pdf(sample(0, 80));
  ASSERT_TRUE(pdf.ok());
  ASSERT_GE(pdf->pages, 2);
  const auto file = dir.path() / "table.pdf";
  test::write_bytes(file, pdf->pdf);
  for (int n = 1; n <= pdf->pages; ++n) {
    const std::string text = pdf_text(file, n);
    EXPECT_EQ(text.find("Fecha"), text.find_first_not_of("\n")) << "page " << n << " starts with the header";
  }
  const std::string all = pdf_text(file);
  for (int r = 1; r <= 80; ++r)
    EXPECT_NE(all.find("Reunión número " + std::to_string(r) + "\n"), std::string::npos) << r;
}

// A report's table: a rate column with one long outlier and short case texts. Sized by `fr`, the
// outlier widens its column and the cases wrap; sized from the content, short texts keep to one
// line, the outlier wraps, and the same rows take fewer pages.
TEST(Typeset, ColumnWidthsFromTheContentKeepShortTextsOnOneLine) {
  auto doc = [](bool from_content) {
    Document d;
    d.page = Page{792, 612, 45, 45, 62, 57};
    d.lang = "es";
    Table t;
    t.columns = {{0, Align::left}, {1, Align::left}, {1, Align::left}, {0, Align::right}, {1.6, Align::left}};
    t.widths_from_content = from_content;
    const Style body = style(10);
    t.header = {Text("Fecha", body), Text("Cliente", body), Text("Caso", body), Text("Tarifa", body),
                Text("Descripción", body)};
    for (int r = 0; r < 300; ++r) {
      const std::string rate = r == 7 ? "Consulta: $60.00/h; Audiencia: $75.00/h; Redacción: $90.00/h; fija $150.00"
                                      : "$60.00/h";
      t.rows.push_back({Text("14 feb 2025, 11:13", body), Text("Constructora Andina S.A.", body),
                        Text("#" + std::to_string(r) + " Despido injustificado", body), Text(rate, body),
                        Text("Revisión del expediente y llamada", body)});
    }
    d.body.push_back(t);
    return d;
  };
  auto by_fr = render_pdf(doc(false));
  auto by_content = render_pdf(doc(true));
  ASSERT_TRUE(by_fr.ok() && by_content.ok());
  EXPECT_LT(by_content->pages * 3, by_fr->pages * 2) << by_content->pages << " against " << by_fr->pages;
  test::TempDir dir;
  const auto file = dir.path() / "table.pdf";
  test::write_bytes(file, by_content->pdf);
  const std::string all = pdf_text(file);
  for (int r = 0; r < 300; ++r)
    EXPECT_NE(all.find("#" + std::to_string(r) + " Despido injustificado"), std::string::npos) << r;
  EXPECT_NE(all.find("Constructora Andina S.A."), std::string::npos);
}

// A report's rows of mixed texts: a sixth with a long description, a fifth with two or three work
// types and their rates, mostly in other rows. Sized from the content, the spare width goes where
// it saves lines: the rows take fewer lines than when it follows what the widest cells lack (2.04
// lines a row), and every cell's text is there.
TEST(Typeset, ColumnWidthsFromTheContentPlaceTheSpareWidthWhereItSavesLines) {
  const char* clients[] = {"María Fernanda López", "Constructora Andina S.A.",
                           "José Ramírez",         "Inversiones del Sur Ltda.",
                           "Ana Beltrán",          "Transportes Unidos",
                           "Luis Ortega Paz",      "Clínica San Rafael"};
  const char* cases[] = {"Divorcio contencioso", "Cobro de pesos", "Despido injustificado",
                         "Sucesión intestada",   "Arrendamiento",  "Recurso de protección"};
  const char* types[] = {"Consulta", "Audiencia", "Redacción", "Investigación"};
  const char* summaries[] = {"Llamada con la clienta",
                             "Revisión del expediente",
                             "Redacción de la demanda",
                             "Reunión y revisión del contrato",
                             "Audiencia preparatoria; se fijan los hechos a probar y se ofrece la prueba documental",
                             ""};
  const int rows = 266;
  Document d;
  d.page = Page{792, 612, 45, 45, 62, 57};
  d.lang = "es";
  Table t;
  t.columns = {{0, Align::left},  {1.4, Align::left}, {1, Align::left},   {1.2, Align::left},
               {0, Align::right}, {0, Align::right},  {1.6, Align::left}, {0, Align::right}};
  t.widths_from_content = true;
  const Style body = style(10);
  for (const char* h : {"Fecha", "Cliente", "Caso", "Tipo", "Duración", "Tarifa", "Descripción", "Importe"})
    t.header.push_back(Text(h, style(9, true)));
  for (int i = 0; i < rows; ++i) {
    const int lines = 1 + (i % 7 == 0) + (i % 19 == 0);
    const std::string money = i % 10 == 0 ? "€" : "$";
    std::string kind, rate;
    for (int l = 0; l < lines; ++l) {
      const std::string type = types[(i + l) % 4];
      const std::string price = (i + l) % 9 == 0 ? "fija" : money + std::to_string(60 + 15 * ((i + l) % 3)) + ".00/h";
      kind += lines == 1 ? type : (l ? " + " : "") + type + " (30 min)";
      rate += lines == 1 ? price : (l ? "; " : "") + type + ": " + price;
    }
    const std::string number = std::to_string(1 + i % 40);
    t.rows.push_back({Text(std::to_string(1 + i % 28) + " feb 2025, 1" + std::to_string(i % 10) + ":30", body),
                      Text(clients[i % 8], body), Text(i % 3 ? "#" + number + " " + cases[i % 6] : "General", body),
                      Text(kind, body), Text(std::to_string(1 + i % 2) + " h " + number + " min", body),
                      Text(rate, body), Text("R" + std::to_string(i) + " " + summaries[i % 6], body),
                      Text(money + std::to_string(30 * lines) + ".00", body)});
  }
  d.body.push_back(t);
  auto pdf = render_pdf(d);
  ASSERT_TRUE(pdf.ok()) << describe(pdf.error());
  test::TempDir dir;
  const auto file = dir.path() / "mixed.pdf";
  test::write_bytes(file, pdf->pdf);
  // The table's lines: the distinct baselines of its pages, less one header line on each.
  std::set<std::pair<int, long>> lines;
  std::set<std::string> words;
  for (const test::PdfWord& w : test::pdf_words(file)) {
    lines.insert({w.page, std::lround(w.y_max * 10)});
    words.insert(w.text);
  }
  const double per_row = double(lines.size() - size_t(pdf->pages)) / rows;
  EXPECT_LT(per_row, 1.9) << pdf->pages << " pages";
  for (int i = 0; i < rows; ++i) EXPECT_TRUE(words.count("R" + std::to_string(i))) << i;
}

TEST(Typeset, SameDocumentSameTextAndPages) {
  test::TempDir dir;
  auto a = render_pdf(sample(8, 30));
  auto b = render_pdf(sample(8, 30));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->pages, b->pages);
  test::write_bytes(dir.path() / "a.pdf", a->pdf);
  test::write_bytes(dir.path() / "b.pdf", b->pdf);
  EXPECT_EQ(pdf_text(dir.path() / "a.pdf", 0, 0, true), pdf_text(dir.path() / "b.pdf", 0, 0, true));
}

// Set in the run that the test starts with the system's fonts hidden.
constexpr const char* kChildOut = "QV_TYPESET_CHILD_OUT";

// The font rows of `pdffonts` without the subset tags, which differ between runs.
std::vector<std::string> fonts_without_tags(const std::filesystem::path& pdf) {
  std::vector<std::string> rows = pdf_fonts(pdf);
  for (std::string& row : rows)
    if (row.size() > 7 && row[6] == '+') row = row.substr(7);
  return rows;
}

// Runs itself again in a private mount namespace where the system's font folder and font
// configuration are empty; that run renders and writes its PDF.
TEST(Typeset, HiddenSystemFontsGiveTheSameFonts) {
  if (const char* out = std::getenv(kChildOut)) {
    EXPECT_EQ(test::run_command("find /usr/share/fonts /etc/fonts -type f").out, "");
    auto pdf = render_pdf(sample(3, 10));
    ASSERT_TRUE(pdf.ok()) << describe(pdf.error());
    test::write_bytes(out, pdf->pdf);
    return;
  }
  if (test::run_command("unshare -rm true 2>/dev/null").status != 0)
    GTEST_SKIP() << "this system does not allow a private mount namespace (unshare -rm)";
  test::TempDir dir;
  auto pdf = render_pdf(sample(3, 10));
  ASSERT_TRUE(pdf.ok());
  test::write_bytes(dir.path() / "here.pdf", pdf->pdf);
  const std::filesystem::path hidden = dir.path() / "hidden.pdf";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto child = test::run_command(
      "unshare -rm sh -c 'mount -t tmpfs none /usr/share/fonts && mount -t tmpfs none /etc/fonts && " +
      std::string(kChildOut) + "=" + hidden.string() + " exec " + self +
      " --gtest_filter=Typeset.HiddenSystemFontsGiveTheSameFonts' 2>&1");
  ASSERT_EQ(child.status, 0) << child.out;
  ASSERT_TRUE(std::filesystem::exists(hidden)) << child.out;
  EXPECT_FALSE(fonts_without_tags(hidden).empty());
  EXPECT_EQ(fonts_without_tags(hidden), fonts_without_tags(dir.path() / "here.pdf"));
  EXPECT_EQ(pdf_text(hidden, 0, 0, true), pdf_text(dir.path() / "here.pdf", 0, 0, true));
}

// The lines of each paragraph by page: `lines[p][k]` are the line numbers (from 1) of paragraph
// `p` on page `k` (from 0), read from tokens "P<p>L<line>" in the PDF's text.
using LinesByPage = std::map<int, std::map<int, std::vector<int>>>;
LinesByPage paragraph_lines(const std::string& text) {
  LinesByPage out;
  static const std::regex token("P(\\d+)L(\\d+)");
  int page = 0;
  size_t from = 0;
  for (size_t at = text.find('\f'); from < text.size(); at = text.find('\f', from)) {
    const std::string chunk = text.substr(from, at == std::string::npos ? std::string::npos : at - from);
    for (std::sregex_iterator it(chunk.begin(), chunk.end(), token), end; it != end; ++it)
      out[std::stoi((*it)[1])][page].push_back(std::stoi((*it)[2]));
    if (at == std::string::npos) break;
    from = at + 1;
    ++page;
  }
  return out;
}

// Paragraphs of 2 to 6 lines pushed down a small page in steps of about half a line, so that
// the page break falls before, inside and after each of them.
TEST(Typeset, ABrokenParagraphLeavesNoWidowOrOrphanLine) {
  test::TempDir dir;
  Style body;
  body.size = 12;
  int broken = 0;
  for (int n = 2; n <= 6; ++n) {
    for (double shift = 0; shift < 200; shift += 9) {
      Document d;
      d.page = Page{300, 300, 36, 36, 36, 36};
      d.lang = "es";
      Paragraph start;
      start.text = Text("Inicio", body);
      d.body.push_back(start);
      d.body.push_back(Space{shift});
      for (int p = 1; p <= 3; ++p) {
        Paragraph para;
        para.spacing = {6, 6};
        for (int l = 1; l <= n; ++l) {
          if (l > 1) para.text.line_break(body);
          para.text.add("P" + std::to_string(p) + "L" + std::to_string(l) + " texto", body);
        }
        d.body.push_back(para);
      }
      auto pdf = render_pdf(d);
      ASSERT_TRUE(pdf.ok()) << describe(pdf.error());
      const auto file = dir.path() / "lines.pdf";
      test::write_bytes(file, pdf->pdf);
      const LinesByPage lines = paragraph_lines(pdf_text(file));
      ASSERT_EQ(lines.size(), 3u) << "n " << n << " shift " << shift;
      for (const auto& [p, pages] : lines) {
        const std::string where = "paragraph " + std::to_string(p) + " of " + std::to_string(n) + " lines, shift " +
                                  std::to_string(shift);
        std::vector<int> all;
        for (const auto& [page, ls] : pages) all.insert(all.end(), ls.begin(), ls.end());
        std::vector<int> expected(static_cast<size_t>(n));
        for (int l = 0; l < n; ++l) expected[size_t(l)] = l + 1;
        EXPECT_EQ(all, expected) << where;
        if (pages.size() < 2) continue;
        ++broken;
        EXPECT_GE(pages.begin()->second.size(), 2u) << where << ": the first line alone at the foot of a page";
        EXPECT_GE(pages.rbegin()->second.size(), 2u) << where << ": the last line alone at the head of a page";
      }
    }
  }
  EXPECT_GT(broken, 0) << "no paragraph was broken across a page";
}

// Set in a run that the test below starts, with the fault to cause before the fonts are first
// loaded; that run prints the error it got.
constexpr const char* kFontFault = "QV_TYPESET_FONT_FAULT";
constexpr const char* kFaultAnswer = "font fault answer: ";

// Takes every file descriptor but `spare`.
void take_descriptors(int spare) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_GE(taken.size(), size_t(spare));
  for (int i = 0; i < spare; ++i) ::close(taken[taken.size() - 1 - size_t(i)]);
}

// The fonts cannot be made ready: the in-memory font files cannot be made or written, or the
// font library cannot open one. Each run has its own process, since the fonts load once.
TEST(TypesetFonts, FontsThatCannotBeLoadedAreAnExportError) {
  if (const char* fault = std::getenv(kFontFault)) {
    const std::string f = fault;
    if (f == "file_size") {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit lim{};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &lim), 0);
      lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    } else {
      take_descriptors(f == "no_descriptor" ? 0 : 1);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto pdf = render_pdf(sample(1, 0));
      if (pdf.ok()) std::printf("%sok\n", kFaultAnswer);
      else
        std::printf("%s%s|%s\n", kFaultAnswer, std::string(app_error_code(pdf.error())).c_str(),
                    pdf.error().message().c_str());
    }
    return;
  }
  struct Case {
    const char* fault;
    const char* answer;
  } cases[] = {
      {"file_size", "export|export failed: the fonts could not be loaded: File too large"},
      {"no_descriptor", "export|export failed: the fonts could not be loaded: Too many open files"},
      {"one_descriptor", "export|export failed: the embedded font serif-regular.otf could not be read"},
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& c : cases) {
    auto child = test::run_command(std::string(kFontFault) + "=" + c.fault + " " + test::shell_quote(self) +
                                   " --gtest_filter=TypesetFonts.FontsThatCannotBeLoadedAreAnExportError 2>&1");
    EXPECT_EQ(child.status, 0) << c.fault << "\n" << child.out;
    const std::string answer = std::string(kFaultAnswer) + c.answer + "\n";
    EXPECT_NE(child.out.find(answer + answer), std::string::npos) << c.fault << "\n" << child.out;
  }
}

// Cairo refuses a document title that is not UTF-8 when it writes the PDF.
TEST(Typeset, ACairoFailureIsAnExportError) {
  Document d = sample(1, 0);
  d.title = "T\xC3\x28tulo";
  auto pdf = render_pdf(d);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error(), AppError::export_failed("the PDF could not be written: input string not valid UTF-8"));
  EXPECT_TRUE(render_pdf(sample(1, 0)).ok());
}

}  // namespace
}  // namespace quorvel::typeset
