/*
 * Sends the research item and quote commands to the test shell as JSON text and checks the
 * answers, the stored effects and the errors. The fixture is built anew for each test and saves
 * one item in a case of an archive, which the tests then list, move, copy, quote and delete.
 * Within a test the steps build on each other: a move changes what the next copy starts from, and
 * a deletion decides which error comes next. The last test locks the store to fix the order of the
 * checks.
 */
#include "commands/research_item_commands.h"

#include <gtest/gtest.h>

#include "command_shell.h"
#include "commands/inner_context.h"
#include "core/research/research_items.h"

namespace quorvel {
namespace {

class ResearchItemCommandsTest : public test::CommandShellTest {
 protected:
  ResearchItemCommandsTest() {
    register_research_item_commands(registry_);
    a = create(R"({"kind":"person","display_name":"Cliente Uno"})");
    {
      // The lock is held only inside this block, because save() below takes it again.
      auto s = state_->lock();
      auto st = s->unlocked->db.execute(
          "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
          "VALUES ('case-1', ?1, 1, 'Despido', '2026-03-04', ?2, ?2)",
          a, std::string(test::kShellTimeText));
      EXPECT_TRUE(st.ok()) << describe(st.error());
    }
    item = save("4242", "case-1");
  }
  // An item saved as the saving commands do, under the lock.
  std::string save(const std::string& source_id, const std::optional<std::string>& case_id) {
    // Only the fields without which the item makes no sense are filled in; the optional ones left
    // out here are expected as null in the listed row.
    NewResearchItem n;
    n.source_id = source_id;
    n.title = "Roe v. Wade";
    n.content = Json{{"opinions", Json::array()}};
    auto s = state_->lock();
    auto r = save_research_item(store_context(*s), a, case_id, n);
    EXPECT_TRUE(r.ok()) << describe(r.error());
    // A failed save has already been recorded as a test failure, and the empty id lets the calling
    // code run on.
    return r.ok() ? r->row.id : "";
  }
  // The result carries its own quotation marks and escapes, so it is placed in the arguments
  // without adding quotes around it.
  static std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }
  // An answer that does not parse becomes a null value instead of ending the test.
  Json value(const std::string& name, const std::string& args) {
    auto j = parse_json_strict(ok(name, args));
    return j.ok() ? *j : Json();
  }
  std::string a, item;
};

TEST_F(ResearchItemCommandsTest, ListGetMoveCopyAndDelete) {
  // The text stops before the closing brace on purpose: the list closes it at once, while the
  // single item continues with content and quotes.
  const std::string row = "{\"id\":" + q(item) + ",\"archive_id\":" + q(a) +
                          ",\"case_id\":\"case-1\",\"kind\":\"opinion\",\"source\":\"courtlistener\","
                          "\"source_id\":\"4242\",\"title\":\"Roe v. Wade\",\"citation\":null,\"court\":null,"
                          "\"court_id\":null,\"date_filed\":null,\"docket_number\":null,\"url\":null,"
                          "\"created_at\":\"2026-03-04T05:06:07Z\",\"quote_count\":0";
  // An empty filter also lists items that belong to a case, whereas "general" leaves this one out
  // because it is in case-1. An unknown archive gives an empty list, not an error.
  EXPECT_EQ(ok("list_research_items", R"({"archiveId":)" + q(a) + R"(,"caseFilter":""})"), "[" + row + "}]");
  EXPECT_EQ(ok("list_research_items", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"general"})"), "[]");
  EXPECT_EQ(ok("list_research_items", R"({"archiveId":"nobody","caseFilter":"all"})"), "[]");
  EXPECT_EQ(ok("get_research_item", R"({"id":)" + q(item) + "}"),
            row + ",\"content\":{\"opinions\":[]},\"quotes\":[]}");

  // Leaving out caseId takes the item out of its case.
  Json moved = value("move_research_item", R"({"id":)" + q(item) + "}");
  EXPECT_TRUE(moved["case_id"].is_null());
  // The answer is the full item: the 15 members of the list row plus content and quotes.
  EXPECT_EQ(moved.size(), 17u);
  // The original is outside any case by now, so the copy's case comes from the argument. The copy
  // gets an id of its own.
  Json copy = value("copy_research_item", R"({"id":)" + q(item) + R"(,"caseId":"case-1"})");
  EXPECT_EQ(copy["case_id"], "case-1");
  EXPECT_NE(copy["id"], item);
  EXPECT_EQ(err("copy_research_item", R"({"id":)" + q(item) + R"(,"caseId":"nope"})"), not_found("case"));
  EXPECT_EQ(err("move_research_item", R"({"id":)" + q(item) + R"(,"caseId":5})"),
            arg_fault("caseId", "move_research_item", "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(ok("delete_research_item", R"({"id":)" + q(item) + "}"), "null");
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(err("delete_research_item", R"({"id":)" + q(item) + "}"), not_found("research item"));
  EXPECT_EQ(err("get_research_item", R"({"id":)" + q(item) + "}"), not_found("research item"));
  EXPECT_EQ(err("get_research_item", "{}"),
            arg_fault("id", "get_research_item", "command get_research_item missing required key id"));
}

TEST_F(ResearchItemCommandsTest, QuoteCommands) {
  // The quote and the note are stored without surrounding spaces, and the first text already
  // counts as revision 1.
  Json first = value("add_research_quote", R"({"itemId":)" + q(item) + R"(,"quote":" pasaje ","note":"nota"})");
  EXPECT_TRUE(first["opinion_id"].is_null());
  EXPECT_EQ(first["quote"], "pasaje");
  EXPECT_EQ(first["revision_count"], 1);
  // A blank opinionId is stored as none, and an empty note is accepted, unlike the empty quote
  // refused below.
  Json spaces =
      value("add_research_quote", R"({"itemId":)" + q(item) + R"(,"opinionId":"  ","quote":"otro","note":""})");
  EXPECT_TRUE(spaces["opinion_id"].is_null());
  EXPECT_EQ(err("add_research_quote", R"({"itemId":)" + q(item) + R"(,"quote":7,"note":""})"),
            arg_fault("quote", "add_research_quote", "invalid type: integer `7`, expected a string"));
  EXPECT_EQ(err("add_research_quote", R"({"itemId":)" + q(item) + R"(,"quote":"","note":""})"),
            invalid("text is required"));

  const std::string id = first["id"];
  // The note " nota " trims to the stored "nota", so nothing changes: the same record comes back,
  // with revision_count still 1.
  EXPECT_EQ(value("update_research_quote", R"({"id":)" + q(id) + R"(,"note":" nota "})"), first);
  Json revised = value("update_research_quote", R"({"id":)" + q(id) + R"(,"note":"nueva"})");
  EXPECT_EQ(revised["revision_count"], 2);
  Json versions = value("research_quote_revisions", R"({"id":)" + q(id) + "}");
  ASSERT_EQ(versions.size(), 2u);
  // The versions come newest first, so index 1 is the original note.
  EXPECT_EQ(versions[1]["note"], "nota");
  EXPECT_EQ(ok("research_quote_revisions", R"({"id":"nothing"})"), "[]");
  EXPECT_EQ(ok("delete_research_quote", R"({"id":)" + q(id) + "}"), "null");
  EXPECT_EQ(err("delete_research_quote", R"({"id":)" + q(id) + "}"), not_found("quote"));
  // Two quotes were stored and one deleted, which leaves 1; the refused ones never counted.
  EXPECT_EQ(value("get_research_item", R"({"id":)" + q(item) + "}")["quote_count"], 1);
}

TEST_F(ResearchItemCommandsTest, LockedComesBeforeTheTextChecks) {
  lock_store();
  const std::string locked = error_of(AppError::locked());
  // The arguments have valid types, so no argument fault can come first. The id x was never
  // created and the quote is empty, which would give other errors if the lock were not checked
  // before them.
  const std::pair<const char*, std::string> calls[] = {
      {"list_research_items", R"({"archiveId":"x","caseFilter":""})"},
      {"get_research_item", R"({"id":"x"})"},
      {"move_research_item", R"({"id":"x","caseId":null})"},
      {"copy_research_item", R"({"id":"x"})"},
      {"delete_research_item", R"({"id":"x"})"},
      {"add_research_quote", R"({"itemId":"x","quote":"","note":""})"},
      {"update_research_quote", R"({"id":"x","note":""})"},
      {"delete_research_quote", R"({"id":"x"})"},
      {"research_quote_revisions", R"({"id":"x"})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), locked) << name;
}

}  // namespace
}  // namespace quorvel
