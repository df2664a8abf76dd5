/*
 * Follows attachments from source file through import, listing, copying, moving, removal and
 * search, and checks what the database and the vault folder hold after success and after failure.
 * An import prepares a context, seals the files and then records the rows; some tests run these
 * steps one by one to change the session or the case in between. Equal contents share one sealed
 * file, so tests compare blob names and count the files in the vault. Several failure tests take a
 * database snapshot first and expect it unchanged afterwards.
 */
#include <gtest/gtest.h>

#include "attachment_fixture.h"
#include "core/attachments/attachment_changes.h"
#include "core/attachments/attachment_search.h"
#include "core/attachments/annotations.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;
using test::kKey;

// One file name with the results expected from it.
struct KindCase {
  const char* name;
  const char* kind;
  const char* mime;
  const char* preview;  // null: none
};

TEST(AttachmentRecordTest, KindMimeAndPreviewFromTheName) {
  // The last extension decides, in any letter case, so a.b.JPEG is a JPEG image. A name that only
  // starts with a dot, such as .txt, has no extension. The preview does not follow from the MIME
  // type: server.log gets the generic type but a text preview.
  const KindCase cases[] = {
      {"Scan.PDF", "pdf", "application/pdf", nullptr},
      {"notes.Md", "other", "text/markdown", "text"},
      {"README", "other", "application/octet-stream", nullptr},
      {".txt", "other", "application/octet-stream", nullptr},
      {"report.tsv", "other", "text/tab-separated-values", "csv"},
      {"letter.doc", "other", "application/msword", nullptr},
      {"brief.DOCX", "other", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"server.log", "other", "application/octet-stream", "text"},
      {"clip.m4v", "video", "video/mp4", nullptr},
      {"voice.opus", "audio", "audio/ogg", nullptr},
      {"a.b.JPEG", "image", "image/jpeg", nullptr},
  };
  for (const KindCase& c : cases) {
    KindAndMime km = kind_and_mime_for(c.name);
    EXPECT_EQ(attachment_kind_text(km.kind), c.kind) << c.name;
    EXPECT_EQ(km.mime, c.mime) << c.name;
    auto preview = preview_kind_of_ext(c.name);
    // A missing preview becomes the word none on both sides, so no string is built from a null
    // pointer and a mismatch prints readably.
    EXPECT_EQ(preview ? std::string(preview_text(*preview)) : std::string("none"), c.preview ? c.preview : "none")
        << c.name;
  }
  // Unlike file extensions, the kind text is case-sensitive, and an unknown one falls back to
  // other instead of failing.
  EXPECT_EQ(parse_attachment_kind("PDF"), AttachmentKind::other);
  EXPECT_EQ(parse_attachment_kind("audio"), AttachmentKind::audio);
}

class ImportTest : public test::AttachmentTest {
 protected:
  // What a failed recording must leave: no row, no event, no sealed file.
  void expect_nothing_recorded(const std::map<std::string, std::vector<std::string>>& before) {
    EXPECT_EQ(db.snapshot(), before);
    // Zero holds only in tests that imported nothing successfully beforehand; others have to count
    // the files that should stay.
    EXPECT_EQ(sealed_count(), 0u);
  }
};

TEST_F(ImportTest, RecordsRowsEventsAndJson) {
  Attachment x = import_one("Informe.pdf", "%PDF-1.7 body");
  EXPECT_EQ(x.archive_id, a);
  EXPECT_EQ(x.kind, AttachmentKind::pdf);
  // The contents "%PDF-1.7 body" are 13 bytes long, and the same number appears in the event and
  // the JSON below.
  EXPECT_EQ(x.size, 13);
  EXPECT_EQ(x.created_at, kFixedTimeText);
  EXPECT_EQ(sealed_count(), 1u);
  EXPECT_EQ(db.events().back(), "attachment_added|" + a + "|" + session + "|" + x.id + "|{\"blake3\":\"" + x.blake3 +
                                    "\",\"case_id\":null,\"kind\":\"pdf\",\"size\":13}|" + kFixedTimeText);
  EXPECT_EQ(compact_json(record_json(x, kAttachmentFields)),
            "{\"id\":\"" + x.id + "\",\"archive_id\":\"" + a +
                "\",\"case_id\":null,\"kind\":\"pdf\",\"filename\":\"Informe.pdf\",\"mime\":"
                "\"application/pdf\",\"size\":13,\"blake3\":\"" +
                x.blake3 + "\",\"created_at\":\"" + kFixedTimeText + "\",\"annotation_count\":0,\"preview\":null}");
}

TEST_F(ImportTest, SameContentsShareOneSealedFile) {
  // Twice in one import, then again later, then after the first row was deleted.
  auto first = import({source("a.txt", "same bytes"), source("b.txt", "same bytes")});
  ASSERT_TRUE(first.ok()) << describe(first.error());
  // Both files belong to one import, so the second has to match a file sealed moments earlier, not
  // one from an older row.
  EXPECT_EQ(blob_of((*first)[0].id), blob_of((*first)[1].id));
  EXPECT_EQ(sealed_count(), 1u);
  Attachment later = import_one("c.txt", "same bytes");
  EXPECT_EQ(blob_of(later.id), blob_of((*first)[0].id));
  // With every row removed, only the removed rows can still lead to the sealed file. They stay in
  // the table, which is why blob_of can read the first one after this.
  for (const Attachment& x : *first) ASSERT_TRUE(remove_attachment(run, x.id).ok());
  ASSERT_TRUE(remove_attachment(run, later.id).ok());
  Attachment after_delete = import_one("d.txt", "same bytes");
  EXPECT_EQ(blob_of(after_delete.id), blob_of((*first)[0].id));
  EXPECT_EQ(sealed_count(), 1u);
}

TEST_F(ImportTest, RowWithoutItsSealedFileDoesNotSwallowANewImport) {
  Attachment synced = import_one("synced.txt", "contents from elsewhere");
  const std::string blob = blob_of(synced.id).substr(0, 32);
  std::filesystem::remove(blob_path(vault(), blob));  // as if sync had not fetched it yet
  Attachment fresh = import_one("mine.txt", "contents from elsewhere");
  // The old row keeps pointing to its own missing file, and the new import gets a file of its own.
  EXPECT_NE(blob_of(fresh.id), blob_of(synced.id));
  auto opened = open_attachment_blob(&db.db(), kKey, vault(), fresh.id);
  ASSERT_TRUE(opened.ok()) << describe(opened.error());
  // The key is moved into the reader, so opened holds only a usable path after this.
  auto reader = open_blob_file(opened->path, std::move(opened->file_key));
  ASSERT_TRUE(reader.ok());
  const std::string text = "contents from elsewhere";
  // Asking for 100 bytes of a 23-byte file gives just the 23 that exist.
  EXPECT_EQ(*read_blob_range(*reader, 0, 100), std::vector<uint8_t>(text.begin(), text.end()));
  // A third import reuses the file that exists, not the missing one.
  Attachment third = import_one("again.txt", "contents from elsewhere");
  EXPECT_EQ(blob_of(third.id), blob_of(fresh.id));
  // One file, because the first was deleted by hand and the third import added none.
  EXPECT_EQ(sealed_count(), 1u);
}

TEST_F(ImportTest, SealedFileThatDoesNotOpenIsNotReusedAndTheFreshOneServesBothRows) {
  Attachment broken = import_one("x.bin", "payload");
  const std::string damaged = blob_of(broken.id).substr(0, 32);
  // The file is still there but no longer opens, so checking only that it exists would wrongly
  // reuse it.
  std::ofstream(blob_path(vault(), damaged), std::ios::binary | std::ios::trunc) << "junk";
  Attachment fresh = import_one("y.bin", "payload");
  EXPECT_NE(blob_of(fresh.id).substr(0, 32), damaged);
  // Unlike a row whose file is missing, the row of a damaged file is switched to the fresh file
  // and key, so its contents can be read again. The damaged file is then no longer needed and is
  // removed.
  EXPECT_EQ(blob_of(broken.id), blob_of(fresh.id));
  EXPECT_FALSE(std::filesystem::exists(blob_path(vault(), damaged)));
  EXPECT_EQ(sealed_count(), 1u);
}

TEST_F(ImportTest, SessionClosedWhileSealingRecordsNothing) {
  auto ctx = prepare();
  ASSERT_TRUE(ctx.ok());
  // Two batches are sealed because each attempt to record consumes the one it is given.
  auto first = seal_files(*ctx, {source("a.txt", "one"), source("b.txt", "two")});
  auto second = seal_files(*ctx, {source("c.txt", "three")});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(sealed_count(), 3u);
  // Closed while the files were sealed, with or without another session opened since.
  ASSERT_TRUE(
      db.db().execute("UPDATE session SET closed_at = ?2 WHERE id = ?1", session, std::string(kFixedTimeText)).ok());
  const std::string other = db.add_session(a, kFixedTimeText, true);
  // Taken after the sessions were changed, so that only the effects of recording are compared.
  auto before = db.snapshot();
  EXPECT_EQ(record_attachments(db.ctx(), *ctx, std::move(first).value()).error(), AppError::no_open_session());
  // An open session on the same archive is not enough: it must be the one the import was prepared
  // in. Both refusals also remove their sealed files, bringing the count from 3 to 0.
  EXPECT_EQ(record_attachments(db.ctx(other), *ctx, std::move(second).value()).error(), AppError::no_open_session());
  expect_nothing_recorded(before);
}

TEST_F(ImportTest, CaseDeletedWhileSealingRecordsNothing) {
  auto ctx = prepare(case_a);
  ASSERT_TRUE(ctx.ok());
  auto files = seal_files(*ctx, {source("a.txt", "one")});
  ASSERT_TRUE(files.ok());
  // The case was valid when the import was prepared, so only a second check at recording can
  // notice that it is gone.
  ASSERT_TRUE(
      db.db().execute("UPDATE legal_case SET deleted_at = ?2 WHERE id = ?1", case_a, std::string(kFixedTimeText)).ok());
  auto before = db.snapshot();
  EXPECT_EQ(record_attachments(run, *ctx, std::move(files).value()).error(), AppError::not_found("case"));
  expect_nothing_recorded(before);
}

TEST_F(ImportTest, FailedRecordingRemovesItsSealedFiles) {
  import_one("kept.txt", "kept");
  // Broken only after the first import, which needs the event log to succeed.
  db.break_event_log();
  auto before = db.snapshot();
  // One file repeats contents already in the vault and the other is new. The cleanup must remove
  // what this import sealed without taking the file that the kept.txt row uses.
  auto r = import({source("a.txt", "kept"), source("b.txt", "new")});
  EXPECT_EQ(r.error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(sealed_count(), 1u);  // the earlier import's file only
}

TEST_F(ImportTest, FailedSealingRemovesTheFilesSealedBeforeIt) {
  auto before = db.snapshot();
  // The first file is sealed before the second fails, so it has to be removed again.
  auto r = import({source("a.txt", "one"), db.dir() / "in" / "missing.txt"});
  EXPECT_EQ(r.error().code(), ErrorCode::io);
  // A folder is refused by validation, unlike a missing path, which is an io error.
  r = import({source("b.txt", "two"), db.dir() / "in"});
  EXPECT_EQ(r.error(), AppError::validation("not a file"));
  expect_nothing_recorded(before);
}

TEST_F(ImportTest, ChecksBeforeSealing) {
  EXPECT_EQ(prepare(case_b).error(), AppError::validation("case belongs to another archive"));
  EXPECT_EQ(prepare(std::string("nope")).error(), AppError::not_found("case"));
  EXPECT_EQ(prepare_import(db.ctx(), vault(), kKey, a, std::nullopt).error(), AppError::no_open_session());
  // The session belongs to the first archive, so for the second one it counts as no open session.
  EXPECT_EQ(prepare_import(run, vault(), kKey, b, std::nullopt).error(), AppError::no_open_session());
  StoreContext locked = db.locked();
  // The session is set so that the lock is the only fault left to report.
  locked.open_session = session;
  EXPECT_EQ(prepare_import(locked, vault(), kKey, a, std::nullopt).error(), AppError::locked());
  EXPECT_EQ(sealed_count(), 0u);
  // An empty list of paths is a success with no attachments.
  auto empty = import({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// A failed result gives an empty list, so comparing with expected ids still shows the failure.
std::vector<std::string> ids_of(const Result<std::vector<Attachment>>& r) {
  std::vector<std::string> out;
  if (r.ok())
    for (const Attachment& x : *r) out.push_back(x.id);
  return out;
}

TEST_F(ImportTest, ListingScopesAndOrder) {
  // The clock does not move, so all three rows carry the same created_at. The newest-first order
  // below, also within one import, cannot come from that time alone.
  auto general = import({source("g1.txt", "1"), source("g2.txt", "2")});
  auto in_case = import({source("c1.txt", "3")}, case_a);
  ASSERT_TRUE(general.ok() && in_case.ok());
  const std::string g1 = (*general)[0].id, g2 = (*general)[1].id, c1 = (*in_case)[0].id;
  // The default scope covers the whole archive, while general means only attachments outside any
  // case.
  EXPECT_EQ(ids_of(query_attachments(run, a, CaseScope{})), (std::vector<std::string>{c1, g2, g1}));
  EXPECT_EQ(ids_of(query_attachments(run, a, parse_case_scope("general"))), (std::vector<std::string>{g2, g1}));
  EXPECT_EQ(ids_of(query_attachments(run, a, parse_case_scope(case_a))), (std::vector<std::string>{c1}));
  ASSERT_TRUE(remove_attachment(run, g2).ok());
  EXPECT_EQ(ids_of(query_attachments(run, a, CaseScope{})), (std::vector<std::string>{c1, g1}));
  EXPECT_EQ(get_attachment_row(run, g2).error(), AppError::not_found("attachment"));
  EXPECT_EQ(query_attachments(db.locked(), a, CaseScope{}).error(), AppError::locked());
}

// Starts each test with one attachment outside any case, carrying three annotations.
class ChangesTest : public test::AttachmentTest {
 protected:
  void SetUp() override {
    x = import_one("Informe.pdf", "pdf bytes");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(add_annotation(run, x.id, Json{{"type", "file"}}, "n").ok());
  }
  Attachment x;
};

TEST_F(ChangesTest, CopySharesTheFileAndNotTheAnnotations) {
  // Separates the copy's creation time from the original's, so a copied timestamp would be
  // noticed.
  db.clock().advance(std::chrono::seconds(5));
  // No target means a copy outside any case, which the event writes as null; otherwise it holds
  // the quoted case id.
  for (const auto& target : {std::optional<std::string>(), std::optional<std::string>(case_a)}) {
    auto copy = duplicate_attachment(run, x.id, target);
    ASSERT_TRUE(copy.ok()) << describe(copy.error());
    EXPECT_EQ(blob_of(copy->id), blob_of(x.id));
    EXPECT_EQ(copy->annotation_count, 0);
    EXPECT_EQ(copy->case_id, target);
    EXPECT_EQ(copy->created_at, "2026-03-04T05:06:12Z");
    EXPECT_EQ(std::tie(copy->filename, copy->blake3, copy->kind, copy->mime, copy->size),
              std::tie(x.filename, x.blake3, x.kind, x.mime, x.size));
    Json to = target ? Json(*target) : Json(nullptr);
    EXPECT_EQ(db.events().back(), "attachment_copied|" + a + "|" + session + "|" + copy->id + "|{\"source\":\"" + x.id +
                                      "\",\"to\":" + to.dump() + "}|2026-03-04T05:06:12Z");
  }
  EXPECT_EQ(get_attachment_row(run, x.id)->annotation_count, 3);
}

TEST_F(ChangesTest, MoveWritesOnlyARealChange) {
  auto before = db.snapshot();
  // A move to where the attachment already is succeeds and returns the row, but writes neither a
  // change nor an event.
  EXPECT_EQ(relocate_attachment(run, x.id, std::nullopt)->case_id, std::nullopt);
  EXPECT_EQ(db.snapshot(), before);
  auto moved = relocate_attachment(run, x.id, case_a);
  EXPECT_EQ(moved->case_id, case_a);
  before = db.snapshot();
  EXPECT_EQ(relocate_attachment(run, x.id, case_a)->case_id, case_a);
  EXPECT_EQ(db.snapshot(), before);
  ASSERT_TRUE(relocate_attachment(run, x.id, std::nullopt).ok());
  EXPECT_EQ(db.events().back(), "attachment_moved|" + a + "|" + session + "|" + x.id + "|{\"from\":\"" + case_a +
                                    "\",\"to\":null}|" + kFixedTimeText);
}

TEST_F(ChangesTest, FaultsInTheirOrderChangeNothing) {
  auto before = db.snapshot();
  EXPECT_EQ(relocate_attachment(run, x.id, case_b).error(), AppError::validation("case belongs to another archive"));
  EXPECT_EQ(duplicate_attachment(run, x.id, case_b).error(), AppError::validation("case belongs to another archive"));
  EXPECT_EQ(duplicate_attachment(run, x.id, std::string("nope")).error(), AppError::not_found("case"));
  // With several faults at once, the session is checked before the case, and below an unknown
  // attachment is reported before the foreign case.
  EXPECT_EQ(relocate_attachment(db.ctx(), x.id, case_b).error(), AppError::no_open_session());
  EXPECT_EQ(remove_attachment(db.ctx(), x.id).error(), AppError::no_open_session());
  EXPECT_EQ(duplicate_attachment(run, "nope", case_b).error(), AppError::not_found("attachment"));
  EXPECT_EQ(db.snapshot(), before);
  ASSERT_TRUE(remove_attachment(run, x.id).ok());
  EXPECT_EQ(db.events().back(), "attachment_deleted|" + a + "|" + session + "|" + x.id + "|{}|" + kFixedTimeText);
  EXPECT_EQ(remove_attachment(run, x.id).error(), AppError::not_found("attachment"));
  // Removing an attachment leaves its sealed file in the vault, where a later import of the same
  // contents can reuse it.
  EXPECT_EQ(sealed_count(), 1u);
}

TEST_F(ChangesTest, SearchMatchesNamesAndLiveAnnotations) {
  Attachment named = import_one("Informe Médico.pdf", "1");
  Attachment scan = import_one("scan.pdf", "2");
  Attachment plain = import_one("informe.pdf", "3");
  auto note = add_annotation(run, scan.id, Json{{"type", "file"}}, "Informe del médico");
  ASSERT_TRUE(note.ok());
  // Every word must occur, ignoring letter case and accents, but the words need not be adjacent:
  // "Informe del médico" matches. The two attachments named only informe.pdf lack the second word.
  // Results come newest first.
  auto found = find_attachments(run, a, "", "informe MEDICO");
  EXPECT_EQ(*found, (std::vector<std::string>{scan.id, named.id}));
  ASSERT_TRUE(remove_annotation(run, note->id).ok());
  // The scan matched only through its annotation, so it drops out once that is removed.
  EXPECT_EQ(*find_attachments(run, a, "all", "medico"), (std::vector<std::string>{named.id}));
  // A blank search text does not filter, so all four attachments in the scope are returned.
  EXPECT_EQ(find_attachments(run, a, "general", "   ")->size(), 4u);
  EXPECT_TRUE(find_attachments(run, a, case_a, "")->empty());
  (void)plain;
}

}  // namespace
}  // namespace quorvel
