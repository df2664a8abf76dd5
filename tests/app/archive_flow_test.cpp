// The archive commands through the built harness: set-up, a person and an entity, list and
// search, a picture set and read back, deletion with the password, and the event log's chain.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/encoding.h"
#include "platform/json.h"
#include "store/event_log.h"
#include "store/key_file.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

constexpr const char* kPassword = "correct horse battery";

// Dumps the text as a JSON string with its quotes and escapes, so ids, the password and Base64
// text can be spliced into the hand-written argument text.
std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }

// The "ok" value of one answer line; a failed call fails the test.
Json ok_value(const std::string& line) {
  // EXPECT does not leave the function, so the condition is tested again before at(). A failed
  // call hands back a null value, and a chained at() on that throws and ends the test.
  auto j = parse_json_strict(line);
  EXPECT_TRUE(j.ok() && j->contains("ok")) << line;
  return j.ok() && j->contains("ok") ? j->at("ok") : Json();
}

TEST(ArchiveFlow, PersonAndEntityFromCreationToDeletion) {
  test::TempDir dir;
  test::Harness h(dir.path());
  // `args` goes into the command line as it is, so it must already be complete JSON text such as
  // {}.
  auto ok = [&](const std::string& cmd, const std::string& args) {
    return ok_value(h.call(R"({"cmd":")" + cmd + R"(","args":)" + args + "}"));
  };
  ok("setup", R"({"profile":{"full_name":"Ana Pérez","email":"ana@example.com","firm_name":"Pérez Abogados",)"
              R"("bar_number":"BAR-1"},"password":")" +
                  std::string(kPassword) + R"(","locale":"es"})");

  std::string person = ok("create_archive", R"({"input":{"kind":"person","display_name":"José Núñez",)"
                                            R"("person":{"first_name":"José","email":"jose@correo.es"}}})")
                           .at("archive")
                           .at("id");
  std::string entity = ok("create_archive", R"({"input":{"kind":"entity","display_name":"Río Verde S.A.",)"
                                            R"("reference":"EXP-7","entity":{"tax_id":"B-12345678"}}})")
                           .at("archive")
                           .at("id");

  // Ids come back in id order, not list order, which is why the expectation for both archives puts
  // the smaller id first.
  auto listed = [&](const std::string& args) {
    std::vector<std::string> ids;
    for (const auto& row : ok("list_archives", args)) ids.push_back(row.at("id"));
    std::sort(ids.begin(), ids.end());  // both rows may carry the same second
    return ids;
  };
  using V = std::vector<std::string>;
  // Case and accents fold on both sides.
  const std::pair<std::string, V> searches[] = {
      {R"({})", person < entity ? V{person, entity} : V{entity, person}},
      {R"({"kind":"person"})", {person}},
      {R"({"kind":"entity","query":"  "})", {entity}},
      {R"({"query":"josé"})", {person}},
      {R"({"query":"JOSÉ"})", {person}},
      {R"({"query":"jose@"})", {person}},
      {R"({"query":"Jose Nunez"})", {person}},
      {R"({"query":"RÍO"})", {entity}},
      {R"({"query":"río verde"})", {entity}},
      {R"({"query":"b-1234"})", {entity}},
      {R"({"query":"exp-7","kind":"person"})", {}},
  };
  for (const auto& [args, ids] : searches) EXPECT_EQ(listed(args), ids) << args;

  std::string session = ok("open_archive", R"({"id":)" + q(person) + "}").at("session").at("id");
  // The set call passes only these bytes and no type, yet the answer is a data URL marked
  // image/png with the same bytes in Base64.
  const std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D};
  EXPECT_TRUE(
      ok("set_archive_photo", R"({"archiveId":)" + q(person) + R"(,"photo":)" + q(base64_encode(png)) + "}").is_null());
  EXPECT_EQ(ok("archive_photo", R"({"archiveId":)" + q(person) + "}"), "data:image/png;base64," + base64_encode(png));
  EXPECT_TRUE(ok("archive_photo", R"({"archiveId":)" + q(entity) + "}").is_null());
  EXPECT_EQ(ok("list_archives", R"({"kind":"person"})").at(0).at("has_photo"), true);

  // The password is right here, so it is the open session that refuses the call. A session on one
  // of the two archives is enough to refuse both: the later deletion still counts 2.
  auto refused = parse_json_strict(h.call(R"({"cmd":"delete_archives","args":{"ids":[)" + q(person) + "," + q(entity) +
                                          R"(],"password":)" + q(kPassword) + "}}"));
  EXPECT_EQ(refused->at("err").at("code"), "session_already_open");
  ok("close_session", R"({"sessionId":)" + q(session) + R"(,"lines":[{"revision_type_id":"consultation"}]})");
  auto wrong = parse_json_strict(
      h.call(R"({"cmd":"delete_archives","args":{"ids":[)" + q(person) + R"(],"password":"wrong"}})"));
  EXPECT_EQ(wrong->at("err").at("code"), "invalid_password");
  // The answer is the number of archives deleted; 2 also shows that neither refused call removed
  // anything.
  EXPECT_EQ(ok("delete_archives",
               R"({"ids":[)" + q(person) + "," + q(entity) + R"(],"password":)" + q(kPassword) + "}"),
            2);
  EXPECT_EQ(ok("list_archives", "{}"), Json::array());
  EXPECT_TRUE(ok("archive_photo", R"({"archiveId":)" + q(person) + "}").is_null());

  Json check = ok("verify_log", "{}");
  EXPECT_EQ(check.at("ok"), true) << check.dump();
  EXPECT_TRUE(check.at("first_invalid_seq").is_null());
  // The listed events make 2 + 1 + 1 + 1 + 2 = 7. The bound is a minimum, so further entries do
  // not fail the test.
  EXPECT_GE(check.at("entries").get<int64_t>(), 7);  // 2 created, opened, photo, closed, 2 deleted
  // The program ends before its database is opened directly. `check` had to be fetched earlier,
  // since the harness is gone from here on.
  h.stop();

  // The chain also verifies on the folder's database after the program has ended.
  auto key_file = read_key_file(dir.path() / "keys.json");
  // Each step needs the one before: the key file and the password give the key, and the key opens
  // the database. ASSERT stops the test before a failed result is dereferenced.
  ASSERT_TRUE(key_file.ok()) << describe(key_file.error());
  auto key = unwrap_with_password(*key_file, kPassword);
  ASSERT_TRUE(key.ok()) << describe(key.error());
  auto db = open_database((dir.path() / "quorvel.db").string(), key->span());
  ASSERT_TRUE(db.ok()) << describe(db.error());
  auto chain = verify_event_chain(&*db);
  ASSERT_TRUE(chain.ok()) << describe(chain.error());
  EXPECT_TRUE(chain->ok);
  // Equal counts mean that ending the program neither added nor lost entries.
  EXPECT_EQ(chain->entries, check.at("entries").get<int64_t>());
}

}  // namespace
}  // namespace quorvel
