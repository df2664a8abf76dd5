/*
 * Runs the session, note, event log and vault commands together through the test shell, as a
 * working day would use them. The main test is one long chain: the open session allows notes, the
 * advanced clock sets the billed time, closing turns that time into priced lines, and a later
 * correction leaves a revision. Its steps cannot be reordered, since each relies on the state left
 * by the one before. The second test checks malformed arguments and unknown ids.
 */
#include "commands/session_commands.h"

#include <gtest/gtest.h>

#include "commands/app_commands.h"
#include "command_shell.h"

namespace quorvel {
namespace {

class SessionCommandsTest : public test::CommandShellTest {
 protected:
  // The workflow also writes notes, verifies the log and locks the store, so the session commands
  // alone would not be enough.
  SessionCommandsTest() {
    register_session_commands(registry_);
    register_note_commands(registry_);
    register_event_log_commands(registry_);
    register_vault_commands(registry_);
  }
  Json value(const std::string& name, const std::string& args = "{}") {
    auto j = parse_json_strict(ok(name, args));
    return j.ok() ? *j : Json();
  }
  static std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }
};

// Set up (by the fixture), create an archive, open it, write a note, keep the session alive,
// close it with two work types, see the billed lines in the list, correct it, check the log.
TEST_F(SessionCommandsTest, ArchiveWorkFlowEndToEnd) {
  std::string a = create(R"({"kind":"person","display_name":"Cliente Uno"})");
  Json opened = value("open_archive", R"({"id":)" + q(a) + "}");
  const std::string sid = opened["session"]["id"];
  EXPECT_EQ(opened["archive_name"], "Cliente Uno");
  EXPECT_EQ(opened["orphaned"], false);
  // Opening an archive that is already open answers the same session instead of starting a second
  // one.
  EXPECT_EQ(value("open_archive", R"({"id":)" + q(a) + "}")["session"]["id"], sid);
  EXPECT_EQ(value("current_session")["session"]["id"], sid);
  // Locking is refused while a session is open; the same call succeeds at the end of the test.
  EXPECT_EQ(err("lock"), error_of(AppError::session_already_open()));

  Json note = value("create_note", R"({"archiveId":)" + q(a) + R"(,"caseId":null,"body":"  Primera versión "})");
  EXPECT_EQ(note["body"], "Primera versión");
  EXPECT_EQ(note["revision_count"], 1);
  const std::string nid = note["id"];
  EXPECT_EQ(value("update_note", R"({"noteId":)" + q(nid) + R"(,"body":"Segunda"})")["revision_count"], 2);
  EXPECT_EQ(value("note_revisions", R"({"noteId":)" + q(nid) + "}").size(), 2u);
  // The note was created with a null caseId, so the "general" filter finds it.
  EXPECT_EQ(value("list_notes", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"general"})").size(), 1u);

  // The clock only moves when told to. The heartbeat between the two steps must not restart the
  // count: 900 s and 1000 s are billed together.
  clock_->advance(std::chrono::seconds(900));
  EXPECT_EQ(ok("heartbeat"), "null");
  clock_->advance(std::chrono::seconds(1000));  // 1900 s in all
  Json preview = value("close_preview", R"({"sessionId":)" + q(sid) + "}");
  EXPECT_EQ(preview["duration_s"], 1900);
  // 1900 s is 31 min 40 s, and 36 is the next multiple of six minutes above it.
  EXPECT_EQ(preview["billed_minutes"], 36);
  // The rate is set before the session is closed, so that the consultation line is priced with it.
  ok("save_revision_type", R"({"input":{"id":"consultation","name_es":"Consulta","name_en":"Consultation",)"
                           R"("pricing":"hourly","rate_cents":12000,"active":true}})");
  // Neither line states its minutes, one through null and one by leaving the member out, so the 36
  // minutes are split into 18 and 18. At 12000 cents an hour 18 minutes cost 3600, and the flat
  // admin line adds 0. The unknown member x is ignored.
  Json closed =
      value("close_session", R"({"sessionId":)" + q(sid) +
                                 R"(,"lines":[{"revision_type_id":"consultation","billed_minutes":null,"x":1},)"
                                 R"({"revision_type_id":"admin"}],"summary":"   "})");
  EXPECT_EQ(closed["close_reason"], "user");
  // A summary of spaces only is stored as none.
  EXPECT_EQ(closed["summary"], nullptr);
  EXPECT_EQ(closed["revision_type_name_en"], "Consultation + Administrative task");
  EXPECT_EQ(closed["billed_minutes"], 36);
  EXPECT_EQ(closed["amount_cents"], 3600);
  // A heartbeat without an open session is quietly accepted.
  EXPECT_EQ(ok("heartbeat"), "null");
  EXPECT_EQ(value("current_session"), nullptr);
  // The body is empty as well, so this also shows that the missing session is reported before the
  // text is checked.
  EXPECT_EQ(err("create_note", R"({"archiveId":)" + q(a) + R"(,"body":""})"), error_of(AppError::no_open_session()));

  Json listed = value("list_sessions", R"({"archiveId":)" + q(a) + "}");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(
      canonical_json(listed[0]["lines"]),
      R"([{"amount_cents":3600,"billed_minutes":18,"pricing":"hourly","rate_cents":12000,"revision_type_id":"consultation",)"
      R"("revision_type_name_en":"Consultation","revision_type_name_es":"Consulta"},)"
      R"({"amount_cents":0,"billed_minutes":18,"pricing":"flat","rate_cents":0,"revision_type_id":"admin",)"
      R"("revision_type_name_en":"Administrative task","revision_type_name_es":"Gestión administrativa"}])");
  // The amounts are matched to the lines by position, and the session's amount becomes their sum:
  // 3000 + 500 = 3500.
  Json edited =
      value("set_session_amounts", R"({"sessionId":)" + q(sid) + R"(,"amountsCents":[3000,500],"reason":"ajuste"})");
  EXPECT_EQ(edited["amount_cents"], 3500);
  EXPECT_EQ(edited["edit_count"], 1);
  Json revs = value("session_revisions", R"({"sessionId":)" + q(sid) + "}");
  // The correction keeps the state before and after it in a single revision.
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0]["before"]["amount_cents"], 3600);
  EXPECT_EQ(revs[0]["after"]["amount_cents"], 3500);
  EXPECT_EQ(revs[0]["reason"], "ajuste");
  EXPECT_EQ(value("verify_log")["ok"], true);
  EXPECT_EQ(ok("lock"), "null");
}

TEST_F(SessionCommandsTest, ArgumentFaultsOfTheSessionRecords) {
  // No session "s" exists, yet the argument fault is what gets reported. Fractional minutes are
  // refused, not rounded.
  EXPECT_EQ(err("close_session", R"({"sessionId":"s","lines":[{"revision_type_id":"a","billed_minutes":6.5}]})"),
            arg_fault("lines", "close_session", "invalid type: floating point `6.5`, expected an integer"));
  EXPECT_EQ(err("close_session", R"({"sessionId":"s","lines":[{"billed_minutes":6}]})"),
            arg_fault("lines", "close_session", "missing field `revision_type_id`"));
  // An edited line must state its amount, whereas a closing line may leave even its minutes out.
  EXPECT_EQ(err("edit_session", R"({"sessionId":"s","edit":{"lines":[{"revision_type_id":"a","billed_minutes":6}]}})"),
            arg_fault("edit", "edit_session", "missing field `amount_cents`"));
  EXPECT_EQ(err("set_session_amounts", R"({"sessionId":"s","amountsCents":[1,"2"]})"),
            arg_fault("amountsCents", "set_session_amounts", "invalid type: string \"2\", expected an integer"));
  EXPECT_EQ(err("list_notes", R"({"archiveId":"a","caseFilter":null})"),
            arg_fault("caseFilter", "list_notes", "invalid type: null, expected a string"));
  // With a well-formed argument the unknown session is reported, while the two reading commands
  // below answer an empty list for an unknown id.
  EXPECT_EQ(err("edit_session", R"({"sessionId":"nope","edit":{"lines":[]}})"), not_found("session"));
  EXPECT_EQ(ok("session_revisions", R"({"sessionId":"nope"})"), "[]");
  EXPECT_EQ(ok("list_sessions", R"({"archiveId":"nope"})"), "[]");
}

}  // namespace
}  // namespace quorvel
