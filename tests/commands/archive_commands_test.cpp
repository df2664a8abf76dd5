// The archive commands through the test shell: argument faults, answer shapes, the operations'
// errors, the search and the picture steps.
#include <gtest/gtest.h>

#include "commands/command_shell.h"
#include "platform/encoding.h"

namespace quorvel::test {
namespace {

// Adds nothing to the shared shell fixture; it gives these tests a suite name of their own.
class ArchiveCommands : public CommandShellTest {};

TEST_F(ArchiveCommands, ArgumentFaultsArePlainTextsAndChangeNothing) {
  // Argument names are matched exactly, so `ID` and `archive_id` count as missing. Where a call
  // has two faults the rows fix which one is told: `update_archive` with a number for both
  // arguments reports `id`, and `delete_archives` without a password passes the empty list and
  // reports `password`. Faults inside the input object are reported under `input`.
  const ArgCase cases[] = {
      {"create_archive", R"({})", "input", "command create_archive missing required key input"},
      {"create_archive", R"({"input":null})", "input", "invalid type: null, expected a map"},
      {"create_archive", R"({"input":"Ana"})", "input", "invalid type: string \"Ana\", expected a map"},
      {"create_archive", R"({"input":{"display_name":"Ana"}})", "input", "missing field `kind`"},
      {"create_archive", R"({"input":{"kind":"Person","display_name":"Ana"}})", "input",
       "unknown variant `Person`, expected `person` or `entity`"},
      {"create_archive", R"({"input":{"kind":"company","display_name":"Ana"}})", "input",
       "unknown variant `company`, expected `person` or `entity`"},
      {"create_archive", R"({"input":{"kind":null,"display_name":"Ana"}})", "input",
       "invalid type: null, expected one of `person` or `entity`"},
      {"create_archive", R"({"input":{"kind":"person"}})", "input", "missing field `display_name`"},
      {"create_archive", R"({"input":{"kind":"person","display_name":null}})", "input",
       "invalid type: null, expected a string"},
      {"create_archive", R"({"input":{"kind":"person","display_name":"A","reference":5}})", "input",
       "invalid type: integer `5`, expected a string"},
      {"create_archive", R"({"input":{"kind":"person","display_name":"A","person":{"first_name":7}}})", "input",
       "invalid type: integer `7`, expected a string"},
      {"create_archive", R"({"input":{"kind":"person","display_name":"A","person":"x"}})", "input",
       "invalid type: string \"x\", expected a map"},
      {"create_archive", R"({"input":{"kind":"entity","display_name":"A","entity":{"tax_id":false}}})", "input",
       "invalid type: boolean `false`, expected a string"},
      {"get_archive", R"({"ID":"a"})", "id", "command get_archive missing required key id"},
      {"get_archive", R"({"id":null})", "id", "invalid type: null, expected a string"},
      {"update_archive", R"({"input":{"kind":"person","display_name":"A"}})", "id",
       "command update_archive missing required key id"},
      {"update_archive", R"({"id":5,"input":7})", "id", "invalid type: integer `5`, expected a string"},
      {"update_archive", R"({"id":"a"})", "input", "command update_archive missing required key input"},
      {"list_archives", R"({"kind":"Entity"})", "kind", "unknown variant `Entity`, expected `person` or `entity`"},
      {"list_archives", R"({"query":5})", "query", "invalid type: integer `5`, expected a string"},
      {"delete_archives", R"({"password":"x"})", "ids", "command delete_archives missing required key ids"},
      {"delete_archives", R"({"ids":"a","password":"x"})", "ids",
       "invalid type: string \"a\", expected a sequence of strings"},
      {"delete_archives", R"({"ids":["a",1],"password":"x"})", "ids", "invalid type: integer `1`, expected a string"},
      {"delete_archives", R"({"ids":[]})", "password", "command delete_archives missing required key password"},
      {"set_archive_photo", R"({"photo":null})", "archiveId",
       "command set_archive_photo missing required key archiveId"},
      {"set_archive_photo", R"({"archive_id":"a"})", "archiveId",
       "command set_archive_photo missing required key archiveId"},
      {"set_archive_photo", R"({"archiveId":"a","photo":[1]})", "photo", "invalid type: sequence, expected a string"},
      {"archive_photo", R"({})", "archiveId", "command archive_photo missing required key archiveId"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(c.command, c.args), arg_fault(c.key, c.command, c.reason)) << c.command << " " << c.args;
  }
  // No row may have got as far as the store: there is no archive and no logged event.
  EXPECT_EQ(ok("list_archives"), "[]");
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(ArchiveCommands, CreateAnswersTheRecordInItsMemberOrder) {
  // One input shows several rules at once. Outer spaces are trimmed, an empty email becomes null,
  // and members that are not known, `color` and `nickname`, are ignored without a look at their
  // type. Details of the other kind are dropped, so `entity` comes back null for a person.
  std::string answer =
      ok("create_archive",
         R"({"input":{"kind":"person","display_name":"  Ana Pérez ","reference":" EXP-1 ","color":"red",)"
         R"("person":{"first_name":" Ana ","email":"","nickname":3},"entity":{"legal_name":"Ignored SA"}}})");
  // The id is made by the command, so it is taken from the answer and put into the expected text.
  // Its 36 characters are the length of a hyphenated UUID.
  auto id = parse_json_strict(answer)->at("archive").at("id").get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // The whole text is compared, so the order of the members and the presence of the null ones are
  // part of what the page can count on. The times come from the test clock.
  EXPECT_EQ(answer, R"({"archive":{"id":")" + id +
                        R"(","kind":"person","display_name":"Ana Pérez","reference":"EXP-1","status":"active",)"
                        R"("created_at":"2026-03-04T05:06:07Z","updated_at":"2026-03-04T05:06:07Z"},)"
                        R"("person":{"first_name":"Ana","last_name":null,"id_number":null,"date_of_birth":null,)"
                        R"("phone":null,"email":null,"address":null,"occupation":null,"notes":null},"entity":null})");
  EXPECT_EQ(ok("get_archive", R"({"id":")" + id + R"("})"), answer);
  // `rows` joins the columns of a row with a bar. The payload tells only the kind, so no name or
  // other detail of the person reaches the log.
  EXPECT_EQ(rows("SELECT kind, payload FROM event_log"),
            std::vector<std::string>{"archive_created|{\"kind\":\"person\"}"});
}

TEST_F(ArchiveCommands, MissingNullAndEmptyDetailsGiveTheSameEmptyRow) {
  const std::string empty_entity =
      R"({"legal_name":null,"entity_type":null,"registration_number":null,"tax_id":null,)"
      R"("representative_name":null,"representative_title":null,"phone":null,"email":null,"address":null,"notes":null})";
  // Each variant begins with its own comma, as it is pasted after the name; the empty one leaves
  // the member out.
  for (const char* details : {"", R"(,"entity":null)", R"(,"entity":{})"}) {
    std::string id = create(std::string(R"({"kind":"entity","display_name":"Río SA")") + details + "}");
    std::string answer = ok("get_archive", R"({"id":")" + id + R"("})");
    // The search text ends with the closing brace of the answer, so no further member can follow
    // the entity.
    EXPECT_NE(answer.find(R"("person":null,"entity":)" + empty_entity + "}"), std::string::npos) << answer;
  }
}

TEST_F(ArchiveCommands, OperationErrorsReachThePageAsErrorObjects) {
  // One character over the limit. Dropping the first leaves 200, which the same command accepts
  // below.
  std::string long_name(201, 'x');
  EXPECT_EQ(err("create_archive", R"({"input":{"kind":"person","display_name":"  "}})"),
            invalid("display_name is required"));
  EXPECT_EQ(err("create_archive", R"({"input":{"kind":"person","display_name":")" + long_name + R"("}})"),
            invalid("display_name is too long"));
  ok("create_archive", R"({"input":{"kind":"person","display_name":")" + long_name.substr(1) + R"("}})");
  EXPECT_EQ(err("get_archive", R"({"id":"nobody"})"), not_found("archive"));

  std::string id = create(R"({"kind":"person","display_name":"Ana"})");
  const std::string update = R"({"id":")" + id + R"(","input":{"kind":"person","display_name":"Ana María"}})";
  // The input is valid, so the missing session alone is the reason. An archive can be changed only
  // while a session is open.
  EXPECT_EQ(err("update_archive", update), error_of(AppError::no_open_session()));
  open_session(id);
  // With the session open the same rules apply to the input as on creation.
  EXPECT_EQ(err("update_archive", R"({"id":")" + id + R"(","input":{"kind":"person","display_name":""}})"),
            invalid("display_name is required"));
  auto changed = parse_json_strict(ok("update_archive", update));
  EXPECT_EQ(changed->at("archive").at("display_name"), "Ana María");
}

TEST_F(ArchiveCommands, UpdateKeepsTheKindAndReplacesTheDetailsWhole) {
  std::string id = create(R"({"kind":"person","display_name":"Ana","person":{"first_name":"Ana","phone":"555"}})");
  open_session(id);
  // Counted after the session is opened, so that anything logged by the opening is not taken for a
  // result of the update.
  size_t events = event_count();
  // Without this step a wrongly renewed `updated_at` would show the same time and go unnoticed.
  clock_->advance(std::chrono::minutes(5));
  // The name differs only in its outer spaces, so after trimming nothing has changed. The time
  // must stay as it was and no event may be logged.
  std::string same = ok("update_archive", R"({"id":")" + id +
                                              R"(","input":{"kind":"person","display_name":" Ana ",)"
                                              R"("person":{"first_name":"Ana","phone":"555"}}})");
  EXPECT_NE(same.find(R"("updated_at":"2026-03-04T05:06:07Z")"), std::string::npos) << same;
  EXPECT_EQ(event_count(), events);

  // The input claims another kind and gives only entity details. The kind stays `person`, the
  // entity part is ignored, and since no person part was sent, every person detail is cleared and
  // not kept from before. The new time is 05:06:07 plus the five minutes.
  auto j = parse_json_strict(
      ok("update_archive",
         R"({"id":")" + id + R"(","input":{"kind":"entity","display_name":"Ana","entity":{"legal_name":"X"}}})"));
  EXPECT_EQ(j->at("archive").at("kind"), "person");
  EXPECT_EQ(j->at("archive").at("updated_at"), "2026-03-04T05:11:07Z");
  EXPECT_TRUE(j->at("entity").is_null());
  EXPECT_TRUE(j->at("person").at("first_name").is_null());
  EXPECT_TRUE(j->at("person").at("phone").is_null());
  // The event names the fields that changed, without their values. The name was sent again
  // unchanged and so is not listed.
  EXPECT_EQ(rows("SELECT payload FROM event_log WHERE kind = 'archive_updated'"),
            std::vector<std::string>{R"({"fields":["first_name","phone"]})"});
}

TEST_F(ArchiveCommands, ListRowsAndTheSearchText) {
  std::string ana = create(R"({"kind":"person","display_name":"Ana Núñez","person":{"email":"ana@x.es"}})");
  // A second apart, so the two archives have different times and the order of the list, latest
  // first, is certain.
  clock_->advance(std::chrono::seconds(1));
  std::string rio = create(R"({"kind":"entity","display_name":"Río Verde SA","reference":"50% share",)"
                           R"("entity":{"tax_id":"B-123_4"}})");
  auto ids = [&](const std::string& args) {
    std::vector<std::string> out;
    // The parsed list needs a name of its own: a temporary used directly in the loop header would
    // be gone before the first row is read.
    auto list = parse_json_strict(ok("list_archives", args));
    for (const auto& row : *list) out.push_back(row.at("id"));
    return out;
  };
  using V = std::vector<std::string>;
  // A blank query filters nothing. Otherwise the text is looked for anywhere in fields such as the
  // name, reference, email and tax id, without regard to case or accents. The characters with a
  // meaning in SQL patterns are taken literally: as a wildcard, `5%` would find "50% share" and
  // `B_1` would find "B-123_4", yet both must find nothing. The row with two backslashes is JSON
  // for a single one.
  const std::pair<const char*, V> cases[] = {
      {R"({})", {rio, ana}},
      {R"({"query":null,"kind":null})", {rio, ana}},
      {R"({"query":"   "})", {rio, ana}},
      {R"({"kind":"entity"})", {rio}},
      {R"({"query":"ana","kind":"person"})", {ana}},
      {R"({"query":"ANA@X"})", {ana}},
      {R"({"query":" núñez "})", {ana}},
      {R"({"query":"nunez"})", {ana}},
      {R"({"query":"NÚÑEZ"})", {ana}},
      {R"({"query":"50%"})", {rio}},
      {R"({"query":"0% s"})", {rio}},
      {R"({"query":"5%"})", {}},
      {R"({"query":"3_4"})", {rio}},
      {R"({"query":"B_1"})", {}},
      {R"({"query":"\\"})", {}},
      {R"({"query":"Ana","kind":"entity"})", {}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(ids(args), expected) << args;

  // The full row is compared once, for an archive with no sessions, notes or picture: the counts
  // are 0 and the missing texts are null, not left out.
  EXPECT_EQ(ok("list_archives", R"({"kind":"person"})"),
            R"([{"id":")" + ana +
                R"(","kind":"person","display_name":"Ana Núñez","reference":null,)"
                R"("updated_at":"2026-03-04T05:06:07Z","last_opened_at":null,"note_count":0,"session_count":0,)"
                R"("billed_cents":0,"active_cases":0,"has_photo":false}])");
}

TEST_F(ArchiveCommands, DeleteTestsThePasswordThenTheListThenEveryArchive) {
  std::string a = create(R"({"kind":"person","display_name":"A"})");
  std::string b = create(R"({"kind":"person","display_name":"B"})");
  std::string too_many = "[";
  for (int i = 0; i < 1001; ++i) too_many += std::string(i ? "," : "") + "\"" + a + "\"";
  too_many += "]";
  auto del = [](const std::string& ids, const std::string& password) {
    return R"({"ids":)" + ids + R"(,"password":")" + password + R"("})";
  };
  // Only the second archive gets a session, so the last row below mixes one that could be deleted
  // with one that could not.
  open_session(b);
  // The first row has an empty list as well as a wrong password and reports the password, so that
  // is tested first. The list is looked at next, and the archives last.
  const std::pair<std::string, std::string> cases[] = {
      {del("[]", "wrong"), error_of(AppError::invalid_password())},
      {del("[]", kShellPassword), invalid("nothing to delete")},
      {del("[\"missing\"]", kShellPassword), not_found("archive")},
      {del("[\"" + a + "\",\"" + b + "\"]", kShellPassword), error_of(AppError::session_already_open())},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(err("delete_archives", args), error) << args;
  // Both archives are still live, although `a` stands before `b` in the list and had nothing
  // against it: one refusal stops the whole deletion.
  EXPECT_EQ(rows("SELECT count(*) FROM archive WHERE deleted_at IS NULL"), std::vector<std::string>{"2"});
  close_session();
  // The answer is the number of archives deleted, and each one has its own event in the log.
  EXPECT_EQ(ok("delete_archives", del("[\"" + a + "\",\"" + b + "\"]", kShellPassword)), "2");
  EXPECT_EQ(ok("list_archives"), "[]");
  EXPECT_EQ(err("get_archive", R"({"id":")" + a + R"("})"), not_found("archive"));
  EXPECT_EQ(rows("SELECT count(*) FROM event_log WHERE kind = 'archive_deleted'"), std::vector<std::string>{"2"});
}

TEST_F(ArchiveCommands, DeleteOfMoreThanAThousandIdsDeletesNothing) {
  std::string a = create(R"({"kind":"person","display_name":"A"})");
  std::string ids = "[";
  // The ids all differ, so leaving out repeats cannot shorten the list. The one real archive comes
  // after 1001 invented ones.
  for (int i = 0; i < 1001; ++i) ids += std::string(i ? "," : "") + "\"id-" + std::to_string(i) + "\"";
  ids += ",\"" + a + "\"]";
  // The answer is the same as for an empty list, not `not_found`, so the length is tested before
  // any id is looked up.
  EXPECT_EQ(err("delete_archives", R"({"ids":)" + ids + R"(,"password":")" + kShellPassword + R"("})"),
            invalid("nothing to delete"));
  EXPECT_EQ(rows("SELECT count(*) FROM archive WHERE deleted_at IS NULL"), std::vector<std::string>{"1"});
}

// Just enough leading bytes for each type to be recognized; neither is a complete picture. Their
// lengths, 11 and 6, come back in the logged payloads below.
const std::vector<uint8_t> kPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
const std::vector<uint8_t> kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10};

TEST_F(ArchiveCommands, PictureTextsThatAreNotStrictBase64FailBeforeTheSessionTest) {
  std::string id = create(R"({"kind":"person","display_name":"A"})");
  std::string png64 = base64_encode(kPng);
  // Five ways to miss the strict form: a data URL prefix, missing padding, a line break in the
  // middle, a character from the URL-safe alphabet, and a last character whose unused bits are not
  // zero. In the last one, `p` stands for 41, binary 101001, and its two lowest bits would have to
  // be 0.
  const std::string bad[] = {
      "data:image/png;base64," + png64,
      png64.substr(0, png64.find('=')),
      png64.substr(0, 4) + "\\n" + png64.substr(4),
      "iVBORw0KGgo-",
      "iVBORw0KGgp=",
  };
  for (const auto& photo : bad) {
    EXPECT_EQ(err("set_archive_photo", R"({"archiveId":")" + id + R"(","photo":")" + photo + R"("})"),
              invalid("invalid picture"))
        << photo;
  }
  // No session is open in this test, so this error shows that a text got through the decoding
  // step, while the texts above failed before it.
  const std::string no_session = error_of(AppError::no_open_session());
  // An empty text decodes to no bytes, and white space around the text is allowed, unlike a line
  // break inside it.
  for (const std::string& photo : {std::string(""), " " + png64 + "\\n"}) {
    EXPECT_EQ(err("set_archive_photo", R"({"archiveId":")" + id + R"(","photo":")" + photo + R"("})"), no_session);
  }
  // Leaving the picture out is not an argument fault; it is handled like null, which removes the
  // picture.
  EXPECT_EQ(err("set_archive_photo", R"({"archiveId":")" + id + R"("})"), no_session);
}

TEST_F(ArchiveCommands, PicturesAreStoredAndAnsweredAsDataUrls) {
  std::string id = create(R"({"kind":"person","display_name":"A"})");
  open_session(id);
  const std::string photo_of = R"({"archiveId":")" + id + R"("})";
  // `photo` is pasted in as raw JSON, so that null can be passed as well as a quoted text. It goes
  // through `call` because some of the answers are errors, and both sorts are compared by their
  // JSON.
  auto set = [&](const std::string& photo) {
    return call("set_archive_photo", R"({"archiveId":")" + id + R"(","photo":)" + photo + "}");
  };
  const std::string not_a_picture = invalid("the picture must be a small JPEG or PNG");
  // Empty text is refused here and does not mean removal: with a session open it gets past the
  // decoding and then fails as a picture.
  EXPECT_EQ(set(R"("")").json, not_a_picture);
  EXPECT_EQ(set(plain(base64_encode(as_bytes("GIF89a")))).json, not_a_picture);
  EXPECT_EQ(set(plain(base64_encode(std::vector<uint8_t>(409'601, 0xFF)))).json, not_a_picture);

  EXPECT_EQ(ok("set_archive_photo", R"({"archiveId":")" + id + R"(","photo":" )" + base64_encode(kPng) + R"( "})"),
            "null");
  EXPECT_EQ(ok("archive_photo", photo_of), plain("data:image/png;base64," + base64_encode(kPng)));
  EXPECT_NE(ok("list_archives").find(R"("has_photo":true)"), std::string::npos);
  // A second picture replaces the first without a removal in between, as the log below confirms.
  EXPECT_EQ(set(plain(base64_encode(kJpeg))).json, "null");
  EXPECT_EQ(ok("archive_photo", photo_of), plain("data:image/jpeg;base64," + base64_encode(kJpeg)));
  EXPECT_EQ(set("null").json, "null");
  EXPECT_EQ(ok("archive_photo", photo_of), "null");
  // Three changes give three events in their order. The refused pictures left none, and a removal
  // is logged with null for its size.
  EXPECT_EQ(rows("SELECT kind, payload FROM event_log WHERE kind LIKE 'archive_photo%' ORDER BY seq"),
            (std::vector<std::string>{"archive_photo_set|{\"bytes\":11}", "archive_photo_set|{\"bytes\":6}",
                                      "archive_photo_removed|{\"bytes\":null}"}));

  // Asking for the picture of an unknown archive gives null, not an error, so the page can ask
  // without checking first.
  EXPECT_EQ(ok("archive_photo", R"({"archiveId":"nobody"})"), "null");
  // A picture is stored again so that the null after the deletion comes from the deleted archive
  // and not from the removal above.
  EXPECT_EQ(set(plain(base64_encode(kPng))).json, "null");
  close_session();
  ok("delete_archives", R"({"ids":[")" + id + R"("],"password":")" + kShellPassword + R"("})");
  EXPECT_EQ(ok("archive_photo", photo_of), "null");
}

// PNG needs both of its first bytes in the right order; anything else is called JPEG, including a
// single byte or no bytes at all. The function only labels what is stored, as the check for a real
// picture happens when it is set.
TEST(PictureDataUrl, TheFirstTwoBytesChooseTheType) {
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{0x89, 0x50}, "data:image/png;base64,iVA="},
      {{0x89}, "data:image/jpeg;base64,iQ=="},
      {{0x50, 0x89}, "data:image/jpeg;base64,UIk="},
      {{}, "data:image/jpeg;base64,"},
  };
  for (const auto& [bytes, url] : cases) EXPECT_EQ(picture_data_url(bytes), url);
}

TEST_F(ArchiveCommands, EveryCommandAnswersLockedWithoutAStore) {
  // Created while the store is still open, so the commands below fail for the lock and not for an
  // unknown id.
  std::string id = create(R"({"kind":"person","display_name":"A"})");
  lock_store();
  // Every call here is otherwise valid, down to the password, so `locked` is the only thing left
  // to report.
  const std::pair<const char*, std::string> cases[] = {
      {"list_archives", "{}"},
      {"create_archive", R"({"input":{"kind":"person","display_name":"B"}})"},
      {"get_archive", R"({"id":")" + id + R"("})"},
      {"archive_photo", R"({"archiveId":")" + id + R"("})"},
      {"delete_archives", R"({"ids":[")" + id + R"("],"password":")" + kShellPassword + R"("})"},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(err(command, args), error_of(AppError::locked())) << command;
  }
  // What can be judged without the store is judged first, so these three calls report their own
  // fault although the store is closed: a blank name, a wrong password and a text that is not
  // Base64.
  EXPECT_EQ(err("create_archive", R"({"input":{"kind":"person","display_name":""}})"),
            invalid("display_name is required"));
  EXPECT_EQ(err("delete_archives", R"({"ids":[],"password":"wrong"})"), error_of(AppError::invalid_password()));
  EXPECT_EQ(err("set_archive_photo", R"({"archiveId":")" + id + R"(","photo":"abc"})"), invalid("invalid picture"));
}

// A repeated id is one archive: it is deleted and logged once, and counted once.
TEST_F(ArchiveCommands, ARepeatedIdIsDeletedOnce) {
  std::string a = create(R"({"kind":"person","display_name":"A"})");
  EXPECT_EQ(ok("delete_archives", R"({"ids":[")" + a + R"(",")" + a + R"("],"password":")" + kShellPassword + R"("})"),
            "1");
  // The list has exactly one element, so a second event for the same archive would fail the
  // comparison.
  EXPECT_EQ(rows("SELECT archive_id FROM event_log WHERE kind = 'archive_deleted'"), std::vector<std::string>{a});
}

}  // namespace
}  // namespace quorvel::test
