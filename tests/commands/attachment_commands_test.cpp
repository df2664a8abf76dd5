// The attachment, annotation and pending-file commands through the test shell: picking with the
// scripted dialog, name clashes, the import with its tokens and skips, serving the sealed bytes,
// annotations and the decrypted copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "command_shell.h"
#include "commands/app_commands.h"
#include "commands/archive_export_commands.h"
#include "commands/attachment_commands.h"
#include "commands/document_commands.h"
#include "commands/report_commands.h"
#include "commands/managed_states.h"
#include "commands/pending_files.h"
#include "core/attachments/attachments.h"
#include "platform/files.h"
#include "media/attachment_bytes.h"
#include "research/research_page.h"
#include "support/page_fixture.h"

namespace quorvel {
namespace {

// Reads with kSmallFileLimit as the bound and unwraps the result directly, so it suits small files
// only. The test that handles a sealed copy of about 3 MiB calls read_file_text with its own
// larger bound.
std::string read_all(const std::filesystem::path& p) { return read_file_text(p, kSmallFileLimit).value(); }

// GoogleTest builds a new fixture for each test, so each starts with one archive, an open session
// and the attachment commands registered. Commands of other modules must be registered by the test
// that calls them.
class AttachmentCommandsTest : public test::CommandShellTest {
 protected:
  AttachmentCommandsTest() {
    shell_.manage(std::make_shared<Pending>());
    register_attachment_commands(registry_);
    // The order matters: the session is opened on the archive just created, and import_pending
    // answers no_open_session without one.
    archive = create(R"({"kind":"person","display_name":"Ana"})");
    open_session(archive);
    // The source files lie in "in", beside "data" and not below it. Walks through the data folder
    // therefore never meet the plain originals.
    std::filesystem::create_directories(dir_.path() / "in");
  }
  // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of its
  // statement, so the file is complete when the path is returned. An existing file of that name is
  // overwritten.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir_.path() / "in" / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  Json json(const std::string& text) { return parse_json_strict(text).value(); }
  // Picks `paths` through the scripted dialog; gives the answer.
  Json pick(std::vector<std::filesystem::path> paths) {
    shell_.dialogs().push(std::move(paths));
    return json(ok("pick_files"));
  }
  // skip is spliced in as raw JSON, so a test can also send a faulty list such as [-1]. Its
  // numbers are zero-based positions in the picked list.
  std::string import_args(uint64_t token, const std::string& skip = "[]") {
    return R"({"token":)" + std::to_string(token) + R"(,"archiveId":")" + archive + R"(","skip":)" + skip + "}";
  }
  // Collects the file names at any depth of the vault. Directory iteration has no fixed order, so
  // callers should rely on the number of names and not on their sequence.
  std::vector<std::string> sealed_files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path() / "data" / "vault"))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }
  // Keeps the order of the answer, which lets the tests check that an import follows the order of
  // picking.
  std::vector<std::string> names_of(const Json& attachments) {
    std::vector<std::string> out;
    for (const Json& a : attachments) out.push_back(a.at("filename").get<std::string>());
    return out;
  }
  std::string archive;
};

TEST_F(AttachmentCommandsTest, PickClashImportServe) {
  // The first and third files hold the same bytes under different names: three attachments are
  // expected, but only two sealed files.
  const std::string alpha = "plain text with HIDDEN-MARKER-ALPHA inside", bravo = "%PDF HIDDEN-MARKER-BRAVO";
  std::filesystem::path a = file("Informe Médico.txt", alpha), b = file("scan.pdf", bravo),
                        a2 = file("copia.txt", alpha);
  std::filesystem::create_directories(dir_.path() / "in" / "folder");
  // The folder in the middle of the choice is dropped without an error, and the files around it
  // keep their order.
  Json picked = pick({a, dir_.path() / "in" / "folder", b, a2});
  EXPECT_EQ(picked.at("names"), json(R"(["Informe Médico.txt","scan.pdf","copia.txt"])"));
  const uint64_t token = picked.at("token").get<uint64_t>();
  // The token travels as a JSON number. A reader that keeps numbers as doubles holds whole numbers
  // exactly up to 2^53, so a larger token could come back changed.
  EXPECT_LT(token, uint64_t{1} << 53);

  // The first name differs from the stored one in case, in the accent and by a trailing space, and
  // must still count as the same name. The second matches nothing.
  const std::string clash_args = R"({"archiveId":")" + archive + R"(","names":["informe medico.TXT ","otro.pdf"]})";
  // Picked files that are not yet imported do not count as clashes.
  EXPECT_EQ(ok("attachment_name_clashes", clash_args), "[]");
  Json imported = json(ok("import_pending", import_args(token)));
  ASSERT_EQ(imported.size(), 3u);
  EXPECT_EQ(names_of(imported), (std::vector<std::string>{"Informe Médico.txt", "scan.pdf", "copia.txt"}));
  EXPECT_EQ(rows("SELECT id FROM attachment").size(), 3u);
  // Equal contents share one sealed file: alpha, bravo, alpha gives two files for three rows, and
  // the blob column shows the same sharing.
  EXPECT_EQ(sealed_files().size(), 2u);
  EXPECT_EQ(rows("SELECT DISTINCT blob FROM attachment").size(), 2u);

  Json clashes = json(ok("attachment_name_clashes", clash_args));
  ASSERT_EQ(clashes.size(), 1u);
  // index is the position in the names asked about, and name comes back exactly as sent, trailing
  // space included, so the caller can match it to its own list.
  EXPECT_EQ(clashes[0].at("index"), 0);
  EXPECT_EQ(clashes[0].at("name"), "informe medico.TXT ");
  EXPECT_EQ(clashes[0].at("existing_id"), imported[0].at("id"));
  // The imports named no case. The same archive asked with a caseId finds no clash, even for a
  // name that was just stored.
  EXPECT_EQ(ok("attachment_name_clashes",
               R"({"archiveId":")" + archive + R"(","caseId":"general","names":["scan.pdf"]})"),
            "[]");

  // The third entry checks that an attachment sharing another's sealed file is still served in
  // full under its own id.
  const std::string contents[] = {alpha, bravo, alpha};
  for (size_t i = 0; i < 3; ++i) {
    MediaAnswer served = serve_attachment_bytes(state_, imported[i].at("id").get<std::string>(), std::nullopt);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, contents[i]);
  }
  // Walks all of data, not just the vault, so plain text left in any other file there would show
  // as well. Both contents carry the common part HIDDEN-MARKER, so one search covers them.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path() / "data")) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = read_all(e.path());
    EXPECT_EQ(bytes.find("HIDDEN-MARKER"), std::string::npos) << e.path();
  }
  // The set is consumed.
  EXPECT_EQ(err("import_pending", import_args(token)), invalid("files expired"));
}

TEST_F(AttachmentCommandsTest, TokensSkipsAndLimits) {
  std::filesystem::path p0 = file("0.txt", "zero"), p1 = file("1.txt", "one"), p2 = file("2.txt", "two");
  const uint64_t first = pick({p0, p1, p2}).at("token").get<uint64_t>();
  // A cancelled dialog answers null and leaves the earlier set in place: the token in first still
  // imports below.
  shell_.dialogs().push(DialogCancel{});
  EXPECT_EQ(ok("pick_files"), "null");
  // Neither an unknown token nor a malformed skip list uses up the waiting set, since the next
  // import with the same token succeeds.
  EXPECT_EQ(err("import_pending", import_args(first + 1)), invalid("files expired"));
  EXPECT_EQ(err("import_pending", import_args(first, "[-1]")),
            arg_fault("skip", "import_pending", "invalid value: integer `-1`, expected u64"));
  // Repeated positions and positions past the end are harmless. Of positions 0, 1 and 2, the list
  // [1,1,7] removes only 1, which leaves 0.txt and 2.txt.
  EXPECT_EQ(names_of(json(ok("import_pending", import_args(first, "[1,1,7]")))),
            (std::vector<std::string>{"0.txt", "2.txt"}));

  // Only one set waits at a time: the second pick replaces the first, whose token is then refused
  // as expired.
  const uint64_t older = pick({p0}).at("token").get<uint64_t>();
  const uint64_t newer = pick({p1, p2}).at("token").get<uint64_t>();
  EXPECT_EQ(err("import_pending", import_args(older)), invalid("files expired"));
  // Skipping every file is a valid import with an empty answer, and it uses up the set like any
  // other.
  EXPECT_EQ(ok("import_pending", import_args(newer, "[0,1]")), "[]");
  EXPECT_EQ(err("import_pending", import_args(newer)), invalid("files expired"));

  // The limit counts entries and not distinct files, so one path repeated 101 times is enough to
  // pass it. The refusal also consumes the set, as the second call shows.
  std::vector<std::filesystem::path> many(101, p0);
  const uint64_t big = pick(many).at("token").get<uint64_t>();
  EXPECT_EQ(err("import_pending", import_args(big)), invalid("too many files"));
  EXPECT_EQ(err("import_pending", import_args(big)), invalid("files expired"));
  // The limit applies to what remains after the skips: 101 picked less position 100 leaves 100,
  // which is accepted.
  EXPECT_EQ(json(ok("import_pending", import_args(pick(many).at("token").get<uint64_t>(), "[100]"))).size(), 100u);

  // Picking works without a session, but importing does not. That refusal adds no row and still
  // consumes the set, so the files must be picked again after a session is opened.
  close_session();
  const size_t before = rows("SELECT id FROM attachment").size();
  const uint64_t closed = pick({p0}).at("token").get<uint64_t>();
  EXPECT_EQ(err("import_pending", import_args(closed)), error_of(AppError::no_open_session()));
  EXPECT_EQ(rows("SELECT id FROM attachment").size(), before);
  EXPECT_EQ(err("import_pending", import_args(closed)), invalid("files expired"));
}

TEST_F(AttachmentCommandsTest, AnnotationsAndSearch) {
  const uint64_t token = pick({file("scan.pdf", "s"), file("Informe Médico.pdf", "m")}).at("token").get<uint64_t>();
  Json imported = json(ok("import_pending", import_args(token)));
  const std::string scan = imported[0].at("id").get<std::string>(), named = imported[1].at("id").get<std::string>();
  const std::string create_args =
      R"({"attachmentId":")" + scan +
      R"(","anchor":{"y":0,"type":"region","x":0,"h":1,"w":1},"body":" Informe del médico "})";
  Json note = json(ok("create_annotation", create_args));
  // The anchor's numbers come back as the whole numbers that were sent, 1 and not 1.0. The body
  // loses its outer spaces but keeps its accent.
  EXPECT_EQ(note.at("anchor").dump(), R"({"h":1,"type":"region","w":1,"x":0,"y":0})");
  EXPECT_EQ(note.at("body"), "Informe del médico");
  EXPECT_EQ(err("create_annotation", R"({"attachmentId":")" + scan + R"(","anchor":null,"body":"x"})"),
            invalid("invalid annotation anchor"));
  const std::string search = R"({"archiveId":")" + archive + R"(","caseFilter":"","query":"informe medico"})";
  // The search ignores case and accents and reaches both file names and annotation texts. "Informe
  // Médico.pdf" matches by name and scan.pdf through its note, where "del" stands between the two
  // words. The name match comes first although scan.pdf was imported first.
  EXPECT_EQ(json(ok("search_attachments", search)), Json({named, scan}));
  const std::string id = note.at("id").get<std::string>();
  // An update may change the kind of anchor, here from region to time. The text it replaces stays
  // as a revision, so the count is 2 and both revisions are listed.
  Json updated =
      json(ok("update_annotation", R"({"id":")" + id + R"(","anchor":{"type":"time","t":1},"body":"otro"})"));
  EXPECT_EQ(updated.at("revision_count"), 2);
  EXPECT_EQ(json(ok("annotation_revisions", R"({"id":")" + id + R"("})")).size(), 2u);
  EXPECT_EQ(ok("delete_annotation", R"({"id":")" + id + R"("})"), "null");
  EXPECT_EQ(ok("list_annotations", R"({"attachmentId":")" + scan + R"("})"), "[]");
  // The copy is made before its original is deleted and carries the same content hash.
  Json copy = json(ok("copy_attachment", R"({"id":")" + scan + R"("})"));
  EXPECT_EQ(copy.at("blake3"), imported[0].at("blake3"));
  EXPECT_EQ(ok("delete_attachment", R"({"id":")" + scan + R"("})"), "null");
  // The filter "general" finds attachments imported without a case. Two imports plus one copy,
  // less the deleted original, leaves two.
  EXPECT_EQ(json(ok("list_attachments", R"({"archiveId":")" + archive + R"(","caseFilter":"general"})")).size(), 2u);
}

TEST_F(AttachmentCommandsTest, SaveDecryptedCopy) {
  const std::string contents(200'000, 'q');
  const uint64_t token = pick({file("a:b.bin", contents)}).at("token").get<uint64_t>();
  const std::string id = json(ok("import_pending", import_args(token)))[0].at("id").get<std::string>();
  const std::string args = R"({"id":")" + id + R"("})";
  // Counted after the import, so that only what the save itself logs can change the number.
  const size_t events = event_count();
  shell_.dialogs().push(DialogCancel{});
  // Cancelling is not an error: the answer is null and no event is logged. The dialog was still
  // offered the stored file name unchanged, colon included.
  EXPECT_EQ(ok("save_attachment_copy", args), "null");
  EXPECT_EQ(event_count(), events);
  EXPECT_EQ(shell_.save_requests().back().suggested_name, "a:b.bin");

  // The chosen file already exists, and its older contents must be replaced completely by the
  // 200,000 decrypted bytes.
  std::filesystem::path target = file("existing.bin", "older contents");
  shell_.dialogs().push(target);
  EXPECT_EQ(ok("save_attachment_copy", args), compact_json(OrderedJson(target.string())));
  EXPECT_EQ(read_all(target), contents);
  // A completed save is logged last, with the session it ran in and the attachment's id as the
  // reference.
  EXPECT_EQ(rows("SELECT kind || '|' || session_id || '|' || ref_id FROM event_log ORDER BY seq DESC LIMIT 1").front(),
            "attachment_exported|session-" + archive + "|" + id);
  // Sets the deletion mark directly in the database. A non-null deleted_at is enough for the
  // attachment to count as not found.
  ASSERT_TRUE(state_->lock()->unlocked->db.execute("UPDATE attachment SET deleted_at = 'x' WHERE id = ?1", id).ok());
  EXPECT_EQ(err("save_attachment_copy", args), not_found("attachment"));
}

// Every command that writes where the user chose refuses the data folder and anything below it,
// also through a link: its clean-up of leftovers would delete parts of what was written, and
// decrypted files do not belong there. Nothing is written.
TEST_F(AttachmentCommandsTest, DestinationsInsideTheDataFolderAreRefused) {
  // The fixture registers the attachment commands only; the table below also calls commands from
  // these four modules, and create_document is needed for the set-up.
  register_document_commands(registry_);
  register_report_commands(registry_);
  register_backup_commands(registry_);
  register_archive_export_commands(registry_, render_research_page);
  const std::string attachment =
      json(ok("import_pending", import_args(pick({file("a.bin", "bytes")}).at("token").get<uint64_t>())))[0]
          .at("id")
          .get<std::string>();
  // bodyJson is a string that itself holds JSON, so the document is quoted and escaped before it
  // is spliced into the arguments.
  const std::string document =
      json(ok("create_document", R"({"archiveId":")" + archive + R"(","title":"Carta","bodyJson":)" +
                                     compact_json(OrderedJson(R"({"type":"doc","content":[]})")) + "}"))
          .at("id")
          .get<std::string>();
  const std::filesystem::path data = dir_.path() / "data";
  // The link lies beside the data folder and leads into it. A path through it does not begin with
  // the data folder's own path, so comparing the text as given would let it pass.
  std::filesystem::create_symlink(data, dir_.path() / "link");
  // chosen is what the scripted dialog returns: a file path for most commands, a folder for
  // export_archives.
  struct Case {
    const char* command;
    std::string args;
    std::filesystem::path chosen;
  };
  const std::string report = R"({"req":{"filter":{"from":"2025-01-01T00:00:00Z","to":"2027-01-01T00:00:00Z"},)"
                             R"("csv":true,"lang":"es","title":"t","subtitle":"","file_name":"r.csv"}})";
  const std::string export_doc = R"({"id":")" + document + R"(","format":"pdf","lang":"es","fileName":"Carta"})";
  // The choices cover the data folder itself, places directly and deeper below it, the way through
  // the link, and a path with "." and ".." that comes back to the folder after passing through
  // tmp.
  const Case cases[] = {
      {"save_attachment_copy", R"({"id":")" + attachment + R"("})", data / "copia.bin"},
      {"save_attachment_copy", R"({"id":")" + attachment + R"("})", dir_.path() / "link" / "vault" / "copia.bin"},
      {"export_document", export_doc, data / "vault" / "Carta.pdf"},
      {"export_document", export_doc, dir_.path() / "link" / "Carta.pdf"},
      {"export_report", report, data / "r.csv"},
      {"create_backup", "{}", data / "backups" / "r.quorvel"},
      {"export_archives", R"({"ids":[")" + archive + R"("],"lang":"es"})", data},
      {"export_archives", R"({"ids":[")" + archive + R"("],"lang":"es"})", data / "cloud" / "out"},
      {"export_archives", R"({"ids":[")" + archive + R"("],"lang":"es"})", dir_.path() / "link" / "." / "tmp" / ".."},
  };
  // Sorted because directory iteration has no fixed order. The comparison is of paths, so it shows
  // files and folders added or removed, not changed contents.
  auto entries = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data)) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto before = entries();
  const size_t events = event_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.chosen.string());
    shell_.dialogs().push(c.chosen);
    EXPECT_EQ(err(c.command, c.args), invalid("choose a place outside the program's data folder"));
  }
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(event_count(), events);
  // Beside the data folder is outside it.
  shell_.dialogs().push(dir_.path() / "data-copia.bin");
  // The path of data-copia.bin starts with the same characters as that of the data folder. The
  // check must therefore compare whole path components, or this valid place would be refused.
  EXPECT_EQ(ok("save_attachment_copy", R"({"id":")" + attachment + R"("})"),
            compact_json(OrderedJson((dir_.path() / "data-copia.bin").string())));
}

// The refusals the page words itself, as the back end writes them: the page's tests read them from
// ui/e2e/fixtures/refusals.json. An expired set is one the page has no words for.
TEST_F(AttachmentCommandsTest, TheRefusalsThePageIsTestedWith) {
  const std::filesystem::path p0 = file("0.txt", "zero");
  const std::string attachment =
      json(ok("import_pending", import_args(pick({p0}).at("token").get<uint64_t>())))[0].at("id").get<std::string>();
  Json answers = Json::object();
  shell_.dialogs().push(dir_.path() / "data" / "copia.txt");
  answers["inside_data_folder"] = json(err("save_attachment_copy", R"({"id":")" + attachment + R"("})"));
  // One file more than the limit. The order of the next two calls matters: the first is refused
  // for the number of files and consumes the set, so the second finds the same token expired.
  const uint64_t big = pick(std::vector<std::filesystem::path>(kImportMaxFiles + 1, p0)).at("token").get<uint64_t>();
  answers["too_many_files"] = json(err("import_pending", import_args(big)));
  answers["files_expired"] = json(err("import_pending", import_args(big)));
  answers["name_too_long"] =
      json(err("create_archive", R"({"input":{"kind":"person","display_name":")" + std::string(201, 'n') + R"("}})"));
  test::expect_page_fixture("refusals.json", answers.dump(2));
}

// What happens elsewhere while the save dialog is open, after the look-up: neither the decrypted
// copy nor its entry is left.
TEST_F(AttachmentCommandsTest, ASaveCopyPlacesItsFileOnlyWithItsEntry) {
  const uint64_t token = pick({file("contrato.bin", std::string(70'000, 'c'))}).at("token").get<uint64_t>();
  const std::string id = json(ok("import_pending", import_args(token)))[0].at("id").get<std::string>();
  const std::string args = R"({"id":")" + id + R"("})";
  // Holds the store while a case has it locked. It is declared outside the table because the
  // lambdas refer to it until the last case has run.
  std::optional<UnlockedStore> held;
  // meanwhile runs while the dialog is open, and after undoes it so that the next case starts from
  // a working store. name also serves as the folder name, which keeps leftovers of the cases
  // apart.
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::function<void()> after;
    std::string error;
  };
  const Case cases[] = {
      {"the store is locked",
       [&] {
         // Moving out of an optional leaves it holding a moved-from value, so the reset that
         // follows is what makes the store count as locked. Each statement takes the state lock
         // and gives it back.
         held = std::move(state_->lock()->unlocked);
         state_->lock()->unlocked.reset();
       },
       [&] { state_->lock()->unlocked = std::move(held); }, error_of(AppError::locked())},
      {"the attachment is deleted",
       [&] { ASSERT_TRUE(db().execute("UPDATE attachment SET deleted_at = 'x' WHERE id = ?1", id).ok()); },
       [&] { ASSERT_TRUE(db().execute("UPDATE attachment SET deleted_at = NULL WHERE id = ?1", id).ok()); },
       not_found("attachment")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir_.path() / "saved" / c.name;
    std::filesystem::create_directories(folder);
    const size_t events = event_count();
    shell_.dialogs().push(folder / "contrato.bin");
    shell_.dialogs().while_open(c.meanwhile);
    // The answer is kept and checked only after the state is restored, because counting the events
    // needs the store back in place.
    const std::string answer = err("save_attachment_copy", args);
    c.after();
    EXPECT_EQ(answer, c.error);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no copy and no hidden sibling";
    EXPECT_EQ(event_count(), events);
  }
}

// What the check of an earlier copy does, seen from the test (the hook is a plain function).
std::function<void(const std::filesystem::path&)> g_on_copy_check;

// The whole-file check of an earlier stored copy runs without the store lock, so another command
// answers while a large import checks; a copy replaced after its check is checked again under the
// lock and, damaged, gives way to the fresh file.
TEST_F(AttachmentCommandsTest, TheCheckOfAnEarlierCopyRunsWithoutTheLock) {
  struct Row {
    const char* name;
    bool damage_during_check;
  };
  const Row cases[] = {{"the copy stays as it was checked", false}, {"the copy is damaged once checked", true}};
  // The lambda captures nothing, so it can become the plain function the hook wants, and it passes
  // the call on to a std::function that may capture. That one is still empty at the first import,
  // where calling it would throw; new contents have no earlier copy to check.
  set_copy_check_hook([](const std::filesystem::path& copy) { g_on_copy_check(copy); });
  for (const Row& row : cases) {
    SCOPED_TRACE(row.name);
    std::string bytes(3 << 20, '\0');
    // The first term repeats every 256 bytes and the second shifts the pattern by one for each
    // 4096-byte block: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    // Puts the row's name at the start so that the two rows have different contents. Otherwise the
    // second row's first import would find the copy left by the first row.
    bytes.replace(0, std::string(row.name).size(), row.name);
    const std::filesystem::path source = file(std::string(row.name) + ".bin", bytes);
    Json first = json(ok("import_pending", import_args(pick({source}).at("token").get<uint64_t>())));
    const std::string blake3 = first[0].at("blake3").get<std::string>();
    const std::string blob_query = "SELECT DISTINCT blob FROM attachment WHERE blake3 = '" + blake3 + "'";
    const std::string stored = rows(blob_query).at(0);

    int checks = 0;
    g_on_copy_check = [&](const std::filesystem::path& copy) {
      ++checks;
      EXPECT_EQ(copy.filename().string(), stored);
      // Tried before list_archives, which needs the store too. The guard is a temporary and is
      // released before that command runs.
      EXPECT_TRUE(state_->try_lock().has_value()) << "the store lock is free during the check";
      EXPECT_NE(ok("list_archives"), "[]");
      if (row.damage_during_check) {
        std::string sealed = read_file_text(copy, 64 << 20).value();
        // Flips a single bit and keeps the length, so the damage cannot be noticed from the file's
        // size. The file is then removed and written again under the same name.
        sealed[100] ^= 0x20;
        std::filesystem::remove(copy);
        std::ofstream(copy, std::ios::binary) << sealed;
      }
    };
    Json second = json(ok("import_pending", import_args(pick({source}).at("token").get<uint64_t>())));
    // The previous function refers to variables of this pass of the loop, so it must not remain
    // set once they are gone.
    g_on_copy_check = [](const std::filesystem::path&) {};
    EXPECT_EQ(checks, 1);
    const std::vector<std::string> now = rows(blob_query);
    ASSERT_EQ(now.size(), 1u) << "both rows share one file";
    // An intact copy keeps its file name. A damaged one is replaced by a file with a new name, and
    // the earlier attachment's row moves to it as well, which is why one distinct blob remains.
    EXPECT_EQ(now[0] == stored, !row.damage_during_check);
    for (const Json& imported : {first[0], second[0]}) {
      MediaAnswer served = serve_attachment_bytes(state_, imported.at("id").get<std::string>(), std::nullopt);
      EXPECT_EQ(served.status, 200);
      // Compared inside EXPECT_TRUE so that a failure does not print 3 MiB of bytes.
      EXPECT_TRUE(served.body == bytes);
    }
  }
  // The hook does not belong to this test's state, so it is cleared for the tests that follow.
  set_copy_check_hook(nullptr);
}

TEST_F(AttachmentCommandsTest, PreviewByFileName) {
  // The file name's ending decides whether there is a preview, in any letter case. The positions
  // matter, since the checks below refer to them; 2, 3 and 4 are an unsupported ending, no dot at
  // all, and a name that is nothing but a dot and "txt".
  const std::vector<std::pair<std::string, std::string>> files = {
      {"NOTES.TXT", "caf\xE9"}, {"datos.Csv", "a\tb\nc\td\n"}, {"informe.doc", "x"}, {"sin_punto", "x"}, {".txt", "x"},
      {"libro.tsv", "a,b\n"}};
  std::vector<std::filesystem::path> paths;
  for (const auto& [name, bytes] : files) paths.push_back(file(name, bytes));
  Json imported = json(ok("import_pending", import_args(pick(paths).at("token").get<uint64_t>())));
  ASSERT_EQ(imported.size(), files.size());
  auto preview = [&](size_t i) { return R"({"id":")" + imported[i].at("id").get<std::string>() + R"("})"; };

  // windows-1252 bytes, decoded.
  EXPECT_EQ(ok("attachment_preview", preview(0)), R"({"type":"text","text":"café","truncated":false})");
  // The delimiter comes from the contents and not from the ending: this .Csv is split at tabs, and
  // the .tsv further down at commas. The final line break does not add a third row.
  EXPECT_EQ(ok("attachment_preview", preview(1)),
            R"({"type":"table","rows":[["a","b"],["c","d"]],"delimiter":"tab","total_rows":2,"truncated":false})");
  for (size_t i : {2, 3, 4})
    EXPECT_EQ(err("attachment_preview", preview(i)), invalid("no preview for this file type")) << files[i].first;
  EXPECT_EQ(json(ok("attachment_preview", preview(5))).at("delimiter"), ",");
  EXPECT_EQ(err("attachment_preview", R"({"id":"nope"})"), not_found("attachment"));
  EXPECT_EQ(err("attachment_preview", "{}"),
            arg_fault("id", "attachment_preview", "command attachment_preview missing required key id"));
  ASSERT_TRUE(
      state_->lock()
          ->unlocked->db
          .execute("UPDATE attachment SET deleted_at = 'x' WHERE id = ?1", imported[0].at("id").get<std::string>())
          .ok());
  EXPECT_EQ(err("attachment_preview", preview(0)), not_found("attachment"));
}

}  // namespace
}  // namespace quorvel
