// The document export's data, page decoration, target path and file placement with its event.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/export/export_fixture.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// The two functions must agree on every row. An extension that already fits the format is kept in
// its own case ("informe.PDF"), another document extension is replaced ("Acta.Odt" becomes
// "Acta.pdf"), and anything else stays in the name with the new extension after it ("a.b.c"
// becomes "a.b.c.docx").
TEST(ExportFileName, FormatExtensionKeptReplacedOrAppended) {
  struct Case {
    const char* name;
    ExportFormat format;
    const char* expected;
  } cases[] = {
      {"informe", ExportFormat::pdf, "informe.pdf"},
      {"informe.txt", ExportFormat::pdf, "informe.pdf"},
      {"informe.PDF", ExportFormat::pdf, "informe.PDF"},
      {"informe.pdf", ExportFormat::docx, "informe.docx"},
      {"Carta.DOCX", ExportFormat::docx, "Carta.DOCX"},
      {"a.b.txt", ExportFormat::docx, "a.b.docx"},
      {"a.b.c", ExportFormat::docx, "a.b.c.docx"},  // only a document file's extension is replaced
      {"Contrato Sr. Pérez", ExportFormat::pdf, "Contrato Sr. Pérez.pdf"},
      {"archive.tar.gz", ExportFormat::pdf, "archive.tar.gz.pdf"},
      {"Acta.Odt", ExportFormat::pdf, "Acta.pdf"},
      {".pdf", ExportFormat::pdf, ".pdf.pdf"},  // a leading dot starts no extension
      {"fin.", ExportFormat::pdf, "fin.pdf"},
      {"", ExportFormat::pdf, ".pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(export_file_name(c.name, c.format), c.expected) << c.name;
    // The folder part has to pass through untouched. The empty name is the edge case: "/x/y" / ""
    // is "/x/y/", so the target is "/x/y/.pdf" inside the folder and not "/x/y.pdf" beside it.
    EXPECT_EQ(export_target_path(fs::path("/x/y") / c.name, c.format), fs::path("/x/y") / c.expected) << c.name;
  }
}

// The comparison is on the exact text, so a renamed, added or reordered member fails it. The input
// leaves things out on purpose to pin the defaults: no textAlign gives "justify", absent marks are
// written as false, and a field without a value gets null.
TEST(DocumentData, EveryBlockAndInlineKindWithMembersInByteOrder) {
  auto blocks = parse_document_body(R"({"type":"doc","content":[
    {"type":"heading","attrs":{"level":2,"textAlign":"justify"},"content":[{"type":"text","text":"T"}]},
    {"type":"paragraph","attrs":{"textAlign":"center"},"content":[
      {"type":"text","text":"b","marks":[{"type":"bold"},{"type":"strike"}]},{"type":"hardBreak"},
      {"type":"placeholder","attrs":{"key":"k","label":"L"}}]},
    {"type":"orderedList","attrs":{"start":4},"content":[{"type":"listItem","content":[{"type":"paragraph"}]}]},
    {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"horizontalRule"}]}]},
    {"type":"blockquote","content":[{"type":"paragraph","content":[
      {"type":"placeholder","attrs":{"key":"v","label":"V","value":"x"}}]}]}]})");
  ASSERT_TRUE(blocks.ok()) << describe(blocks.error());
  DocumentExport doc;
  doc.blocks = *blocks;
  // The footer is nullopt here so that the output shows "footer":null, which keeps the member
  // present instead of dropping it or writing an empty string.
  doc.meta = DocumentMeta{"Título", "es", "Firma", std::nullopt, "Página"};
  EXPECT_EQ(
      canonical_json(document_data(doc)),
      R"({"blocks":[{"align":"justify","inl":[{"bold":false,"italic":false,"strike":false,"t":"text","text":"T","underline":false}],"level":2,"t":"heading"},)"
      R"({"align":"center","inl":[{"bold":true,"italic":false,"strike":true,"t":"text","text":"b","underline":false},{"t":"break"},)"
      R"({"bold":false,"italic":false,"key":"k","label":"L","t":"field","underline":false,"value":null}],"t":"para"},)"
      R"({"items":[[{"align":"justify","inl":[],"t":"para"}]],"start":4,"t":"ordered"},)"
      R"({"items":[[{"t":"rule"}]],"t":"bullet"},)"
      R"({"blocks":[{"align":"justify","inl":[{"bold":false,"italic":false,"key":"v","label":"V","t":"field","underline":false,"value":"x"}],"t":"para"}],"t":"quote"}],)"
      R"("meta":{"footer":null,"header":"Firma","lang":"es","page_label":"Página","title":"Título"}})");
}

class DocumentExportTest : public ExportTest {};

// Four field nodes make a count of 2: "c.name" is unfilled twice but counts once, "c.city" adds
// one, and "c.done" has the value "sí" and adds none.
TEST_F(DocumentExportTest, MetaFollowsTheLanguageAndCountsEachUnfilledKeyOnce) {
  Document d = make("Carta", body_of({field_node("c.name", "Nombre"), text_node(" y "), field_node("c.name", "Nombre"),
                                      field_node("c.city", "Ciudad"), field_node("c.done", "Hecho", "sí")}));
  // Only the exact text "en" selects English. "EN" and "en-US" fall back to Spanish, and the
  // fallback also shows in the lang member, which becomes "es" and does not echo the argument.
  struct Case {
    const char* lang;
    DocumentMeta meta;
  } cases[] = {
      {"en", {"Carta", "en", "Ruiz & Asociados", "Ana Ruiz · Bar No. 12345 · ana@example.com", "Page"}},
      {"es", {"Carta", "es", "Ruiz & Asociados", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com", "Página"}},
      {"EN", {"Carta", "es", "Ruiz & Asociados", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com", "Página"}},
      {"en-US", {"Carta", "es", "Ruiz & Asociados", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com", "Página"}},
  };
  for (const Case& c : cases) {
    auto loaded = load_document_export(run, d.id, c.lang);
    ASSERT_TRUE(loaded.ok()) << describe(loaded.error());
    EXPECT_EQ(loaded->meta, c.meta) << c.lang;
    EXPECT_EQ(loaded->missing_fields, 2);
    EXPECT_EQ(loaded->archive_id, a);
  }
}

// The footer is a fixed pattern with the profile texts set into it. With an empty number the
// spaces on both sides of it remain, hence the two spaces after "No.", and the empty last text
// leaves a trailing separator. An empty firm gives an empty header, not an absent one.
TEST_F(DocumentExportTest, EmptyProfileTextsLeaveTheSeparatorsStanding) {
  add_profile("Ana Ruiz", "", "", "");
  Document d = make("Carta", body_text("x"));
  auto loaded = load_document_export(run, d.id, "en");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->meta.footer, "Ana Ruiz · Bar No.  · ");
  EXPECT_EQ(loaded->meta.header, "");
}

TEST_F(DocumentExportTest, LoadFailures) {
  Document d = make("Carta", body_text("x"));
  auto locked = load_document_export(db.locked(), d.id, "es");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), ErrorCode::locked);
  auto missing = load_document_export(run, "no-such-document", "es");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ErrorCode::not_found);
  // A removed document reports the same code as an id that never existed, so callers need not tell
  // the two apart.
  ASSERT_TRUE(remove_document(run, d.id).ok());
  auto deleted = load_document_export(run, d.id, "es");
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().code(), ErrorCode::not_found);
  // This step comes last because a missing profile row makes later loads fail too. The document
  // made after it exists, so the failure can only come from the profile.
  ASSERT_TRUE(db.db().exec("DELETE FROM profile").ok());
  Document other = make("Otra", body_text("y"));
  EXPECT_FALSE(load_document_export(run, other.id, "es").ok());
}

TEST_F(DocumentExportTest, PlacedFileCommitsWithItsEvent) {
  Document d = make("Carta", body_of({field_node("c.x", "X")}));
  auto doc = load_document_export(run, d.id, "es");
  ASSERT_TRUE(doc.ok());
  const fs::path target = out("carta.docx");
  // The count is taken after the document is made and loaded, so the difference below measures the
  // placement alone.
  auto before = db.events().size();
  // The callback writes the event as part of the placement, which lets the file and its log entry
  // succeed or fail together.
  ASSERT_TRUE(place_export_file(run, target, true, "bytes", [&] {
                return log_document_exported(run, *doc, ExportFormat::docx);
              }).ok());
  EXPECT_EQ(read(target), "bytes");
  auto events = db.events();
  ASSERT_EQ(events.size(), before + 1);
  // The event text joins its parts with "|". The one unfilled field, "c.x", gives missing_fields
  // 1.
  EXPECT_EQ(events.back(), "document_exported|" + a + "|" + session + "|" + d.id +
                               R"(|{"format":"docx","missing_fields":1}|)" + kFixedTimeText);
  // Exported documents are private: other users of the machine get no read permission.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read, fs::perms::none);

  // Again at the same name: the new file replaces it and nothing else is left beside it.
  const auto folder = std::vector<fs::path>(fs::directory_iterator(db.dir().path()), {});
  ASSERT_TRUE(place_export_file(run, target, true, "newer", [&] {
                return log_document_exported(run, *doc, ExportFormat::docx);
              }).ok());
  EXPECT_EQ(read(target), "newer");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(db.dir().path()), {}), folder);
  EXPECT_EQ(db.events().size(), before + 2);
}

// Names of 233 to 255 bytes, the longest a file system takes, export in both formats; once
// there, the same name is replaced in place.
TEST_F(DocumentExportTest, TheLongestNamesExport) {
  // A name of 255 bytes leaves no room for a suffix, so a temporary name built by appending
  // ".part" would reach 260 bytes and could not be created.
  Document d = make("Carta", body_of({field_node("c.x", "X")}));
  for (size_t bytes : {size_t{233}, size_t{254}, size_t{255}}) {
    for (ExportFormat format : {ExportFormat::pdf, ExportFormat::docx}) {
      const std::string ext = "." + std::string(export_format_extension(format));
      // The filler is shortened by the extension so that the whole name has the wanted size: for
      // 255 bytes and ".docx" it is 250 letters plus 5.
      const fs::path chosen = out(std::string(bytes - ext.size(), 'n') + ext);
      SCOPED_TRACE(chosen.filename().string().size());
      // The second pass exports onto the file left by the first and must return the same path, not
      // a numbered variant.
      for (int again = 0; again < 2; ++again) {
        auto written = export_document_file(run, d.id, format, "es", chosen);
        ASSERT_TRUE(written.ok()) << describe(written.error());
        EXPECT_EQ(*written, chosen.string());
      }
      EXPECT_GT(fs::file_size(chosen), 0u);
    }
  }
  for (const auto& e : fs::directory_iterator(db.dir().path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

// Each failure is provoked in turn and the state is compared once, at the end. A step that changes
// the folder or the database settings for its own purpose therefore has to undo it before the next
// one.
TEST_F(DocumentExportTest, FailedPlacementLeavesTheFolderAndTheLogAsTheyWere) {
  Document d = make("Carta", body_text("x"));
  auto doc = load_document_export(run, d.id, "es");
  ASSERT_TRUE(doc.ok());
  const fs::path kept = out("kept.pdf");
  // This file is written before the snapshot and the folder listing, so it belongs to the state
  // that must survive.
  ASSERT_TRUE(write_file_atomic(kept, "user's file").ok());
  auto log = [&] { return log_document_exported(run, *doc, ExportFormat::pdf); };
  auto entries = [&] { return std::vector<fs::path>(fs::directory_iterator(db.dir().path()), {}); };
  auto snapshot = db.snapshot();
  auto folder = entries();

  // A path the user never confirmed is not overwritten.
  Status unconfirmed = place_export_file(run, kept, false, "new", log);
  ASSERT_FALSE(unconfirmed.ok());
  EXPECT_EQ(unconfirmed.error().code(), ErrorCode::io);
  EXPECT_EQ(read(kept), "user's file");

  // The commit fails once the file is in place: the new file goes, and the file it replaced
  // comes back.
  fail_event_commits(db.db(), true);
  // The two targets cover both ways back: "new.pdf" had no file before and must vanish, while
  // "kept.pdf" must get its old bytes again.
  for (const fs::path& target : {out("new.pdf"), kept}) {
    Status uncommitted = place_export_file(run, target, true, "new", log);
    ASSERT_FALSE(uncommitted.ok()) << target;
    EXPECT_EQ(uncommitted.error().code(), ErrorCode::database) << target;
  }
  EXPECT_EQ(read(kept), "user's file");
  // Commits work again from here, so the later cases fail for their own reasons.
  fail_event_commits(db.db(), false);

  // A folder at the name is not replaced.
  ASSERT_TRUE(fs::create_directory(out("folder.pdf")));
  Status folder_there = place_export_file(run, out("folder.pdf"), true, "new", log);
  ASSERT_FALSE(folder_there.ok());
  EXPECT_EQ(folder_there.error().code(), ErrorCode::io);
  EXPECT_TRUE(fs::is_directory(out("folder.pdf")));
  ASSERT_TRUE(fs::remove(out("folder.pdf")));

  // The event cannot be written: no file either.
  db.break_event_log();
  // The refusal now comes from the callback, before any commit, and still surfaces as a database
  // error.
  Status refused = place_export_file(run, out("new.pdf"), true, "new", log);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), ErrorCode::database);

  // A folder that does not exist.
  Status nowhere = place_export_file(run, out("missing") / "x.pdf", true, "new", log);
  // The event log is still broken at this point, yet the result is io: the missing folder is what
  // gets reported, ahead of the log.
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().code(), ErrorCode::io);

  EXPECT_EQ(db.snapshot(), snapshot);
  EXPECT_EQ(entries(), folder);
}

// The session is optional for an export. Its place in the event text then holds "NULL", and the
// count is 0 because the body has no fields.
TEST_F(DocumentExportTest, ExportNeedsNoOpenSessionAndLogsWithoutOne) {
  Document d = make("Carta", body_text("x"));
  StoreContext other = db.ctx();  // a run without its own work session
  auto doc = load_document_export(other, d.id, "es");
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(log_document_exported(other, *doc, ExportFormat::pdf).ok());
  EXPECT_EQ(db.events().back(),
            "document_exported|" + a + "|NULL|" + d.id + R"(|{"format":"pdf","missing_fields":0}|)" + kFixedTimeText);
}

}  // namespace
}  // namespace quorvel::test
