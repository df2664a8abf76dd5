/*
 * Drives the case commands with JSON text in and JSON text out, and compares answers, refusals and
 * the number of logged events. The fixture creates one archive with no work session open; a test
 * opens one itself before it writes cases, while the reads also answer without one. Commands share
 * one store and one manual clock, so the later steps of a test depend on the ids, numbers and
 * times left by the earlier ones. Wrong arguments come back as a plain text, refused operations as
 * an error object.
 */
#include "commands/case_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "command_shell.h"
#include "commands/session_commands.h"

namespace quorvel {
namespace {

class CaseCommandsTest : public test::CommandShellTest {
 protected:
  // Note commands are registered as well because the flow test puts a note into a case to make its
  // deletion fail.
  CaseCommandsTest() {
    register_case_commands(registry_);
    register_note_commands(registry_);
    a = create(R"({"kind":"person","display_name":"Cliente Uno"})");
  }
  // Goes through ok(), so a refused call already fails the test; an answer the strict parser
  // rejects becomes a null Json.
  Json value(const std::string& name, const std::string& args) {
    auto j = parse_json_strict(ok(name, args));
    return j.ok() ? *j : Json();
  }
  // Writes the text as a quoted and escaped JSON string, ready to be spliced into argument text.
  static std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }
  // The input is raw JSON object text and goes in unquoted; passed through q() it would arrive as
  // a string where a map is expected.
  Json make(const std::string& input) {
    return value("create_case", R"({"archiveId":)" + q(a) + R"(,"input":)" + input + "}");
  }
  std::string list() { return ok("list_cases", R"({"archiveId":)" + q(a) + "}"); }
  std::string a;
};

// Three cases, one closed, one empty one deleted, one holding a note refused; the list in number
// order with every member.
TEST_F(CaseCommandsTest, CaseFlowThroughTheCommands) {
  EXPECT_EQ(list(), "[]");
  open_session(a);
  // The unknown member extra does not get the call refused.
  Json one = make(R"({"title":"  Despido ","reference":" EXP-1 ","status":"open","extra":1})");
  Json two = make(R"({"title":"Herencia","description":"   ","status":"pending"})");
  Json three = make(R"({"title":"Alquiler","reference":null,"status":"on_hold"})");
  EXPECT_EQ(one["number"], 1);
  EXPECT_EQ(two["number"], 2);
  EXPECT_EQ(three["number"], 3);
  const std::string id1 = one["id"], id2 = two["id"], id3 = three["id"];

  // One day moves the clock from 2026-03-04T05:06:07Z to 2026-03-05T05:06:07Z, so closed_on must
  // differ from opened_on, and updated_at from created_at.
  clock_->advance(std::chrono::hours(24));
  Json closed = value("update_case",
                      R"({"id":)" + q(id1) + R"(,"input":{"title":"Despido","reference":"EXP-1","status":"closed"}})");
  EXPECT_EQ(closed["closed_on"], "2026-03-05");
  EXPECT_EQ(closed["opened_on"], "2026-03-04");
  EXPECT_EQ(ok("delete_case", R"({"id":)" + q(id2) + "}"), "null");
  // The note is written at the later time, yet the list below still expects the first time as
  // updated_at of this case: a note raises note_count without touching the case's own time.
  value("create_note", R"({"archiveId":)" + q(a) + R"(,"caseId":)" + q(id3) + R"(,"body":"nota"})");
  EXPECT_EQ(err("delete_case", R"({"id":)" + q(id3) + "}"), invalid("case is not empty"));
  EXPECT_EQ(err("delete_case", R"({"id":)" + q(id2) + "}"), not_found("case"));

  const std::string t0 = test::kShellTimeText, t1 = "2026-03-05T05:06:07Z";
  // Comparing the whole text also fixes the order of the members, and shows that the deleted case
  // 2 is gone while case 3 keeps its number.
  EXPECT_EQ(list(), "[{\"id\":" + q(id1) + ",\"archive_id\":" + q(a) +
                        ",\"number\":1,\"title\":\"Despido\",\"reference\":\"EXP-1\",\"description\":null,"
                        "\"status\":\"closed\",\"opened_on\":\"2026-03-04\",\"closed_on\":\"2026-03-05\","
                        "\"created_at\":\"" +
                        t0 + "\",\"updated_at\":\"" + t1 +
                        "\",\"note_count\":0,\"document_count\":0},"
                        "{\"id\":" +
                        q(id3) + ",\"archive_id\":" + q(a) +
                        ",\"number\":3,\"title\":\"Alquiler\",\"reference\":null,\"description\":null,"
                        "\"status\":\"on_hold\",\"opened_on\":\"2026-03-04\",\"closed_on\":null,"
                        "\"created_at\":\"" +
                        t0 + "\",\"updated_at\":\"" + t0 + "\",\"note_count\":1,\"document_count\":0}]");
  // Newest change first; the three creations share one time and come in reverse order of creation.
  // A creation has null as from, and the deleted case keeps its entry.
  EXPECT_EQ(ok("case_status_history", R"({"archiveId":)" + q(a) + "}"), "[{\"case_id\":" + q(id1) + ",\"at\":\"" + t1 +
                                                                            "\",\"from\":\"open\",\"to\":\"closed\"},"
                                                                            "{\"case_id\":" +
                                                                            q(id3) + ",\"at\":\"" + t0 +
                                                                            "\",\"from\":null,\"to\":\"on_hold\"},"
                                                                            "{\"case_id\":" +
                                                                            q(id2) + ",\"at\":\"" + t0 +
                                                                            "\",\"from\":null,\"to\":\"pending\"},"
                                                                            "{\"case_id\":" +
                                                                            q(id1) + ",\"at\":\"" + t0 +
                                                                            "\",\"from\":null,\"to\":\"open\"}]");
  // After every case is gone the numbering continues.
  ok("delete_case", R"({"id":)" + q(id1) + "}");
  // Numbers 1 and 2 are free again by now but are not handed out a second time. A case may also be
  // created closed.
  EXPECT_EQ(make(R"({"title":"Nuevo","status":"closed"})")["number"], 4);
  EXPECT_EQ(ok("list_cases", R"({"archiveId":"nope"})"), "[]");
}

TEST_F(CaseCommandsTest, ArgumentFaults) {
  open_session(a);
  // A real case in an open session, so that the status is the only thing wrong in the update calls
  // further down.
  const std::string id = make(R"({"title":"Caso","status":"open"})")["id"];
  const std::string before_events = std::to_string(event_count());
  // Stops right after the input key; the user of this text adds the input object and the last
  // closing brace.
  const std::string A = R"({"archiveId":)" + q(a) + R"(,"input":)";
  // The ids "x" belong to nothing, yet each row expects the argument fault, so arguments are
  // checked before anything is looked up. With two faults the first argument is named: archiveId 1
  // with an empty input reports archiveId, not the missing title. A fault inside input is reported
  // under the key input.
  const std::vector<test::ArgCase> cases = {
      {"list_cases", "{}", "archiveId", "command list_cases missing required key archiveId"},
      {"list_cases", R"({"archiveId":null})", "archiveId", "invalid type: null, expected a string"},
      {"create_case", R"({"archiveId":1,"input":{}})", "archiveId", "invalid type: integer `1`, expected a string"},
      {"create_case", R"({"archiveId":"x"})", "input", "command create_case missing required key input"},
      {"create_case", R"({"archiveId":"x","input":[]})", "input", "invalid type: sequence, expected a map"},
      {"create_case", R"({"archiveId":"x","input":{"status":"open"}})", "input", "missing field `title`"},
      {"create_case", R"({"archiveId":"x","input":{"title":"t"}})", "input", "missing field `status`"},
      {"create_case", R"({"archiveId":"x","input":{"title":null,"status":"open"}})", "input",
       "invalid type: null, expected a string"},
      {"create_case", R"({"archiveId":"x","input":{"title":"t","reference":5,"status":"open"}})", "input",
       "invalid type: integer `5`, expected a string"},
      {"update_case", R"({"input":{"title":"t","status":"open"}})", "id",
       "command update_case missing required key id"},
      {"update_case", R"({"id":"x","input":{"title":"t","description":false,"status":"open"}})", "input",
       "invalid type: boolean `false`, expected a string"},
      {"delete_case", R"({"id":7})", "id", "invalid type: integer `7`, expected a string"},
      {"case_status_history", "{}", "archiveId", "command case_status_history missing required key archiveId"},
  };
  for (const test::ArgCase& c : cases)
    EXPECT_EQ(err(c.command, c.args), arg_fault(c.key, c.command, c.reason)) << c.command << " " << c.args;
  // Status texts other than the four, and repeated members, are argument faults too.
  for (const char* status : {"\"Open\"", "\"on-hold\"", "\"on hold\"", "\"\"", "1", "null"}) {
    auto answer = call("update_case", R"({"id":)" + q(id) + R"(,"input":{"title":"t","status":)" + status + "}}");
    EXPECT_FALSE(answer.ok) << status;
    // Only the start of the text is compared, which leaves the wording of the reason open.
    EXPECT_EQ(answer.json.rfind("\"invalid args `input` for command `update_case`: ", 0), 0u) << answer.json;
  }
  auto twice = call("create_case", A + R"({"title":"a","title":"b","status":"open"}})");
  EXPECT_FALSE(twice.ok);
  EXPECT_EQ(twice.json.rfind("\"invalid args `input` for command `create_case`: ", 0), 0u) << twice.json;
  // The count was taken after the one valid creation, so a refused call that logged an event would
  // show here.
  EXPECT_EQ(std::to_string(event_count()), before_events);
}

TEST_F(CaseCommandsTest, OperationFaultsAreErrorObjects) {
  // The title is blank too, but the missing session is reported first; the same arguments give the
  // title error once the session is open.
  EXPECT_EQ(err("create_case", R"({"archiveId":)" + q(a) + R"(,"input":{"title":" ","status":"open"}})"),
            error_of(AppError::no_open_session()));
  open_session(a);
  const std::string id = make(R"({"title":"Caso","status":"open"})")["id"];
  const std::string t201(201, 't'), d5000(5000, 'd');
  // Exactly 200 characters of title and 5000 of description are still accepted; the refusals below
  // use one more of each.
  EXPECT_EQ(make(R"({"title":")" + std::string(200, 't') + R"(","description":")" + d5000 +
                 R"(","status":"open"})")["number"],
            2);
  EXPECT_EQ(err("create_case", R"({"archiveId":)" + q(a) + R"(,"input":{"title":" ","status":"open"}})"),
            invalid("title is required"));
  EXPECT_EQ(err("update_case", R"({"id":)" + q(id) + R"(,"input":{"title":")" + t201 + R"(","status":"open"}})"),
            invalid("text is too long"));
  // The trailing blank counts: 5000 characters plus one space make 5001, so the length is not
  // measured on trimmed text.
  EXPECT_EQ(err("update_case",
                R"({"id":)" + q(id) + R"(,"input":{"title":"t","description":")" + d5000 + R"( ","status":"open"}})"),
            invalid("text is too long"));
  EXPECT_EQ(err("update_case", R"({"id":"nope","input":{"title":"t","status":"open"}})"), not_found("case"));
  std::string b = create(R"({"kind":"person","display_name":"Otra"})");
  // The open session belongs to the first archive and does not allow writing to the second.
  EXPECT_EQ(err("create_case", R"({"archiveId":)" + q(b) + R"(,"input":{"title":"t","status":"open"}})"),
            error_of(AppError::no_open_session()));
  close_session();
  EXPECT_EQ(err("update_case", R"({"id":)" + q(id) + R"(,"input":{"title":"t","status":"closed"}})"),
            error_of(AppError::no_open_session()));
  EXPECT_EQ(err("delete_case", R"({"id":)" + q(id) + "}"), error_of(AppError::no_open_session()));
  // Two entries for the two creations; the refused updates and deletions left none, and reading
  // needs no session.
  EXPECT_EQ(value("case_status_history", R"({"archiveId":)" + q(a) + "}").size(), 2u);
  // Once the store is locked even the reads that need no session are refused.
  lock_store();
  EXPECT_EQ(err("list_cases", R"({"archiveId":)" + q(a) + "}"), error_of(AppError::locked()));
  EXPECT_EQ(err("case_status_history", R"({"archiveId":)" + q(a) + "}"), error_of(AppError::locked()));
}

}  // namespace
}  // namespace quorvel
