// Document, template, field-default and field-memory commands through the test shell.
#include <gtest/gtest.h>

#include "command_shell.h"
#include "commands/document_commands.h"
#include "platform/files.h"

namespace quorvel {
namespace {

// Gives each test two archives, with two cases in the first and one in the second, and no session
// open. The case of the second archive serves to check that documents cannot cross from one
// archive to another.
class DocumentCommandsTest : public test::CommandShellTest {
 protected:
  DocumentCommandsTest() {
    register_document_commands(registry_);
    register_template_commands(registry_);
    a = create(R"({"kind":"person","display_name":"Ana"})");
    b = create(R"({"kind":"person","display_name":"Bea"})");
    k1 = add_case(a, 1);
    k2 = add_case(a, 2);
    foreign = add_case(b, 1);
  }
  // Writes the row straight into the database because the case commands are not registered here,
  // and so needs no open session. The id joins number and archive, which keeps case 1 of both
  // archives apart.
  std::string add_case(const std::string& archive_id, int number) {
    std::string id = "case-" + std::to_string(number) + "-" + archive_id;
    auto st = db().execute(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 'Caso', '2026-03-04', ?4, ?4)",
        id, archive_id, number, std::string(test::kShellTimeText));
    EXPECT_TRUE(st.ok()) << describe(st.error());
    return id;
  }
  static std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }
  static Json parse(const std::string& text) { return parse_json_strict(text).value(); }
  std::string a, b, k1, k2, foreign;
};

// Two placeholders with different fates: custom.city carries the value Quito and ends up in the
// field memory, client.id has no value and counts as a missing field under its label. The tests
// also rely on the accents in the text and on the closing characters at the very end.
const std::string kBody =
    R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Contrato con José Pérez en "},)"
    R"({"type":"placeholder","attrs":{"key":"custom.city","label":"Ciudad","value":"Quito"}},)"
    R"({"type":"placeholder","attrs":{"key":"client.id","label":"Cédula"}}]}]})";

TEST_F(DocumentCommandsTest, DocumentRoad) {
  open_session(a);
  Json doc = parse(ok("create_document", R"({"archiveId":)" + q(a) + R"(,"title":" Contrato ","bodyJson":)" + q(kBody) +
                                             R"(,"templateRef":"builtin:contrato"})"));
  const std::string id = doc["id"];
  // Without a caseId the document belongs to the archive but to no case.
  EXPECT_EQ(doc["case_id"], nullptr);
  EXPECT_EQ(doc["title"], "Contrato");
  // The body is kept as the very text that was sent, not written anew from the parsed JSON.
  EXPECT_EQ(doc["body_json"], kBody);
  // Creating the document already stores revision 1.
  EXPECT_EQ(doc["revision_count"], 1);
  EXPECT_EQ(ok("field_memory", R"({"archiveId":)" + q(a) + "}"), R"({"custom.city":"Quito"})");
  // Cuts the last four characters, ]}]}, which close the paragraph and the document, adds one more
  // text node and closes both again. A different ending of kBody would break this.
  const std::string changed = kBody.substr(0, kBody.size() - 4) + R"(,{"type":"text","text":" firmado"}]}]})";
  clock_->advance(std::chrono::seconds(60));
  const std::string saved =
      ok("update_document", R"({"id":)" + q(id) + R"(,"title":"Contrato","bodyJson":)" + q(changed) + "}");
  EXPECT_EQ(parse(saved)["revision_count"], 2);
  const size_t events = event_count();
  clock_->advance(std::chrono::seconds(60));
  // The title is the stored one once trimmed and the body is unchanged, so nothing is saved: the
  // answer equals the earlier one although a minute has passed, with no new revision and no event.
  EXPECT_EQ(ok("update_document", R"({"id":)" + q(id) + R"(,"title":"Contrato  ","bodyJson":)" + q(changed) + "}"),
            saved);
  EXPECT_EQ(event_count(), events);
  Json revs = parse(ok("document_revisions", R"({"id":)" + q(id) + "}"));
  ASSERT_EQ(revs.size(), 2u);
  // Revisions come oldest first, so the changed body is the second.
  EXPECT_EQ(revs[1]["body_json"], changed);

  Json copy = parse(ok("copy_document", R"({"id":)" + q(id) + R"(,"caseId":)" + q(k1) + "}"));
  EXPECT_EQ(copy["case_id"], k1);
  // The copy starts its own history at 1 while its source already has two revisions.
  EXPECT_EQ(copy["revision_count"], 1);
  Json moved = parse(ok("move_document", R"({"id":)" + q(id) + R"(,"caseId":)" + q(k2) + "}"));
  EXPECT_EQ(moved["case_id"], k2);
  EXPECT_EQ(err("move_document", R"({"id":)" + q(id) + R"(,"caseId":)" + q(foreign) + "}"),
            invalid("case belongs to another archive"));
  EXPECT_EQ(err("copy_document", R"({"id":)" + q(id) + R"(,"caseId":""})"), not_found("case"));

  // The expected order puts the copy before its source.
  const std::string both = "[" + q(copy["id"]) + "," + q(id) + "]";
  // Case and accents are ignored on both sides: jose perez and JOSÉ Pérez both find José Pérez in
  // the body.
  EXPECT_EQ(ok("search_documents", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"","query":"jose perez"})"), both);
  EXPECT_EQ(ok("search_documents", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"","query":"JOSÉ Pérez"})"), both);
  // After the move the source is in the second case and the copy in the first, so the filter
  // leaves just the source.
  EXPECT_EQ(ok("search_documents", R"({"archiveId":)" + q(a) + R"(,"caseFilter":)" + q(k2) + R"(,"query":"firmado"})"),
            "[" + q(id) + "]");
  EXPECT_EQ(ok("search_documents", R"({"archiveId":"nope","caseFilter":"","query":""})"), "[]");

  Json list = parse(ok("list_documents", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"all"})"));
  ASSERT_EQ(list.size(), 2u);
  // The label of the unfilled placeholder is listed, not its key; custom.city has a value and is
  // left out.
  EXPECT_EQ(list[0]["missing_fields"], Json::array({"Cédula"}));
  EXPECT_FALSE(list[0].contains("body_json"));
  EXPECT_EQ(ok("delete_document", R"({"id":)" + q(id) + "}"), "null");
  EXPECT_EQ(err("delete_document", R"({"id":)" + q(id) + "}"), not_found("document"));
  EXPECT_EQ(err("get_document", R"({"id":)" + q(id) + "}"), not_found("document"));
  // Revisions outlive the deletion: get_document no longer finds the document, but both of its
  // revisions can still be read.
  EXPECT_EQ(parse(ok("document_revisions", R"({"id":)" + q(id) + "}")).size(), 2u);
  // The copy still exists, but it sits in a case, so the general filter does not return it.
  EXPECT_EQ(ok("list_documents", R"({"archiveId":)" + q(a) + R"(,"caseFilter":"general"})"), "[]");
}

TEST_F(DocumentCommandsTest, RefusalsAsErrorObjects) {
  // Stops after the bodyJson key, so each use adds a quoted body and a brace. Inside this test the
  // name hides the fixture's create() method.
  const std::string create = R"({"archiveId":)" + q(a) + R"(,"title":"t","bodyJson":)";
  EXPECT_EQ(err("create_document", create + q(kBody) + "}"), error_of(AppError::no_open_session()));
  open_session(a);
  std::string big = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")";
  // The six characters taken off are the closing "}]}]} added behind the filler. With 79
  // characters in front, 4,999,915 times x brings the text to exactly 5,000,000, the largest size
  // accepted.
  big += std::string(5'000'000 - big.size() - 6, 'x') + R"("}]}]})";
  ASSERT_EQ(big.size(), 5'000'000u);
  EXPECT_EQ(parse(ok("create_document", create + q(big) + "}"))["revision_count"], 1);
  // A trailing blank keeps the JSON valid, so 5,000,001 characters can only be refused for their
  // size.
  EXPECT_EQ(err("create_document", create + q(big + " ") + "}"), invalid("document is too large"));
  EXPECT_EQ(err("create_document", create + q("{") + "}"), invalid("document is not valid JSON"));
  // Case and body are both wrong here, and the case is the one reported.
  EXPECT_EQ(err("create_document", R"({"archiveId":)" + q(a) + R"(,"caseId":"","title":"t","bodyJson":"{"})"),
            not_found("case"));
  lock_store();
  EXPECT_EQ(err("list_documents", R"({"archiveId":"x","caseFilter":""})"), error_of(AppError::locked()));
  // Although the store is locked, a bad locale or field key is still reported as such: input is
  // checked before the lock. The locale is compared with its case, so ES is not es.
  EXPECT_EQ(err("save_template", R"({"input":{"category":"c","locale":"ES","name":"n","body_json":"{}"}})"),
            invalid("locale must be es or en"));
  EXPECT_EQ(err("save_field_default", R"({"input":{"key":"a b","label":"","value":""}})"),
            invalid("invalid field key"));
  EXPECT_EQ(err("list_templates"), error_of(AppError::locked()));
}

TEST_F(DocumentCommandsTest, ArgumentFaults) {
  // No session is open and the ids are made up, yet each row expects an argument fault. The body
  // has to arrive as a string holding JSON text, so an object in its place is refused. A fault
  // inside input is reported under input with the bare reason, as for the missing name.
  const std::vector<test::ArgCase> cases = {
      {"create_document", R"({"title":"t","bodyJson":"{}"})", "archiveId",
       "command create_document missing required key archiveId"},
      {"create_document", R"({"archiveId":"a","caseId":5,"title":"t","bodyJson":"{}"})", "caseId",
       "invalid type: integer `5`, expected a string"},
      {"update_document", R"({"id":"x","title":"t","bodyJson":{"type":"doc"}})", "bodyJson",
       "invalid type: map, expected a string"},
      {"search_documents", R"({"archiveId":"a","caseFilter":""})", "query",
       "command search_documents missing required key query"},
      {"save_template", R"({"input":{"category":"c","locale":"es","name":"n","body_json":{}}})", "input",
       "invalid type: map, expected a string"},
      {"save_template", R"({"input":{"category":"c","locale":"es","body_json":"{}"}})", "input",
       "missing field `name`"},
      {"save_template", R"({"input":{"id":3,"category":"c","locale":"es","name":"n","body_json":"{}"}})", "input",
       "invalid type: integer `3`, expected a string"},
      {"save_field_default", R"({"input":{"key":"k","label":null,"value":"v"}})", "input",
       "invalid type: null, expected a string"},
      {"save_field_default", R"({"input":"k"})", "input", "invalid type: string \"k\", expected a map"},
      {"field_memory", R"({"archiveId":null})", "archiveId", "invalid type: null, expected a string"},
  };
  for (const test::ArgCase& c : cases) {
    EXPECT_EQ(err(c.command, c.args), arg_fault(c.key, c.command, c.reason)) << c.command << " " << c.args;
  }
}

TEST_F(DocumentCommandsTest, TemplatesAndFieldDefaultsNeedNoSession) {
  EXPECT_EQ(ok("list_templates"), "[]");
  const std::string body = q(R"({"type":"doc"})");
  // The category is trimmed, a blank description is stored as null and the unknown member extra is
  // tolerated.
  const std::string stored =
      ok("save_template", R"({"input":{"category":" Civil ","locale":"es","name":"Poder","description":"  ",)"
                          R"("based_on":"builtin:poder","body_json":)" +
                              body + R"(,"extra":1}})");
  Json t = parse(stored);
  EXPECT_EQ(t["category"], "Civil");
  EXPECT_EQ(t["description"], nullptr);
  EXPECT_EQ(ok("list_templates"), "[" + stored + "]");
  // An id in the input changes the existing template instead of adding one. The based_on sent here
  // is ignored: the origin set at creation stays.
  Json again =
      parse(ok("save_template",
               R"({"input":{"id":)" + q(t["id"]) +
                   R"(,"category":"Civil","locale":"en","name":"Poder 2","based_on":"x","body_json":)" + body + "}}"));
  EXPECT_EQ(again["id"], t["id"]);
  EXPECT_EQ(again["based_on"], "builtin:poder");
  EXPECT_EQ(ok("delete_template", R"({"id":)" + q(t["id"]) + "}"), "null");
  EXPECT_EQ(err("delete_template", R"({"id":)" + q(t["id"]) + "}"), not_found("template"));
  EXPECT_EQ(ok("list_templates"), "[]");

  EXPECT_EQ(ok("list_field_defaults"), "[]");
  // Saving answers the whole list of defaults, not just the saved entry, and the key is trimmed.
  EXPECT_EQ(ok("save_field_default", R"({"input":{"key":" office.city ","label":"","value":"Quito"}})"),
            R"([{"key":"office.city","label":"office.city","value":"Quito"}])");
  // The list does not follow the order of saving: a is saved second and comes first.
  EXPECT_EQ(ok("save_field_default", R"({"input":{"key":"a","label":"Zona","value":"1"}})"),
            R"([{"key":"a","label":"Zona","value":"1"},{"key":"office.city","label":"office.city","value":"Quito"}])");
  const size_t events = event_count();
  // A blank value removes the default for that key, and the removal is logged as one event.
  EXPECT_EQ(ok("save_field_default", R"({"input":{"key":"office.city","label":"x","value":"  "}})"),
            R"([{"key":"a","label":"Zona","value":"1"}])");
  EXPECT_EQ(event_count(), events + 1);
  EXPECT_EQ(ok("field_memory", R"({"archiveId":"nope"})"), "{}");
}

TEST_F(DocumentCommandsTest, ExportAsksForTheFormatsFileThenExports) {
  open_session(a);
  const std::string id = parse(ok("create_document", R"({"archiveId":)" + q(a) + R"(,"title":"Carta","bodyJson":)" +
                                                         q(kBody) + R"(,"templateRef":null})"))["id"];
  auto args = [&](const std::string& doc, const std::string& format, const std::string& name) {
    return R"({"id":)" + q(doc) + R"(,"format":)" + q(format) + R"(,"lang":"es","fileName":)" + q(name) + "}";
  };
  // The format is checked as an argument, before a dialog is shown; no dialog answer is queued for
  // this call.
  EXPECT_EQ(err("export_document", args(id, "txt", "x")),
            arg_fault("format", "export_document", "unknown variant `txt`, expected `pdf` or `docx`"));
  const size_t events = event_count();
  // Cancelled: null and nothing logged; the dialog was offered the name with the format's extension.
  struct Offer {
    const char* format;
    const char* name;
    const char* offered;
    const char* filter;
  } offers[] = {{"pdf", "Carta", "Carta.pdf", "PDF"},
                {"docx", "Carta.pdf", "Carta.docx", "Word"},
                {"docx", "Carta.DOCX", "Carta.DOCX", "Word"},
                {"pdf", "a/b:c", "abc.pdf", "PDF"}};
  // A name without extension gets one, and Carta.pdf exported as docx becomes Carta.docx.
  // Carta.DOCX stays as typed because the extension is compared without regard to case, and a/b:c
  // loses the characters / and :.
  for (const Offer& o : offers) {
    // The answer has to be queued before the call, because the command asks for it while it runs.
    shell_.dialogs().push(DialogCancel{});
    EXPECT_EQ(ok("export_document", args(id, o.format, o.name)), "null");
    EXPECT_EQ(shell_.save_requests().back().suggested_name, o.offered);
    EXPECT_EQ(shell_.save_requests().back().filter->name, o.filter);
    EXPECT_EQ(shell_.save_requests().back().filter->extensions, std::vector<std::string>{std::string(o.format)});
  }
  EXPECT_EQ(event_count(), events);
  // The document is read only after the dialog.
  shell_.dialogs().push(dir_ / "x.pdf");
  EXPECT_EQ(err("export_document", args("nope", "pdf", "x")), not_found("document"));
  EXPECT_EQ(event_count(), events);

  // The chosen name gets the format's extension; a confirmed path is replaced.
  {
    // The block ends the hold on the state lock before the next command; an export started while
    // it is held would wait for it and never answer.
    auto s = state_->lock();
    ASSERT_TRUE(s->unlocked->db
                    .execute("INSERT OR REPLACE INTO profile (id, full_name, email, firm_name, bar_number, "
                             "created_at, updated_at) VALUES ('p', 'Ana', 'a@b.c', 'Firma', '1', ?1, ?1)",
                             std::string(test::kShellTimeText))
                    .ok());
  }
  // The answer is the path really written: informe becomes informe.pdf, and carta.txt becomes
  // carta.pdf.
  for (std::string chosen : {"informe", "carta.txt"}) {
    shell_.dialogs().push(dir_ / chosen);
    EXPECT_EQ(ok("export_document", args(id, "pdf", "Carta")),
              q((dir_ / (chosen.substr(0, chosen.find('.')) + ".pdf")).string()));
  }
  ASSERT_TRUE(write_file_atomic(dir_ / "carta.DOCX", "mine").ok());
  shell_.dialogs().push(dir_ / "carta.DOCX");
  // The chosen name already has the right extension in capitals, so the path stays the confirmed
  // one and the old content is replaced.
  EXPECT_EQ(ok("export_document", args(id, "docx", "Carta")), q((dir_ / "carta.DOCX").string()));
  // A docx file is a ZIP archive and so starts with PK, which shows that the text mine is gone.
  EXPECT_EQ(read_file_text(dir_ / "carta.DOCX", 1 << 20)->rfind("PK", 0), 0u);
  // One event for each file written: informe.pdf, carta.pdf and carta.DOCX.
  EXPECT_EQ(event_count(), events + 3);
  // A corrected name that was never confirmed is not overwritten.
  ASSERT_TRUE(write_file_atomic(dir_ / "nota.docx", "mine").ok());
  // The dialog confirmed nota, but the export would go to nota.docx, which already exists.
  shell_.dialogs().push(dir_ / "nota");
  EXPECT_EQ(Json::parse(err("export_document", args(id, "docx", "Carta")))["code"], "io");
  EXPECT_EQ(*read_file_text(dir_ / "nota.docx", 1 << 20), "mine");
  EXPECT_EQ(event_count(), events + 3);
  auto logged = rows("SELECT payload FROM event_log WHERE kind = 'document_exported' ORDER BY seq");
  // The newest entry is still the export to carta.DOCX; its one missing field is client.id.
  EXPECT_EQ(logged.back(), R"({"format":"docx","missing_fields":1})");
}

}  // namespace
}  // namespace quorvel
