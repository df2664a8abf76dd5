/*
 * Checks how document templates are created, replaced, listed and removed through upsert_template,
 * query_templates and remove_template. An input without an id creates a template, and one with an
 * id replaces the template it names. Input is validated before the store is touched, so a locked
 * store still reports a bad input first. Changes that succeed log an event, and a change whose
 * event cannot be written leaves the store as it was.
 */
#include "core/documents/templates.h"

#include <gtest/gtest.h>

#include "documents_fixture.h"
#include "platform/uuid.h"

namespace quorvel {
namespace {

using test::body_text;
using test::kFixedTimeText;

// Tests build an input with input(), adjust the fields that matter and pass it to save() when it
// should succeed. Expected failures call upsert_template directly to look at the error.
class TemplatesTest : public test::DocumentsTest {
 protected:
  // Leaves the id unset, so the result creates a template unless the test fills in an id.
  static TemplateInput input(std::string category, std::string name, std::string locale = "es") {
    return TemplateInput{std::nullopt, std::move(category),           std::move(locale), std::move(name), std::nullopt,
                         std::nullopt, body_text("Señor {{cliente}}")};
  }
  // On failure this records a test failure and returns an empty template, so the calling test runs
  // on instead of stopping.
  DocumentTemplate save(const TemplateInput& in) {
    auto t = upsert_template(none, in);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : describe(t.error()));
    return t.ok() ? *t : DocumentTemplate{};
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const std::vector<DocumentTemplate> all = query_templates(none).value();
    for (const DocumentTemplate& t : all) out.push_back(t.category + "/" + t.name);
    return out;
  }
  StoreContext none = db.ctx();  // templates need no work session
};

// Category and name are trimmed and a blank description becomes null, but based_on is kept with
// its spaces. The two NULL parts of the event show that it belongs to no archive and no session.
TEST_F(TemplatesTest, CreateGoldenRowEventAndJson) {
  TemplateInput in = input("  Civil ", " Poder general ");
  in.description = "  ";
  in.based_on = " builtin:poder ";
  DocumentTemplate t = save(in);
  EXPECT_TRUE(is_uuid_text(t.id));
  EXPECT_EQ(t, (DocumentTemplate{t.id, "Civil", "es", "Poder general", std::nullopt, in.body_json, " builtin:poder ",
                                 kFixedTimeText}));
  EXPECT_EQ(db.events().back(), "template_saved|NULL|NULL|" + t.id + "|{}|" + std::string(kFixedTimeText));
  EXPECT_EQ(test::query_rows(db.db(), "SELECT created_at, deleted_at FROM template"),
            std::vector<std::string>{std::string(kFixedTimeText) + "|NULL"});
  EXPECT_EQ(compact_json(record_json(t, kDocumentTemplateFields)),
            "{\"id\":\"" + t.id +
                "\",\"category\":\"Civil\",\"locale\":\"es\",\"name\":\"Poder "
                "general\",\"description\":null,\"body_json\":" +
                compact_json(OrderedJson(in.body_json)) + ",\"based_on\":\" builtin:poder \",\"updated_at\":\"" +
                kFixedTimeText + "\"}");
}

// The two length limits count differently. A category may take 50 bytes: 20 accented letters are
// 40 bytes and pass, 26 are 52 and fail. A name may take 200 characters, so 200 two-byte letters
// pass.
TEST_F(TemplatesTest, ChecksInOrderBeforeTheStore) {
  std::string cat50(50, 'c'), accented20, accented26, name200;
  for (int i = 0; i < 20; ++i) accented20 += "\u00E1";
  for (int i = 0; i < 26; ++i) accented26 += "\u00E1";
  for (int i = 0; i < 200; ++i) name200 += "\u00F1";
  EXPECT_EQ(save(input(cat50, "a")).category, cat50);
  EXPECT_EQ(save(input(accented20, "b", "en")).category, accented20);
  EXPECT_EQ(save(input("c", name200)).name, name200);
  struct Case {
    TemplateInput in;
    std::string detail;
  };
  auto with_body = [](TemplateInput in, std::string body) {
    in.body_json = std::move(body);
    return in;
  };
  // Several inputs break more than one rule to pin the order: title, then category, then locale.
  // The locale is compared exactly, without trimming or case folding. The body of 5,000,001 spaces
  // is not JSON either, yet reports its size, so the size is checked before parsing.
  const std::vector<Case> cases = {
      {input("", "   ", "xx"), "title is required"},
      {input("c", std::string(201, 'n')), "title is too long"},
      {input("   ", "n", "xx"), "invalid category"},
      {input(cat50 + "c", "n"), "invalid category"},
      {input(accented26, "n"), "invalid category"},
      {input("c", "n", "ES"), "locale must be es or en"},
      {input("c", "n", " es"), "locale must be es or en"},
      {input("c", "n", ""), "locale must be es or en"},
      {with_body(input("c", "n"), "{"), "document is not valid JSON"},
      {with_body(input("c", "n"), R"({"type":"paragraph"})"), "document root must be a doc node"},
      {with_body(input("c", "n"), std::string(5'000'001, ' ')), "document is too large"},
  };
  auto before = db.snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(upsert_template(none, c.in).error(), AppError::validation(c.detail)) << c.detail;
    EXPECT_EQ(upsert_template(db.locked(), c.in).error(), AppError::validation(c.detail)) << c.detail;
  }
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(upsert_template(db.locked(), input("c", "n")).error(), AppError::locked());
}

// A replacement takes all fields from the new input except based_on and created_at, which stay as
// first saved. After removal the id is gone for good: neither a second removal nor an upsert
// brings it back.
TEST_F(TemplatesTest, ReplaceKeepsBasedOnAndDeletedTemplatesStayDeleted) {
  TemplateInput in = input("Civil", "Poder");
  in.based_on = "builtin:poder";
  DocumentTemplate t = save(in);
  advance(30);
  TemplateInput change = input("Penal", "Denuncia", "en");
  change.id = t.id;
  change.based_on = "builtin:other";
  change.description = " Breve ";
  DocumentTemplate changed = save(change);
  EXPECT_EQ(changed, (DocumentTemplate{t.id, "Penal", "en", "Denuncia", "Breve", change.body_json, "builtin:poder",
                                       "2026-03-04T05:06:37Z"}));
  EXPECT_EQ(test::query_rows(db.db(), "SELECT created_at FROM template"), std::vector<std::string>{kFixedTimeText});

  ASSERT_TRUE(remove_template(none, t.id).ok());
  EXPECT_EQ(db.events().back(), "template_deleted|NULL|NULL|" + t.id + "|{}|2026-03-04T05:06:37Z");
  // Taken after the removal, so the refused calls that follow must not change even the deleted
  // template's data.
  auto before = db.snapshot();
  EXPECT_EQ(remove_template(none, t.id).error(), AppError::not_found("template"));
  EXPECT_EQ(upsert_template(none, change).error(), AppError::not_found("template"));
  // An empty id counts as an id that matches nothing, not as a request to create a template.
  change.id = "";
  EXPECT_EQ(upsert_template(none, change).error(), AppError::not_found("template"));
  EXPECT_EQ(remove_template(none, "nope").error(), AppError::not_found("template"));
  EXPECT_TRUE(query_templates(none)->empty());
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(remove_template(db.locked(), t.id).error(), AppError::locked());
  EXPECT_EQ(query_templates(db.locked()).error(), AppError::locked());
}

// Both sort keys compare by bytes: C (0x43) comes before c (0x63), and the accented capital, which
// starts with 0xC3, comes last. Within one category A comes before b for the same reason.
TEST_F(TemplatesTest, ListedByCategoryThenNameInByteOrder) {
  save(input("civil", "b"));
  save(input("Civil", "z"));
  save(input("civil", "A"));
  save(input("\u00C1mbito", "a"));
  EXPECT_EQ(names(), (std::vector<std::string>{"Civil/z", "civil/A", "civil/b", "\u00C1mbito/a"}));
}

// Creating, replacing and removing must each undo their row change when the event cannot be
// written. The template is saved before the log breaks, so that the last two have a row to work
// on.
TEST_F(TemplatesTest, FailedEventLogLeavesTheTemplatesUnchanged) {
  DocumentTemplate t = save(input("c", "n"));
  auto before = db.snapshot();
  db.break_event_log();
  TemplateInput change = input("c", "m");
  change.id = t.id;
  EXPECT_EQ(upsert_template(none, input("c", "new")).error().code(), ErrorCode::database);
  EXPECT_EQ(upsert_template(none, change).error().code(), ErrorCode::database);
  EXPECT_EQ(remove_template(none, t.id).error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

}  // namespace
}  // namespace quorvel
