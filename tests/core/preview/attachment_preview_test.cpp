// The preview job over real sealed files: the size gate on the row and on the sealed header,
// the BLAKE3 check, and each kind with its JSON answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/preview/attachment_preview.h"
#include "docx_fixture.h"
#include "support/page_fixture.h"
#include "platform/blake3.h"
#include "platform/json.h"
#include "store/vault.h"

namespace quorvel {
namespace {

// Seals bytes into a temporary vault, runs build_attachment_preview on the resulting job and
// checks either the JSON answer or the error. seal() fills the job from what encrypt_into_vault
// returns, so an untouched job agrees with its file. The failure tests change one field, or remove
// the blob, between seal() and the run. Jobs are moved into answer() and failure(), so each serves
// for one run.
class PreviewJobTest : public ::testing::Test {
 protected:
  // Seals `bytes` into the store; the job as the command would make it.
  PreviewJob seal(const std::string& name, const std::string& bytes, PreviewKind kind) {
    const std::filesystem::path source = dir_ / name;
    // The temporary stream closes at the end of this statement, so all bytes are on disk before
    // the vault reads the file. Binary mode keeps them exactly as given.
    std::ofstream(source, std::ios::binary) << bytes;
    VaultFile f = encrypt_into_vault(dir_ / "vault", source).value();
    // Only the key is moved out of `f`; the members read after it are separate and still whole.
    return PreviewJob{
        blob_path(dir_ / "vault", f.blob), std::move(f.file_key), f.size, f.blake3, kind, f.mime, f.filename};
  }
  // Parsed into ordered JSON so that dump() shows the members in the order they were written,
  // which the exact-text checks below rely on.
  OrderedJson answer(PreviewJob job) {
    Result<AttachmentPreview> r = build_attachment_preview(std::move(job));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? parse_ordered_json_strict(attachment_preview_json(*r)).value() : OrderedJson();
  }
  AppError failure(PreviewJob job) {
    Result<AttachmentPreview> r = build_attachment_preview(std::move(job));
    EXPECT_FALSE(r.ok());
    return r.ok() ? AppError::validation("no failure") : r.error();
  }
  test::TempDir dir_;
};

TEST_F(PreviewJobTest, SizeGateOnTheRowAndOnTheSealedLength) {
  // Exactly at the limit is still accepted. Each 'a' is one byte, so the byte size counts
  // characters too.
  const std::string at_limit(kPreviewMaxBytes, 'a');
  OrderedJson text = answer(seal("big.txt", at_limit, PreviewKind::text));
  EXPECT_EQ(text.at("text").get<std::string>().size(), kTextPreviewChars);
  EXPECT_EQ(text.at("truncated"), true);  // 26,214,400 characters, cut to 2,000,000

  // One byte over, 26,214,401, with the row and the sealed file agreeing on the size.
  PreviewJob over = seal("over.txt", at_limit + "a", PreviewKind::text);
  EXPECT_EQ(failure(std::move(over)), AppError::validation("file too large to preview"));
  // A row that understates the size: the sealed header's length is held to the gate too.
  PreviewJob lying = seal("lying.txt", at_limit + "a", PreviewKind::text);
  // 10 passes the check on the row, so the refusal can only come from the length of the sealed
  // file.
  lying.size = 10;
  EXPECT_EQ(failure(std::move(lying)), AppError::validation("file too large to preview"));
}

TEST_F(PreviewJobTest, HashAndStoreFailures) {
  PreviewJob upper = seal("a.txt", "hola", PreviewKind::text);
  // Only the case of the hex digits changes, yet the job fails: the digest is compared as exact
  // lowercase text. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  for (char& c : upper.blake3) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(failure(std::move(upper)), AppError::crypto());

  PreviewJob other = seal("b.txt", "hola", PreviewKind::text);
  // The file opens with its key, but its content does not match the row's digest.
  other.blake3 = blake3_hex("adios");
  EXPECT_EQ(failure(std::move(other)), AppError::crypto());

  PreviewJob wrong_key = seal("c.txt", "hola", PreviewKind::text);
  // Flipping one bit guarantees a different key whatever the random one was. A wrong key and a
  // wrong digest give the same error.
  wrong_key.file_key[0] ^= 1;
  EXPECT_EQ(failure(std::move(wrong_key)), AppError::crypto());

  PreviewJob missing = seal("d.txt", "hola", PreviewKind::text);
  std::filesystem::remove(missing.blob_path);
  // A blob that is gone is a file error, not a crypto one; only the code is compared, not the
  // message.
  EXPECT_EQ(failure(std::move(missing)).code(), ErrorCode::io);
}

TEST_F(PreviewJobTest, AnswersByKind) {
  EXPECT_EQ(answer(seal("e.txt", "", PreviewKind::text)),
            OrderedJson::parse(R"({"type":"text","text":"","truncated":false})"));
  // A lone 0x80 is not valid UTF-8; it is read as Windows-1252, where it is the euro sign, and
  // answered as the three UTF-8 bytes of U+20AC.
  EXPECT_EQ(answer(seal("f.log", "\x80", PreviewKind::text)).at("text"), "\xE2\x82\xAC");

  // The quoted tab stays inside its cell, and the final newline adds no third row, so total_rows
  // is 2. A tab delimiter is answered by name, a comma as itself.
  OrderedJson table = answer(seal("t.tsv", "a\tb\n\"x\ty\"\tz\n", PreviewKind::table));
  EXPECT_EQ(table.dump(),
            R"({"type":"table","rows":[["a","b"],["x\ty","z"]],"delimiter":"tab","total_rows":2,"truncated":false})");
  EXPECT_EQ(answer(seal("empty.csv", "", PreviewKind::table)).dump(),
            R"({"type":"table","rows":[],"delimiter":",","total_rows":0,"truncated":false})");

  test::DocxMaker maker;
  const std::string body =
      "<w:p><w:pPr><w:jc w:val=\"center\"/><w:numPr><w:numId w:val=\"4\"/></w:numPr></w:pPr>"
      "<w:r><w:rPr><w:i/></w:rPr><w:t>\"uno\"</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>";
  // No numbering part is passed, so numId 4 has no definition here; the item still comes out as an
  // unordered list at level 0 with number 1.
  const std::vector<uint8_t> docx = maker.pack({{"word/document.xml", test::document_xml(body)}});
  OrderedJson doc = answer(seal("d.docx", std::string(docx.begin(), docx.end()), PreviewKind::document));
  EXPECT_EQ(
      doc.dump(),
      R"({"type":"document","blocks":[{"type":"paragraph","heading":0,"list":{"level":0,"ordered":false,"number":1},)"
      R"("align":"center","runs":[{"text":"\"uno\"","bold":false,"italic":true,"underline":false}]},)"
      R"({"type":"table","rows":[[[{"heading":0,"list":null,"align":"left","runs":[]}]]]}],"truncated":false})");
  // Sealing and digest are in order, so this error comes from reading the content as a document.
  EXPECT_EQ(failure(seal("n.docx", "not a zip", PreviewKind::document)), AppError::validation("not a Word document"));
}

// The page's preview test feeds this answer to the page as it stands in
// ui/e2e/fixtures/docx-preview.json: a table whose cells hold paragraphs (written without a type),
// nested numbered lists and items numbered by their style. QUORVEL_WRITE_FIXTURES=1 writes it anew.
TEST_F(PreviewJobTest, TheDocumentAnswerThePageIsTestedWith) {
  const std::string w = test::kWordNs;
  auto wrap = [&](const std::string& root, const std::string& inner) {
    return "<w:" + root + " xmlns:w=\"" + w + "\">" + inner + "</w:" + root + ">";
  };
  auto para = [](const std::string& ppr, const std::string& text) {
    return "<w:p><w:pPr>" + ppr + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
  };
  auto num = [](const std::string& id, int level) {
    return "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + id + "\"/></w:numPr>";
  };
  // ListNumber and ListBullet carry the numbering themselves, so paragraphs below that name only
  // the style still become list items.
  const std::string styles = wrap("styles",
                                  "<w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>"
                                  "<w:style w:styleId=\"ListNumber\"><w:name w:val=\"List Number\"/><w:pPr>" +
                                      num("3", 0) +
                                      "</w:pPr></w:style>"
                                      "<w:style w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/><w:pPr>" +
                                      num("4", 0) + "</w:pPr></w:style>");
  const std::string levels =
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl><w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/></w:lvl>";
  // numId 1, used directly, and numId 3, used through ListNumber, share one definition: decimal at
  // level 0, lower-case letters at level 1. numId 4 is the bullet list.
  const std::string numbering = wrap(
      "numbering",
      "<w:abstractNum w:abstractNumId=\"1\">" + levels +
          "</w:abstractNum>"
          "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
          "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>"
          "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"2\"/></w:num>");
  auto cell = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
  // "Plazo" returns to level 0 after two nested items, and the last cell holds a plain paragraph
  // followed by a bullet item, so lists are covered inside tables too.
  const std::string body = para("<w:pStyle w:val=\"Heading1\"/>", "Contrato de arrendamiento") +
                           para("", "Las partes acuerdan:") + para(num("1", 0), "Objeto del contrato") +
                           para(num("1", 1), "Local comercial") + para(num("1", 1), "Estacionamiento") +
                           para(num("1", 0), "Plazo") + para("<w:pStyle w:val=\"ListNumber\"/>", "Primera cláusula") +
                           para("<w:pStyle w:val=\"ListNumber\"/>", "Segunda cláusula") +
                           para("<w:pStyle w:val=\"ListBullet\"/>", "Anexo fotográfico") + "<w:tbl><w:tr>" +
                           cell(para("", "Canon mensual")) + cell(para("<w:jc w:val=\"right\"/>", "$1,200.00")) +
                           "</w:tr><w:tr>" + cell(para("", "Depósito")) +
                           cell(para("", "Dos meses") + para(num("4", 0), "Reembolsable")) + "</w:tr></w:tbl>";
  test::DocxMaker maker;
  const std::vector<uint8_t> docx = maker.pack({{"word/document.xml", test::document_xml(body)},
                                                {"word/styles.xml", styles},
                                                {"word/numbering.xml", numbering}});
  // Takes the raw JSON text instead of parsing it, because this very text is what goes to the page
  // fixture.
  const std::string answer = attachment_preview_json(
      build_attachment_preview(seal("contrato.docx", std::string(docx.begin(), docx.end()), PreviewKind::document))
          .value());
  test::expect_page_fixture("docx-preview.json", answer);
}

}  // namespace
}  // namespace quorvel
