/*
 * Tests the export of archives to plain folders, from the naming helpers up to whole runs. The
 * first tests cover cleaning a name, making it unique in a folder, and writing without touching an
 * existing entry. The fixture tests then run run_archive_export on a filled archive and compare
 * the tree, the file contents and the logged events. Within an archive the files come first and
 * archive_exported last, so that event stands for a finished archive. Later tests stop a run
 * midway by a failing document, a kill, a damaged attachment or a lock, and check what remains.
 */
#include "core/export/archive_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/common/search_text.h"
#include "core/export/archive_export_fixture.h"
#include "core/export/document_export.h"
#include "platform/json.h"
#include "research/research_page.h"
#include "store/unlock.h"
#include "support/pdf_tools.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Only the research page renderer is set. The other hooks are optional: documents are still
// rendered without document_pdf. Tests copy this value and fill in the hook they need.
const ArchiveExportHooks kHooks{render_research_page, {}, {}};

TEST(SanitizeFileName, CleansAsTheTableSays) {
  struct Case {
    std::string text;
    size_t limit;
    std::string expected;
  };
  const std::string dots79 = std::string(79, 'a') + ".b";
  // Forbidden characters, controls and white space turn into spaces, and runs of them shrink to
  // one. Trailing dots and spaces go after the cut, so "ab cd" with limit 3 gives "ab". They also
  // go before the reserved names are checked, so "nul." becomes "_nul", while "con.txt" passes
  // because the whole name is compared. The split literals stop a hex escape from swallowing the
  // next letter.
  const Case cases[] = {
      {"a/b", 80, "a b"},
      {"a:b", 80, "a b"},
      {R"(x\y*z?"<>|w)", 80, "x y z w"},
      {"  a   b  ", 80, "a b"},
      {"a\tb\nc\u00a0d\u3000e", 80, "a b c d e"},
      {"a\x01"
       "b\x7f"
       "c\u0085d\u009fe",
       80, "a b c d e"},
      {"con", 80, "_con"},
      {"CON", 80, "_CON"},
      {"cOm3", 80, "_cOm3"},
      {"LPT4", 80, "LPT4"},
      {"con.txt", 80, "con.txt"},
      {"nul.", 80, "_nul"},
      {"...", 80, "_"},
      {"", 80, "_"},
      {" / ", 80, "_"},
      {"name. ", 80, "name"},
      {"name . . ", 80, "name"},
      {dots79, 80, std::string(79, 'a')},  // the 80th character was the dot
      {"ñandú ñu", 6, "ñandú"},
      {"ab cd", 3, "ab"},
      {"Informe final.", 80, "Informe final"},
      // Bidirectional controls go: "abc\u202Efdp.exe" would read as "abcexe.pdf".
      {"abc\u202Efdp.exe", 80, "abcfdp.exe"},
      {"\u2067x\u2069\u200Ey\u200F\u061Cz\u202Aw\u202C", 80, "xyzw"},
      {"\u202E", 80, "_"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.text, c.limit), c.expected) << c.text;
  // A byte that is not valid UTF-8 becomes U+FFFD, whose three bytes are expected here.
  EXPECT_EQ(sanitize_file_name("bad \xff byte", 80), "bad \xEF\xBF\xBD byte");
}

TEST(UniqueFileName, NumbersClashesBeforeAShortExtension) {
  test::TempDir dir;
  struct Case {
    const char* existing;  // a file already in the folder, or null
    const char* name;
    const char* expected;
  };
  // The number goes before the last dot if at most 8 characters follow it; with 9 the name counts
  // as having no extension. A dot at the very start does not begin an extension.
  const Case cases[] = {
      {"a.pdf", "a.pdf", "a (2).pdf"},
      {"x.tar.gz", "x.tar.gz", "x.tar (2).gz"},
      {"file.abcdefgh", "file.abcdefgh", "file (2).abcdefgh"},
      {"file.abcdefghi", "file.abcdefghi", "file.abcdefghi (2)"},
      {".bashrc", ".bashrc", ".bashrc (2)"},
      {"noext", "noext", "noext (2)"},
      {"Árbol.txt", "árbol.txt", "árbol.txt"},  // the folder is case-sensitive: only `taken` folds
      {nullptr, "free.txt", "free.txt"},
  };
  for (const Case& c : cases) {
    if (c.existing) std::ofstream(dir.path() / c.existing) << "x";
    // Starts empty for each case while the files stay in the folder, so these clashes come from
    // the disk alone.
    TakenNames taken;
    auto p = unique_file_name(dir.path(), c.name, taken);
    ASSERT_TRUE(p.ok()) << describe(p.error());
    EXPECT_EQ(p->filename().string(), c.expected) << c.name;
    // The name given out is recorded in lower case, which is what a later call compares against.
    EXPECT_EQ(taken.count(lower_case_text(c.expected)), 1u) << c.name;
  }
}

TEST(UniqueFileName, NamesDifferingInCaseAndEntriesOfEveryKindAreTaken) {
  test::TempDir dir;
  TakenNames taken;
  // Nothing is written between these calls, so the clashes come only from the names already given
  // out. The spelling asked for is kept in the result, while the record holds the folded form.
  EXPECT_EQ(unique_file_name(dir.path(), "Memo.pdf", taken)->filename(), "Memo.pdf");
  EXPECT_EQ(unique_file_name(dir.path(), "memo.PDF", taken)->filename(), "memo (2).PDF");
  EXPECT_EQ(unique_file_name(dir.path(), "ÁRBOL", taken)->filename(), "ÁRBOL");
  EXPECT_EQ(unique_file_name(dir.path(), "árbol", taken)->filename(), "árbol (2)");
  EXPECT_EQ(taken, (TakenNames{"memo.pdf", "memo (2).pdf", "árbol", "árbol (2)"}));

  // A folder, a link to a file and a link to nothing all count as entries.
  fs::create_directory(dir.path() / "folder");
  std::ofstream(dir.path() / "target") << "t";
  fs::create_symlink(dir.path() / "target", dir.path() / "link");
  // The target never exists. A check that follows links would call this name free, so the entry
  // itself has to be looked at.
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling.txt");
  for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
           {"folder", "folder (2)"}, {"link", "link (2)"}, {"dangling.txt", "dangling (2).txt"}}) {
    TakenNames fresh;
    EXPECT_EQ(unique_file_name(dir.path(), name, fresh)->filename(), expected);
  }
}

// Every name fits the file system: the stem gives way at a character boundary to the number and
// the extension within 255 bytes.
TEST(UniqueFileName, NamesAreCutToWhatTheFileSystemTakes) {
  const std::string emoji = "\U0001F600";  // 4 bytes
  std::string emoji80;
  for (int i = 0; i < 80; ++i) emoji80 += emoji;
  // Exactly 255 bytes: it fits as it stands, but a number can only be added by shortening the
  // stem.
  const std::string name255 = std::string(251, 'a') + ".pdf";
  // 1 + 130 * 2 + 4 = 265 bytes, so even the first copy has to be cut.
  const std::string accents = std::string(1, 'x') + [] {
    std::string s;
    for (int i = 0; i < 130; ++i) s += "\u00e9";  // 2 bytes each
    return s;
  }() + ".txt";
  struct Case {
    const char* name;
    std::string given;
    int copies;            // how many times the name is given out
    std::string expected;  // the last one's name
  };
  // The room for the stem is 255 bytes less the number and the extension. For the second copy of a
  // .pdf that is 255 - 4 - 4 = 247, and for the tenth, with " (10)", it is 246. The accented name
  // fills its 247 bytes exactly with x and 123 letters of two bytes. In the last case the 247th
  // byte is a space, which is dropped, so the result has 254 bytes.
  const Case cases[] = {
      {"80 emoji", emoji80, 1,
       [&] {
         std::string s;
         for (int i = 0; i < 63; ++i) s += emoji;  // 252 bytes: a fourth byte more would split one
         return s;
       }()},
      {"the second of a 255-byte name", name255, 2, std::string(247, 'a') + " (2).pdf"},
      {"the tenth of a 255-byte name", name255, 10, std::string(246, 'a') + " (10).pdf"},
      {"two-byte characters at the cut", accents, 2,
       "x" +
           [] {
             std::string s;
             for (int i = 0; i < 123; ++i) s += "\u00e9";
             return s;
           }() +
           " (2).txt"},
      {"a space at the cut goes", std::string(246, 'b') + " cdefgh.pdf", 2, std::string(246, 'b') + " (2).pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the count of copies, and so the number in the name,
    // independent of the cases before.
    test::TempDir folder;
    TakenNames taken;
    fs::path last;
    for (int i = 0; i < c.copies; ++i) {
      auto p = unique_file_name(folder.path(), c.given, taken);
      ASSERT_TRUE(p.ok()) << describe(p.error());
      last = *p;
      // The file system takes it.
      ASSERT_TRUE(write_export_file(*p, "x").ok()) << p->filename();
    }
    EXPECT_EQ(last.filename().string(), c.expected);
    EXPECT_LE(last.filename().string().size(), 255u);
  }
}

// Names that differ only by letter case or Unicode normalisation are one name in a folder.
TEST(UniqueFileName, CaseAndNormalisationFold) {
  test::TempDir dir;
  TakenNames taken;
  const char* given[] = {"Café.txt", "Cafe\u0301.txt", "CAFÉ.TXT", "cafe\u0301 (2).txt", "Ǆ", "ǆ"};
  // The second name uses a combining accent and folds to the first. The third finds both the plain
  // name and (2) taken and gets (3). The fourth equals the second once folded; its "(2)" is
  // treated as part of the stem, so another number is added instead of raising it.
  const char* expected[] = {"Café.txt", "Cafe\u0301 (2).txt", "CAFÉ (3).TXT", "cafe\u0301 (2) (2).txt", "Ǆ", "ǆ (2)"};
  for (size_t i = 0; i < std::size(given); ++i) {
    auto p = unique_file_name(dir.path(), given[i], taken);
    ASSERT_TRUE(p.ok()) << describe(p.error());
    EXPECT_EQ(p->filename().string(), expected[i]) << given[i];
  }
  // Entries already in a folder are taken in the same folded form.
  std::ofstream(dir.path() / "Informe.PDF") << "x";
  // Seeds the record from the disk. Without this, a name differing only in case from an existing
  // file would be given out on a case-sensitive file system.
  auto found = taken_names_in(dir.path());
  ASSERT_TRUE(found.ok()) << describe(found.error());
  EXPECT_EQ(unique_file_name(dir.path(), "informe.pdf", *found)->filename(), "informe (2).pdf");
  // A folder that does not exist yet has no names taken; it is not an error.
  EXPECT_TRUE(taken_names_in(dir.path() / "none")->empty());
}

TEST(WriteExportFile, NeverWritesThroughOrOverAnEntry) {
  test::TempDir dir;
  // Never created by the test, so its existence afterwards would mean that the write went through
  // the link.
  const fs::path outside = dir.path() / "outside.txt";
  fs::create_symlink(outside, dir.path() / "dangling");
  std::ofstream(dir.path() / "kept") << "old";
  // Both kinds of entry are refused with an io error. Callers must get a free name from
  // unique_file_name first, as nothing is replaced here.
  for (const char* name : {"dangling", "kept"}) {
    Status st = write_export_file(dir.path() / name, "new");
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error().code(), ErrorCode::io) << name;
  }
  EXPECT_FALSE(fs::exists(outside)) << "the link was not followed";
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling")) << "the link was left alone";
  EXPECT_EQ(test::ArchiveExportFixture::read(dir.path() / "kept"), "old");
  ASSERT_TRUE(write_export_file(dir.path() / "fresh", "new").ok());
  EXPECT_EQ(test::ArchiveExportFixture::read(dir.path() / "fresh"), "new");
}

TEST(ArchiveExportTexts, DetailsNotesAndPhotoExtension) {
  // The fields are set in another order than they are printed: the text follows its own fixed
  // order. A blank field gets no line, so the title of two spaces is missing from the result.
  ArchiveWithDetails entity;
  entity.archive.display_name = "Ñu";
  entity.entity = EntityDetails{};
  entity.entity->tax_id = "66-123";
  entity.entity->legal_name = "Ñu S.A.";
  entity.entity->representative_title = "  ";
  entity.entity->phone = "787";
  // The underline has one sign per character, but at least three: this name of two characters gets
  // three, and the eight-letter name below gets eight.
  EXPECT_EQ(
      archive_details_text(entity, "2026-03-04", false),
      "Ñu\n===\n\nNombre legal: Ñu S.A.\nTeléfono: 787\nSeguro social patronal / EIN: 66-123\n\nExportado: 2026-03-04\n");
  EXPECT_EQ(archive_details_text(entity, "2026-03-04", true),
            "Ñu\n===\n\nLegal name: Ñu S.A.\nPhone: 787\nTax ID: 66-123\n\nExported: 2026-03-04\n");
  // With neither person nor entity details only the name, the reference and the date remain.
  ArchiveWithDetails bare;
  bare.archive.display_name = "Consuelo";
  bare.archive.reference = "R-1";
  EXPECT_EQ(archive_details_text(bare, "2026-01-02", true),
            "Consuelo\n========\n\nReference: R-1\n\nExported: 2026-01-02\n");

  // Notes arrive newest first, as the lists show them, and are written oldest first so that the
  // file reads in order of time. Bodies are trimmed, and a blank line closes each note.
  std::vector<Note> newest_first(2);
  newest_first[0].updated_at = "2026-02-02T00:00:00Z";
  newest_first[0].body = "dos\n";
  newest_first[1].updated_at = "2026-01-01T00:00:00Z";
  newest_first[1].body = " uno ";
  EXPECT_EQ(scope_notes_text(newest_first),
            "\u2014 2026-01-01T00:00:00Z \u2014\nuno\n\n\u2014 2026-02-02T00:00:00Z \u2014\ndos\n\n");

  // Both bytes must match for .png. A single 0x89 is too short to tell and falls back to .jpg,
  // which also shows that the length is checked before the second byte is read.
  EXPECT_EQ(photo_extension({0x89, 0x50}), ".png");
  EXPECT_EQ(photo_extension({0x89}), ".jpg");
  EXPECT_EQ(photo_extension({0xFF, 0xD8, 0xFF}), ".jpg");
}

class ArchiveExportTest : public ::testing::Test, public test::ArchiveExportFixture {
 protected:
  // Fixes the time zone so that expected dates and times do not depend on the machine. Base
  // classes are built first, so the store is set up before this applies and the exports run after
  // it.
  test::TzScope tz_{"UTC"};
};

TEST_F(ArchiveExportTest, WritesTheArchiveTreeWithItsBytesAndEvents) {
  const std::string id = filled_archive();
  auto done = run({id}, "es", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  const fs::path root = out() / "Ana Pérez - 2026-03-04";
  ASSERT_EQ(done->size(), 1u);
  // The counts are notes, documents, attachments and research items, in that order. Details, photo
  // and session history are written too but not counted.
  EXPECT_EQ(done->front(), (ArchiveExportSummary{root.string(), 3, 0, 3, 1}));
  EXPECT_EQ(compact_json(record_json(done->front(), kArchiveExportSummaryFields)),
            compact_json(OrderedJson::parse(R"({"folder":")" + root.string() +
                                            R"(","notes":3,"documents":0,"attachments":3,"research":1})")));

  // The third case holds nothing and has no folder. In the second case the newer attachment is
  // written first and keeps its name, so the older one becomes "escrito (2).txt" although the two
  // names differ only in case.
  EXPECT_EQ(listing(out()), (std::vector<std::string>{
                                "Ana Pérez - 2026-03-04/",
                                "Ana Pérez - 2026-03-04/Caso 1 - Desalojo apelación/",
                                "Ana Pérez - 2026-03-04/Caso 1 - Desalojo apelación/Investigación/",
                                "Ana Pérez - 2026-03-04/Caso 1 - Desalojo apelación/Investigación/Roe v. Wade.html",
                                "Ana Pérez - 2026-03-04/Caso 1 - Desalojo apelación/Notas.txt",
                                "Ana Pérez - 2026-03-04/Caso 2 - Herencia/",
                                "Ana Pérez - 2026-03-04/Caso 2 - Herencia/Adjuntos/",
                                "Ana Pérez - 2026-03-04/Caso 2 - Herencia/Adjuntos/Escrito.TXT",
                                "Ana Pérez - 2026-03-04/Caso 2 - Herencia/Adjuntos/escrito (2).txt",
                                "Ana Pérez - 2026-03-04/Datos.txt",
                                "Ana Pérez - 2026-03-04/Foto.png",
                                "Ana Pérez - 2026-03-04/General/",
                                "Ana Pérez - 2026-03-04/General/Adjuntos/",
                                "Ana Pérez - 2026-03-04/General/Adjuntos/contrato.pdf",
                                "Ana Pérez - 2026-03-04/General/Notas.txt",
                                "Ana Pérez - 2026-03-04/Historial de sesiones.csv",
                            }));

  EXPECT_EQ(read(root / "Datos.txt"),
            "Ana Pérez\n=========\n\nReferencia: EXP-7\nCorreo electrónico: ana@example.com\nNombre: Ana\n"
            "Apellidos: Pérez\n\nExportado: 2026-03-04\n");
  EXPECT_EQ(read(root / "Foto.png"), std::string(test::kPngPhoto.begin(), test::kPngPhoto.end()));
  // The first note was made one minute after the clock's start of 15:06:07 and the second a minute
  // later, both in the general scope.
  EXPECT_EQ(read(root / "General/Notas.txt"),
            "\u2014 2026-03-04T15:07:07Z \u2014\nPrimera nota\n\n\u2014 2026-03-04T15:08:07Z \u2014\nSegunda nota\n\n");
  EXPECT_EQ(read(root / "Caso 1 - Desalojo apelación/Notas.txt"),
            "\u2014 2026-03-04T15:09:07Z \u2014\nNota del caso\n\n");
  // Comparing checksums with the kept source files shows that each file was decrypted whole and
  // under the right name, also where the name got a number.
  EXPECT_EQ(b3sum(root / "General/Adjuntos/contrato.pdf"), b3sum(sources["contrato.pdf"]));
  EXPECT_EQ(b3sum(root / "Caso 2 - Herencia/Adjuntos/escrito (2).txt"), b3sum(sources["escrito.txt"]));
  EXPECT_EQ(b3sum(root / "Caso 2 - Herencia/Adjuntos/Escrito.TXT"), b3sum(sources["Escrito.TXT"]));
  auto item = with_store([&](const StoreContext& ctx, AppInner&) { return load_research_item(ctx, opinion.row.id); });
  ASSERT_TRUE(item.ok());
  // The page must equal a direct rendering of the stored item, so the export adds nothing of its
  // own to it.
  EXPECT_EQ(read(root / "Caso 1 - Desalojo apelación/Investigación/Roe v. Wade.html"),
            render_research_page(*item, false));

  // The session history reads as a spreadsheet would: the mark, CR LF, the header and one row.
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/core/reports/csv_read.py";
  auto csv = test::run_command("python3 " + test::shell_quote(script) + " " +
                               test::shell_quote((root / "Historial de sesiones.csv").string()) + " UTC");
  ASSERT_EQ(csv.status, 0) << csv.out;
  Json parsed = Json::parse(csv.out);
  EXPECT_TRUE(parsed["bom"].get<bool>());
  EXPECT_EQ(parsed["bare_lf"].get<int>(), 0);
  // The header and the closed session. The session that is still open does not appear in the
  // history.
  ASSERT_EQ(parsed["rows"].size(), 2u);
  EXPECT_EQ(parsed["rows"][0].size(), 11u);
  EXPECT_NE(parsed["rows"][1].dump().find("Primera cita"), std::string::npos) << parsed["rows"][1].dump();

  const std::string session = "session-open-" + id;
  // Writing the session history logs its own event, with a range wide enough to take in all
  // sessions. The one session counted is again the closed one.
  EXPECT_EQ(events("report_exported"),
            (std::vector<std::string>{
                id + "|" + session +
                R"(|{"format":"csv","from":"0000-01-01T00:00:00Z","sessions":1,"to":"9999-12-31T23:59:59Z"})"}));
  EXPECT_EQ(events("archive_exported"),
            (std::vector<std::string>{id + "|" + session +
                                      R"(|{"attachments":3,"documents":0,"notes":3,"research":1})"}));
}

// Documents go through the document export: each rendered as PDF to a unique name with its
// `document_exported`, the newest first.
TEST_F(ArchiveExportTest, DocumentsAreRenderedAsPdfWithTheirEvents) {
  const std::string id = filled_archive();
  // The colon is cleaned away, which leaves a name that differs from the next title only in case.
  // The newer document is written first and takes the plain name, so this one gets the number.
  document(id, std::nullopt, "informe: final", "Primero");
  document(id, std::nullopt, "Informe final", "Segundo");
  auto done = run({id}, "es", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  EXPECT_EQ(done->front().documents, 2);
  const fs::path docs = out() / "Ana Pérez - 2026-03-04/General/Documentos";
  struct Pdf {
    const char* file;
    const char* title;
    const char* text;
  };
  // The PDF's own title keeps the text as entered, colon included; cleaning applies only to the
  // file name.
  for (const Pdf& p : {Pdf{"Informe final.pdf", "Informe final", "Segundo"},
                       Pdf{"informe final (2).pdf", "informe: final", "Primero"}}) {
    SCOPED_TRACE(p.file);
    const fs::path pdf = docs / p.file;
    // Searching backwards from position 0 can match only at the start, so this checks the leading
    // bytes of the file.
    EXPECT_EQ(read(pdf).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(test::pdf_info(pdf, "Title"), p.title);
    EXPECT_EQ(test::pdf_info(pdf, "Page size"), "612 x 792 pts (letter)");
    EXPECT_EQ(test::pdf_info(pdf, "Pages"), "1");
    const auto fonts = test::pdf_fonts(pdf);
    ASSERT_FALSE(fonts.empty());
    for (const std::string& font : fonts) EXPECT_NE(font.find(" yes yes "), std::string::npos) << font;
    const std::string text = test::pdf_text(pdf);
    // The office name and the contact line come from the profile that the fixture sets up; the
    // other name is the archive's.
    for (const char* part : {p.text, "Pérez Abogados", "Ana Pérez · ", "BAR-1 · ana@example.com", "Página 1 / 1"})
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  const std::string session = "session-open-" + id;
  EXPECT_EQ(events("document_exported"),
            (std::vector<std::string>{id + "|" + session + R"(|{"format":"pdf","missing_fields":0})",
                                      id + "|" + session + R"(|{"format":"pdf","missing_fields":0})"}));
  EXPECT_EQ(events("archive_exported"),
            (std::vector<std::string>{id + "|" + session +
                                      R"(|{"attachments":3,"documents":2,"notes":3,"research":1})"}));
}

// A document that cannot be rendered stops the export there with the `export` error; what was
// written before it stays, with its events.
TEST_F(ArchiveExportTest, ADocumentThatCannotBeRenderedStopsTheExportWithTheExportError) {
  const std::string id = filled_archive();
  const std::string older = document(id, std::nullopt, "Borrador", "Primero");
  document(id, std::nullopt, "Informe final", "Segundo");
  const AppError refused = AppError::export_failed("the PDF could not be written: out of memory");
  ArchiveExportHooks hooks = kHooks;
  // Refuses only the older document. The newer one is rendered before it, so the run gets past one
  // document and then fails on the second.
  hooks.document_pdf = [&](const DocumentExport& doc) -> Result<std::string> {
    if (doc.document_id == older) return refused;
    return render_document(doc, ExportFormat::pdf);
  };
  auto done = run({id}, "es", hooks);
  ASSERT_FALSE(done.ok());
  // The hook's error must come out unchanged, not wrapped or replaced.
  EXPECT_EQ(done.error(), refused);
  const fs::path general = out() / "Ana Pérez - 2026-03-04/General";
  EXPECT_TRUE(fs::exists(general / "Notas.txt")) << "the notes come before the documents";
  EXPECT_EQ(listing(general / "Documentos"), (std::vector<std::string>{"Informe final.pdf"}));
  EXPECT_FALSE(fs::exists(general / "Adjuntos")) << "nothing after the failing document";
  // Events are logged as the run goes on: the history and the first document have theirs, while
  // the event for the whole archive is missing because it comes last.
  EXPECT_EQ(events("report_exported").size(), 1u);
  EXPECT_EQ(events("document_exported").size(), 1u);
  EXPECT_TRUE(events("archive_exported").empty());
}

TEST_F(ArchiveExportTest, EnglishNamesAndAnArchiveWithoutContentWithAOneBytePhoto) {
  const std::string id = filled_archive();
  // The slash must be cleaned from the folder name, where it would otherwise start a subfolder.
  const std::string empty = new_archive("Beatriz / Ruiz");
  // A stored picture of one byte (the photo command refuses it; another computer's copy may hold one).
  with_store([&](const StoreContext& ctx, AppInner&) {
    ASSERT_TRUE(ctx.db->execute("UPDATE archive SET photo = X'89' WHERE id = ?1", empty).ok());
  });
  auto done = run({id, empty}, "en", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  ASSERT_EQ(done->size(), 2u);
  EXPECT_EQ(done->at(1), (ArchiveExportSummary{(out() / "Beatriz Ruiz - 2026-03-04").string(), 0, 0, 0, 0}));
  std::vector<std::string> names = listing(out());
  // The folder itself, details, photo and session history. An archive without content gets no
  // General folder.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("Beatriz"); }),
            4);
  for (const char* expected : {"Ana Pérez - 2026-03-04/Details.txt", "Ana Pérez - 2026-03-04/Photo.png",
                               "Ana Pérez - 2026-03-04/Session history.csv", "Ana Pérez - 2026-03-04/General/Notes.txt",
                               "Ana Pérez - 2026-03-04/General/Attachments/contrato.pdf",
                               "Ana Pérez - 2026-03-04/Case 1 - Desalojo apelación/Research/Roe v. Wade.html",
                               "Beatriz Ruiz - 2026-03-04/Details.txt", "Beatriz Ruiz - 2026-03-04/Photo.jpg",
                               "Beatriz Ruiz - 2026-03-04/Session history.csv"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  EXPECT_TRUE(read(out() / "Ana Pérez - 2026-03-04/Details.txt").find("Reference: EXP-7\nEmail: ana@example.com\n") !=
              std::string::npos);
}

TEST_F(ArchiveExportTest, RepeatedExportsAndSameNamesGetNumberedFolders) {
  const std::string a = new_archive("Ana");
  const std::string twin = new_archive("ana");
  // One archive twice in a single job, with a twin that differs only in case between them, so
  // numbers must carry on within the run. The second run then has to go on from the folders on
  // disk.
  auto first = run({a, twin, a}, "es", kHooks);
  ASSERT_TRUE(first.ok()) << describe(first.error());
  auto again = run({a}, "es", kHooks);
  ASSERT_TRUE(again.ok()) << describe(again.error());
  // One set of names for the destination: names that differ only in case are never side by side,
  // also with what an earlier export left there.
  EXPECT_EQ(first->at(0).folder, (out() / "Ana - 2026-03-04").string());
  EXPECT_EQ(first->at(1).folder, (out() / "ana - 2026-03-04 (2)").string());
  EXPECT_EQ(first->at(2).folder, (out() / "Ana - 2026-03-04 (3)").string());
  EXPECT_EQ(again->at(0).folder, (out() / "Ana - 2026-03-04 (4)").string());
  // Three from the first run and one from the second; repeated archives are logged each time.
  EXPECT_EQ(events("archive_exported").size(), 4u);
}

// An archive named with 80 emoji and two attachments of the same 255-byte name: every file of the
// case is written, each name within what the file system takes.
TEST_F(ArchiveExportTest, LongNamesAreCutAndTheWholeCaseIsWritten) {
  std::string emoji80;
  // 80 characters pass the limit used for cleaned names, but at 4 bytes each they take 320 bytes,
  // over the 255 a file name may have.
  for (int i = 0; i < 80; ++i) emoji80 += "\U0001F4BC";
  const std::string id = new_archive(emoji80);
  open_session(id);
  std::string euros;
  for (int i = 0; i < 83; ++i) euros += "\u20ac";  // 3 bytes each
  const std::string long_name = euros + ".pdf";    // 253 bytes
  attach(id, std::nullopt, long_name, "uno");
  attach(id, std::nullopt, long_name, "dos");
  document(id, std::nullopt, emoji80, "texto");
  auto done = run({id}, "es", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  EXPECT_EQ(done->front().attachments, 2);
  EXPECT_EQ(done->front().documents, 1);
  const fs::path folder = done->front().folder;
  EXPECT_LE(folder.filename().string().size(), 255u);
  // The cut is made in the archive's name, ahead of the date, so folders stay datable.
  EXPECT_TRUE(folder.filename().string().ends_with(" - 2026-03-04")) << "the date is kept";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder / "General/Adjuntos")) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  // The number and extension take 8 bytes and leave 247 for the stem. That holds 82 signs of 3
  // bytes, 246 in all; an 83rd would need 249. The first copy, with 253 bytes, stays uncut.
  EXPECT_EQ(files, (std::vector<std::string>{euros.substr(0, 82 * 3) + " (2).pdf", long_name}));
  ASSERT_TRUE(fs::is_directory(folder / "General/Documentos"));
  // The document's title is the 320-byte name too, so it must be cut and still end in .pdf.
  for (const auto& e : fs::directory_iterator(folder / "General/Documentos")) {
    EXPECT_LE(e.path().filename().string().size(), 255u);
    EXPECT_TRUE(e.path().filename().string().ends_with(".pdf"));
  }
  EXPECT_EQ(events("archive_exported").size(), 1u);
}

// A process killed while it writes a decrypted attachment (here by the kernel, for passing a file
// size limit, in the middle of a write) leaves no file under the attachment's name: only its
// hidden sibling, which the next export does not take for the file.
TEST_F(ArchiveExportTest, AKillWhileAFileIsWrittenLeavesNothingUnderItsName) {
  const std::string id = new_archive("Ana");
  open_session(id);
  // 3 MiB, well over the 1 MiB the child process may write to a file, so the limit strikes partway
  // through this attachment.
  const std::string bytes(3 << 20, 'g');
  attach(id, std::nullopt, "grande.bin", bytes);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The limit holds in the child only. Passing it raises SIGXFSZ, which ends the process without
    // running any cleanup code. If the export ran through, _exit would end the child without
    // destroying the fixture it shares with the parent, and the signal check below would fail.
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)run({id}, "es", kHooks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Guards the rest of the test: without this signal the child would not have died in the middle
  // of a write.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const fs::path folder = out() / "Ana - 2026-03-04/General/Adjuntos";
  ASSERT_TRUE(fs::is_directory(folder));
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.starts_with(".grande.bin.") && name.ends_with(".part")) << name;
  }
  EXPECT_FALSE(fs::exists(folder / "grande.bin"));

  auto again = run({id}, "es", kHooks);
  ASSERT_TRUE(again.ok()) << describe(again.error());
  // The folder is taken from the summary because the interrupted run left its own folder behind,
  // so this run gets a numbered one.
  EXPECT_EQ(read(fs::path(again->front().folder) / "General/Adjuntos/grande.bin"), bytes);
}

TEST_F(ArchiveExportTest, ALinkAtAChosenNameIsNeverFollowed) {
  const std::string a = new_archive("Ana");
  fs::create_directories(out());
  const fs::path elsewhere = dir.path() / "elsewhere";
  // The link points to nothing. Its name still counts as taken, so the export picks the next
  // number, and its target must not come into being.
  fs::create_symlink(elsewhere, out() / "Ana - 2026-03-04");
  auto done = run({a}, "es", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  EXPECT_EQ(done->front().folder, (out() / "Ana - 2026-03-04 (2)").string());
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(out() / "Ana - 2026-03-04"));
}

TEST_F(ArchiveExportTest, AFailingArchiveEndsTheJobAndKeepsWhatWasWritten) {
  const std::string a = new_archive("Ana");
  const std::string b = new_archive("Bea");
  // The unknown id stands between two good ones: the first is exported in full with its event, and
  // the third is never begun.
  auto done = run({a, "missing", b}, "es", kHooks);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code(), ErrorCode::not_found);
  EXPECT_EQ(listing(out()), (std::vector<std::string>{"Ana - 2026-03-04/", "Ana - 2026-03-04/Datos.txt",
                                                      "Ana - 2026-03-04/Historial de sesiones.csv"}));
  EXPECT_EQ(events("archive_exported").size(), 1u);

  // Drops the open store to lock it. The events are read before this, as events() needs the store
  // unlocked.
  state->lock()->unlocked.reset();
  auto locked = run({a}, "es", kHooks);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), ErrorCode::locked);
  // Still the three entries of the first run: a locked store is noticed before a new folder is
  // made.
  EXPECT_EQ(listing(out()).size(), 3u);

  // With no archives there is nothing to read, so the call succeeds even though the store is
  // locked.
  auto none = run({}, "es", kHooks);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(ArchiveExportTest, ADamagedAttachmentStopsThereWithTheEventsOfWhatWasWritten) {
  const std::string id = filled_archive();
  // The newest attachment of the second case is the first one written there.
  const std::string blob = with_store([&](const StoreContext& ctx, AppInner&) {
    return test::query_rows(*ctx.db, "SELECT blob FROM attachment WHERE filename = 'Escrito.TXT'").front();
  });
  const fs::path sealed = blob_path(dir.path() / "data" / data_names::kVault, blob);
  std::string bytes = read(sealed);
  // Changes one bit in the 16-byte tag that ends the last chunk, so the content itself is intact
  // but no longer passes authentication.
  bytes[bytes.size() - 3] ^= 1;
  fs::remove(sealed);
  std::ofstream(sealed, std::ios::binary) << bytes;

  auto done = run({id}, "es", kHooks);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code(), ErrorCode::crypto);
  const fs::path root = out() / "Ana Pérez - 2026-03-04";
  EXPECT_TRUE(fs::exists(root / "General/Adjuntos/contrato.pdf"));
  EXPECT_TRUE(fs::exists(root / "Caso 1 - Desalojo apelación/Investigación/Roe v. Wade.html"));
  // The folder was made before the damage was noticed. It stays empty: the newest attachment,
  // which is the damaged one, comes first, and the run ends there, before the older file.
  EXPECT_TRUE(fs::is_directory(root / "Caso 2 - Herencia/Adjuntos"));
  EXPECT_TRUE(fs::is_empty(root / "Caso 2 - Herencia/Adjuntos")) << "no partial plaintext is left";
  EXPECT_EQ(events("report_exported").size(), 1u) << "the session history was written";
  EXPECT_TRUE(events("archive_exported").empty());
}

// One flipped byte in the stored file of contrato.pdf (three full chunks and 17 bytes).
struct StoredDamage {
  const char* name;
  size_t offset;  // from the start of the sealed file
};

TEST_F(ArchiveExportTest, ReimportingTheOriginalOfADamagedFileMendsEveryRowThatSharesIt) {
  // The sealed file has a header of 40 bytes and then chunks of 65536 bytes plus a 16-byte tag,
  // 65552 each. So 40 + 2 * 65552 - 1 = 131143 is the last byte of the second chunk's tag, and 40
  // + 3 * 65552 + 5 lies in the 17 bytes of the last chunk. Offsets 12 and 31 fall inside the
  // header.
  const StoredDamage damages[] = {
      {"first chunk", 40 + 100},          {"tag of the second chunk", 40 + 2 * 65552 - 1},
      {"last chunk", 40 + 3 * 65552 + 5}, {"nonce prefix", 12},
      {"length in the header", 31},
  };
  for (const StoredDamage& d : damages) {
    SCOPED_TRACE(d.name);
    // A separate fixture for each damage gives every round an undamaged store of its own.
    test::ArchiveExportFixture f;
    const std::string id = f.filled_archive();
    const fs::path vault = f.dir.path() / "data" / data_names::kVault;
    // Returns the distinct stored files behind all rows with this name, so one result means that
    // the rows share a file.
    auto blobs = [&] {
      return f.with_store([&](const StoreContext& ctx, AppInner&) {
        return test::query_rows(*ctx.db, "SELECT DISTINCT blob FROM attachment WHERE filename = 'contrato.pdf'");
      });
    };
    const std::string damaged = blobs().front();
    std::string bytes = read(blob_path(vault, damaged));
    bytes[d.offset] ^= 0x20;
    fs::remove(blob_path(vault, damaged));
    std::ofstream(blob_path(vault, damaged), std::ios::binary) << bytes;

    // Attaches the original bytes to another case. The import must not reuse the damaged file for
    // equal content; it stores a new one and points the old row at it as well.
    f.attach(id, f.case1, "contrato.pdf", read(f.sources["contrato.pdf"]));
    const std::vector<std::string> now = blobs();
    ASSERT_EQ(now.size(), 1u) << "both rows share one file";
    // The stored file has a new name, and the damaged one is deleted once no row refers to it.
    EXPECT_NE(now.front(), damaged);
    EXPECT_FALSE(fs::exists(blob_path(vault, damaged)));
    f.with_store([&](const StoreContext& ctx, AppInner& inner) {
      for (const std::string& att :
           test::query_rows(*ctx.db, "SELECT id FROM attachment WHERE filename = 'contrato.pdf'")) {
        // Each row is opened with its own file key and checked against the recorded hash, so a row
        // left with the old key or hash would fail here.
        auto blob = open_attachment_blob(ctx.db, inner.unlocked->key.span(), vault, att);
        ASSERT_TRUE(blob.ok()) << describe(blob.error());
        auto reader = open_blob_file(blob->path, std::move(blob->file_key));
        ASSERT_TRUE(reader.ok()) << describe(reader.error());
        EXPECT_TRUE(verify_blob_plaintext(*reader, blob->blake3).ok());
      }
    });

    auto done = f.run({id}, "es", kHooks);
    ASSERT_TRUE(done.ok()) << describe(done.error());
    const fs::path root = f.out() / "Ana Pérez - 2026-03-04";
    // The older row in General and the new one in the first case must both export the original
    // bytes.
    EXPECT_EQ(b3sum(root / "General/Adjuntos/contrato.pdf"), b3sum(f.sources["contrato.pdf"]));
    EXPECT_EQ(b3sum(root / "Caso 1 - Desalojo apelación/Adjuntos/contrato.pdf"), b3sum(f.sources["contrato.pdf"]));
  }
}

TEST_F(ArchiveExportTest, ALockDuringTheExportTakesEffectWhenItHasEndedWithAllItsFilesAndEvents) {
  const std::string id = filled_archive();
  state->lock()->open_session.reset();
  std::thread locker;
  // Starts as an error, so the check at the end fails if the lock never ran.
  Status locked = AppError::io("not run");
  size_t files = 0;
  bool unlocked_throughout = true;
  ArchiveExportHooks hooks = kHooks;
  hooks.before_file = [&](const fs::path&) {
    ++files;
    // The first file starts the locking thread; later files find it joinable and do not start
    // another.
    if (!locker.joinable()) {
      locker = std::thread([&] { locked = lock_vault_after_holds(*state); });
      {
        auto g = state->lock();
        state->wait_for_waiting_lock(g);
      }
      EXPECT_FALSE(state->hold_off_locks().has_value()) << "no new export while the lock waits";
    }
    // Other commands take the lock meanwhile, and find the store open.
    unlocked_throughout = unlocked_throughout && state->lock()->unlocked.has_value();
  };
  auto done = run({id}, "es", hooks);
  // Joined before any assertion can leave the test: destroying a thread that is still joinable
  // ends the program. It also makes reading the thread's result sound.
  locker.join();
  ASSERT_TRUE(done.ok()) << describe(done.error());
  EXPECT_TRUE(unlocked_throughout);
  // Details, photo, session history, two notes files, three attachments and one opinion.
  EXPECT_EQ(files, 9u);
  ASSERT_TRUE(locked.ok()) << describe(locked.error());
  EXPECT_FALSE(state->lock()->unlocked.has_value());

  // The event log can only be read once the store is open again.
  ASSERT_TRUE(unlock_with_password(*state->lock(), "correct horse").ok());
  EXPECT_EQ(events("archive_exported").size(), 1u);
  EXPECT_EQ(events("report_exported").size(), 1u);
  EXPECT_TRUE(state->hold_off_locks().has_value()) << "holds are taken again once the lock is done";
}

// Per list filter, how many attachments and research items a list shows once the two cases that
// held them are deleted.
struct DeletedCaseScope {
  const char* filter;
  size_t attachments;
  size_t research;
};

TEST_F(ArchiveExportTest, WhatADeletedCaseHeldIsGeneralInTheListsAndTheExport) {
  const std::string id = filled_archive();
  with_store([&](const StoreContext& ctx, AppInner&) {
    // The first case's only note is removed before its case, so what moves to the general scope is
    // attachments and research alone.
    auto notes = query_notes(ctx, id, CaseScope{CaseScope::Kind::one_case, case1});
    ASSERT_TRUE(notes.ok() && notes->size() == 1u);
    ASSERT_TRUE(remove_note(ctx, notes->front().id).ok());
    ASSERT_TRUE(remove_case(ctx, case1).ok());  // held the opinion
    ASSERT_TRUE(remove_case(ctx, case2).ok());  // held two attachments
  });
  // Both filters give the same counts: with its two filled cases deleted, everything the archive
  // holds is general.
  const DeletedCaseScope scopes[] = {{"all", 3, 1}, {"general", 3, 1}};
  for (const DeletedCaseScope& c : scopes) {
    with_store([&](const StoreContext& ctx, AppInner&) {
      auto attachments = query_attachments(ctx, id, parse_case_scope(c.filter));
      auto research = load_research_items(ctx, id, parse_case_scope(c.filter));
      ASSERT_TRUE(attachments.ok() && research.ok());
      EXPECT_EQ(attachments->size(), c.attachments) << c.filter;
      EXPECT_EQ(research->size(), c.research) << c.filter;
    });
  }

  auto done = run({id}, "es", kHooks);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  EXPECT_EQ(done->front().attachments, 3u);
  EXPECT_EQ(done->front().research, 1u);
  const fs::path general = out() / "Ana Pérez - 2026-03-04/General";
  // The three attachments now share one folder, and the clash between the two names is settled
  // there as it was in the case folder: the newer file keeps its name.
  EXPECT_EQ(listing(general), (std::vector<std::string>{
                                  "Adjuntos/",
                                  "Adjuntos/Escrito.TXT",
                                  "Adjuntos/contrato.pdf",
                                  "Adjuntos/escrito (2).txt",
                                  "Investigación/",
                                  "Investigación/Roe v. Wade.html",
                                  "Notas.txt",
                              }));
  EXPECT_EQ(b3sum(general / "Adjuntos/Escrito.TXT"), b3sum(sources["Escrito.TXT"]));
  // A deleted case gets no folder, and its content is not written twice.
  EXPECT_FALSE(fs::exists(out() / "Ana Pérez - 2026-03-04/Caso 2 - Herencia"));
}

TEST_F(ArchiveExportTest, TheDestinationAndItsMadeParentsTakeTheModeOfTheTree) {
  const std::string id = filled_archive();
  // With this mask folders get 0777 less 022, which is 0755, and files 0666 less 022, which is
  // 0644. The mask applies to the whole process, so it is put back right after the run, before an
  // assertion can leave the test.
  const mode_t before = ::umask(022);
  // Neither of the two folders exists, so the export has to make both.
  const fs::path destination = dir.path() / "made" / "here";
  auto done = run_archive_export(*state, {id}, destination, "es", kHooks);
  ::umask(before);
  ASSERT_TRUE(done.ok()) << describe(done.error());
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // Keeps the permission bits and drops the file type, so folders and files compare with plain
    // modes.
    return st.st_mode & 07777;
  };
  const fs::path root = destination / "Ana Pérez - 2026-03-04";
  const std::pair<fs::path, mode_t> modes[] = {
      {dir.path() / "made", 0755}, {destination, 0755},        {root, 0755},
      {root / "General", 0755},    {root / "Datos.txt", 0644},
  };
  for (const auto& [path, expected] : modes) EXPECT_EQ(mode(path), expected) << path;
}

TEST_F(ArchiveExportTest, FilesAreWrittenWithoutTheLockAndEventsNeedTheStoreStillUnlocked) {
  const std::string id = filled_archive();
  std::vector<fs::path> seen;
  bool lock_was_free = true;
  ArchiveExportHooks hooks = kHooks;
  hooks.before_file = [&](const fs::path& file) {
    seen.push_back(file);
    // Taking the lock succeeds only while the export does not hold it; the guard is released at
    // the end of the statement.
    lock_was_free = lock_was_free && state->try_lock().has_value();
    // Locking the store while the files are written: the events cannot be appended.
    if (file.filename() == "Roe v. Wade.html") state->lock()->unlocked.reset();
  };
  auto done = run({id}, "es", hooks);
  EXPECT_TRUE(lock_was_free);
  // All nine files were reached, also those after the store was locked.
  EXPECT_EQ(seen.size(), 9u);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code(), ErrorCode::locked);
  EXPECT_TRUE(fs::exists(out() / "Ana Pérez - 2026-03-04/Caso 2 - Herencia/Adjuntos/escrito (2).txt"))
      << "the files already read are written";
}

}  // namespace
}  // namespace quorvel
