// The document, template and field-default commands through quorvel-harness: a document from an
// editor body with fields, a real save and a no-op, revisions, copy, move, accent-folded search
// and deletion; a template and a field default set and removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quorvel::test {
namespace {

class DocumentHarnessTest : public ::testing::Test {
 protected:
  static const std::filesystem::path& with_test_kdf(const std::filesystem::path& p) {
    ::setenv("QUORVEL_TEST_KDF", "1", 1);  // inherited by the harness process
    return p;
  }
  Json ok(const std::string& cmd, const Json& args) {
    std::string line = h_.call(compact_json(OrderedJson{{"cmd", cmd}, {"args", OrderedJson::parse(args.dump())}}));
    auto j = parse_json_strict(line);
    EXPECT_TRUE(j.ok() && j->contains("ok")) << cmd << " -> " << line;
    return j.ok() && j->contains("ok") ? j->at("ok") : Json();
  }
  TempDir dir_;
  Harness h_{with_test_kdf(dir_.path() / "data")};
};

TEST_F(DocumentHarnessTest, DocumentTemplateAndDefaultFlow) {
  ok("setup",
     Json::parse(R"({"profile":{"full_name":"Ana","email":"ana@example.com","firm_name":"F","bar_number":"1"},)"
                 R"("password":"first password","locale":"es"})"));
  const std::string a =
      ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana"}}}})["archive"]["id"];
  ok("open_archive", {{"id", a}});
  const std::string k1 = ok("create_case", {{"archiveId", a}, {"input", {{"title", "Uno"}, {"status", "open"}}}})["id"];
  const std::string k2 = ok("create_case", {{"archiveId", a}, {"input", {{"title", "Dos"}, {"status", "open"}}}})["id"];

  Json body = Json::parse(
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Poder para José Pérez en "},)"
      R"({"type":"placeholder","attrs":{"key":"custom.city","label":"Ciudad","value":"Quito"}},)"
      R"({"type":"placeholder","attrs":{"key":"client.id","label":"Cédula"}}]}]})");
  Json doc = ok("create_document", {{"archiveId", a}, {"caseId", k1}, {"title", "Poder"}, {"bodyJson", body.dump()}});
  const std::string id = doc["id"];
  body["content"].push_back(Json::parse(R"({"type":"paragraph","content":[{"type":"text","text":"Firmado"}]})"));
  Json saved = ok("update_document", {{"id", id}, {"title", "Poder"}, {"bodyJson", body.dump()}});
  EXPECT_EQ(saved["revision_count"], 2);
  EXPECT_EQ(ok("update_document", {{"id", id}, {"title", " Poder "}, {"bodyJson", body.dump()}}), saved);
  EXPECT_EQ(ok("document_revisions", {{"id", id}}).size(), 2u);

  const std::string copy = ok("copy_document", {{"id", id}, {"caseId", k2}})["id"];
  EXPECT_EQ(ok("move_document", {{"id", id}, {"caseId", nullptr}})["case_id"], nullptr);
  // Newest change first; the harness runs on the real clock, whose whole seconds may or may not
  // tell the copy and the move apart, so only the set of matches is fixed here.
  Json both = ok("search_documents", {{"archiveId", a}, {"caseFilter", ""}, {"query", "jose perez"}});
  std::sort(both.begin(), both.end());
  std::vector<std::string> expected{copy, id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(both, Json(expected));
  EXPECT_EQ(ok("search_documents", {{"archiveId", a}, {"caseFilter", "general"}, {"query", "JOSÉ Pérez firmado"}}),
            Json::array({id}));
  EXPECT_EQ(ok("list_documents", {{"archiveId", a}, {"caseFilter", k2}})[0]["missing_fields"], Json::array({"Cédula"}));
  EXPECT_EQ(ok("field_memory", {{"archiveId", a}}), Json({{"custom.city", "Quito"}}));
  EXPECT_EQ(ok("delete_document", {{"id", id}}), nullptr);
  EXPECT_EQ(ok("list_documents", {{"archiveId", a}, {"caseFilter", ""}}).size(), 1u);

  Json t =
      ok("save_template",
         {{"input", {{"category", "Civil"}, {"locale", "es"}, {"name", "Poder"}, {"body_json", R"({"type":"doc"})"}}}});
  EXPECT_EQ(ok("list_templates", Json::object()), Json::array({t}));
  EXPECT_EQ(
      ok("save_field_default", {{"input", {{"key", "office.city"}, {"label", "Ciudad"}, {"value", "Quito"}}}}).size(),
      1u);
  EXPECT_EQ(ok("save_field_default", {{"input", {{"key", "office.city"}, {"label", ""}, {"value", " "}}}}),
            Json::array());
  EXPECT_EQ(ok("list_field_defaults", Json::object()), Json::array());
}

}  // namespace
}  // namespace quorvel::test
