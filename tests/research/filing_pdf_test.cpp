// Attaching filing PDFs from the file storage stand-in: the file name rule, the size cap on the
// declared and the received length, the PDF check, the attachment as served, and the download
// folder gone after every call.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "media/attachment_bytes.h"
#include "research/filing_pdf.h"
#include "research/research_world.h"
#include "store/data_dir.h"
#include "store/leftovers.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Characters outside the rule become spaces, runs of spaces shrink to one and the ends are trimmed
// before the cut to 90 characters. Trailing dots go later, with no second trim, so "Order ." gives
// "Order " and 89 letters followed by " yy" keep their space as the 90th character. A title with
// nothing usable, or one that is not UTF-8, becomes "documento".
TEST(FilingFileName, TheRuleKeepsLettersAndNumbersOfEveryScript) {
  struct Case {
    std::string title;
    std::string name;
  };
  const std::vector<Case> cases{
      {"Motion to Dismiss / Exhibit #1", "Motion to Dismiss Exhibit 1"},
      {"Moci\xC3\xB3n de desestimaci\xC3\xB3n", "Moci\xC3\xB3n de desestimaci\xC3\xB3n"},
      {"***", "documento"},
      {"", "documento"},
      {"Order...", "Order"},
      {"Order .", "Order "},
      {"...", "documento"},
      {". . .", "documento"},
      {"  a\tb\n(c), d_e-f  ", "a b (c), d_e-f"},
      {"\xE6\xB3\x95\xE9\x99\xA2 \xD9\xA3", "\xE6\xB3\x95\xE9\x99\xA2 \xD9\xA3"},  // CJK letters, an Arabic-Indic digit
      {std::string(200, 'x'), std::string(90, 'x')},
      {std::string(89, 'x') + " yy", std::string(89, 'x') + " "},
      {std::string(100, '\xC3'), "documento"},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(filing_file_name(c.title), c.name) << c.title;
  std::string accents;
  // Each accented letter takes two bytes, so the expected name is 180 bytes long: the limit of 90
  // counts characters, and a byte limit would keep only 45 of them.
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += "\xC3\xA9";
  EXPECT_EQ(filing_file_name(accents), ninety);
}

class FilingPdfTest : public ::testing::Test {
 protected:
  FilingPdfTest() {
    // The guard lives until the constructor ends, so the state is free again before a test body
    // calls a command or takes the lock in rows.
    auto guard = w_.state->lock();
    guard->clock = std::make_shared<SystemClock>();
    StoreContext ctx{&guard->unlocked->db, guard->clock.get(), std::nullopt};
    auto made = insert_archive(ctx, ArchiveInput{ArchiveKind::person, "Ana", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok());
    archive_ = made->archive.id;
    EXPECT_TRUE(guard->unlocked->db
                    .execute("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s1', ?1, "
                             "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
                             archive_)
                    .ok());
    // The row and this member must name the same session. With the member reset, attaching answers
    // no_open_session, as a later test shows.
    guard->open_session = "s1";
    data_dir_ = guard->data_dir;
  }

  // The path and title are written through Json so that quotes, backslashes or control characters
  // in them cannot break the argument text. The archive id goes in as it is.
  RecordedCall::Answer attach(const std::string& path, const std::string& title = "Exhibit") {
    return w_.call("research_attach_pdf", R"({"archiveId":")" + archive_ + R"(","caseId":null,"path":)" +
                                              Json(path).dump() + R"(,"title":)" + Json(title).dump() + "}");
  }
  static std::string message(const RecordedCall::Answer& a) { return Json::parse(a.json).value("message", ""); }
  // A folder that is missing or cannot be read gives an empty list, not a failure. An empty result
  // therefore does not prove that the folder exists, and tests that care check is_directory as
  // well.
  std::vector<fs::path> tmp_entries() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir_ / data_names::kTmp, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path());
    return out;
  }
  int64_t rows(const char* sql) {
    auto guard = w_.state->lock();
    return guard->unlocked->db.query_int(sql).value();
  }

  ResearchWorld w_;
  std::string archive_;
  fs::path data_dir_;
};

TEST_F(FilingPdfTest, AGoodPdfBecomesAnAttachmentServedByteForByte) {
  w_.set_token("secret");
  std::string pdf = "%PDF-1.7\n";
  // Since 7 and 256 share no factor, each run of 256 steps yields every byte value once, zero
  // bytes included. Treating the 200,009 bytes as text anywhere on the way would change them.
  for (int i = 0; i < 200000; ++i) pdf += static_cast<char>(i * 7 % 256);
  w_.storage.on("/recap/gov.uscourts.mad.1/gov.uscourts.mad.1.3.0.pdf",
                {200, {{"Content-Type", "application/pdf"}}, pdf, true});
  auto a = attach("recap/gov.uscourts.mad.1/gov.uscourts.mad.1.3.0.pdf", "Motion to Dismiss / Exhibit #1");
  ASSERT_TRUE(a.ok) << a.json;
  auto j = Json::parse(a.json);
  EXPECT_EQ(j["filename"], "Motion to Dismiss Exhibit 1.pdf");
  EXPECT_EQ(j["kind"], "pdf");
  EXPECT_EQ(j["mime"], "application/pdf");
  EXPECT_EQ(j["size"], pdf.size());
  EXPECT_EQ(j["case_id"], nullptr);

  const auto log = w_.storage.log();
  ASSERT_EQ(log.size(), 1u);
  // A token is set, yet the storage request must not carry it, and the public service must see no
  // request at all.
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_TRUE(w_.public_.log().empty());
  EXPECT_EQ(rows("SELECT count(*) FROM event_log WHERE kind = 'attachment_added'"), 1);

  MediaAnswer served = serve_attachment_bytes(w_.state, j["id"].get<std::string>(), std::nullopt);
  EXPECT_EQ(served.status, 200);
  // EXPECT_TRUE on the comparison keeps a failure from printing both bodies, some 200 KB each.
  EXPECT_TRUE(served.body == pdf);
  // Only the download's own folder goes; the folder that holds them stays.
  EXPECT_TRUE(fs::is_directory(data_dir_ / data_names::kTmp));
  EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(FilingPdfTest, RefusedDownloadsLeaveNoAttachmentAndNoFolder) {
  const std::string path = "recap/a/b.pdf";
  const std::string url = "/" + path;
  struct Case {
    const char* what;
    CannedAnswer answer;
    std::string message;
  };
  const std::string large = "invalid input: file is too large";
  const std::string not_pdf = "the research service answered with an error: the file is not a PDF";
  // The cap is 100 * 1024 * 1024 = 104857600 bytes, so the declared lengths are one byte over.
  // "%PD" is one byte short of the mark a PDF starts with. The endless answer does begin with
  // "%PDF", in a block of 4 + 65532 = 65536 bytes, so its refusal comes from the size and not from
  // the PDF check.
  const std::vector<Case> cases{
      {"html", {200, {{"Content-Type", "text/html"}}, "<!doctype html><html>login</html>", false}, not_pdf},
      {"empty", {200, {}, "", false}, not_pdf},
      {"three bytes", {200, {}, "%PD", false}, not_pdf},
      {"declared 100 MiB + 1", {200, {{"Content-Length", "104857601"}}, "%PDF-1.4", false}, large},
      // Refused with the head: no body byte is waited for, and none ever comes.
      {"declared 100 MiB + 1, no body", {200, {{"Content-Length", "104857601"}}, "", false}, large},
      {"endless", {200, {}, "%PDF" + std::string(65532, 'x'), true, true}, large},
      {"missing", {404, {}, R"({"detail":"Not found."})", false}, "research source not found"},
      {"refused", {403, {}, "no", false}, "the research service rejected the access token"},
  };
  for (const auto& c : cases) {
    w_.storage.on(url, c.answer);
    auto a = attach(path);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(message(a), c.message) << c.what << ": " << a.json;
    // Checked after each case, so that a folder left by one failure is reported under that case's
    // name.
    EXPECT_TRUE(tmp_entries().empty()) << c.what;
  }
  EXPECT_EQ(rows("SELECT count(*) FROM attachment"), 0);
  EXPECT_EQ(rows("SELECT count(*) FROM event_log WHERE kind = 'attachment_added'"), 0);

  // The number of requests so far is compared again at the end: neither a bad path nor a missing
  // session may reach the storage.
  const size_t sent = w_.storage.log().size();
  for (const char* bad : {"/recap/a.pdf", "recap/a.txt", "recap/../a.pdf", "recap//a.pdf", "./a.pdf"})
    EXPECT_EQ(message(attach(bad)), "invalid input: invalid file path") << bad;
  // The lock taken here is a temporary that is released at the end of the statement, before attach
  // runs the command.
  w_.state->lock()->open_session.reset();
  EXPECT_EQ(Json::parse(attach(path).json)["code"], "no_open_session");
  EXPECT_EQ(w_.storage.log().size(), sent);
  EXPECT_TRUE(tmp_entries().empty());
}

TEST_F(FilingPdfTest, TheCapHoldsAtItsByteBothDeclaredAndStreamed) {
  fs::create_directories(data_dir_ / "dl");
  for (bool chunked : {false, true}) {
    // With a cap of 1000, a body of exactly 1000 bytes is accepted and 1001 is refused, both when
    // the length is declared and when the body comes in chunks without one.
    for (size_t size : {size_t{1000}, size_t{1001}}) {
      const fs::path file = data_dir_ / "dl" / "f.pdf";
      // Without this, the file from the accepted size would still be there in the next round and
      // the check that a declared excess makes no file would fail.
      fs::remove(file);
      w_.storage.on("/x.pdf", {200, {}, std::string(size, 'p'), chunked});
      // On a streamed excess this function returns the error but leaves the partial file in place,
      // so clearing it is up to the caller; the command does so by removing the whole folder.
      Status st = download_filing(w_.runtime, *w_.research, w_.storage.url("/x.pdf"), file, 1000);
      if (size == 1000) {
        ASSERT_TRUE(st.ok()) << chunked;
        EXPECT_EQ(fs::file_size(file), 1000u);
        // Only the owner may read or write the downloaded file; the mask limits the comparison to
        // the permission bits for owner, group and others.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      } else {
        EXPECT_EQ(st.error(), AppError::validation("file is too large")) << chunked;
        // A declared length over the cap makes no file at all.
        EXPECT_EQ(fs::exists(file), chunked);
      }
    }
  }
}

TEST_F(FilingPdfTest, AFileThatCannotBeMadeIsTheFileHelpersError) {
  // The parent folder is deliberately never made: the download does not create it and reports
  // ENOENT for the file. The canned answer is a good one, so the error can only come from the file
  // side.
  const fs::path file = data_dir_ / "missing" / "f.pdf";
  w_.storage.on("/x.pdf", {200, {}, "%PDF-1.4", false});
  Status st = download_filing(w_.runtime, *w_.research, w_.storage.url("/x.pdf"), file, 1000);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), AppError::io_errno("create " + file.string(), ENOENT));
  EXPECT_EQ(st.error().message(), "i/o error: create " + file.string() + ": No such file or directory");
}

TEST_F(FilingPdfTest, StartUpRemovesTheFoldersOfKilledDownloads) {
  // This is the state a process killed in mid-download leaves behind: a folder of its own under
  // the temporary folder, with a partial file inside. The clean-up must therefore remove folders
  // with content, not just empty ones.
  const fs::path left = data_dir_ / data_names::kTmp / "0190a0b0-0000-7000-8000-000000000000";
  fs::create_directories(left);
  { std::ofstream(left / "Exhibit.pdf") << "%PDF-partial"; }
  remove_interrupted_leftovers(data_dir_);
  EXPECT_TRUE(fs::is_directory(data_dir_ / data_names::kTmp));
  EXPECT_TRUE(tmp_entries().empty());
}

}  // namespace
}  // namespace quorvel::test
