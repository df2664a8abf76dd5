/*
 * Checks which annotation anchors and bodies are accepted, and how annotations are stored, revised
 * and removed, with the revision and event each change leaves behind. The first tests call the
 * validation and comparison functions directly, without a database. The later ones run on a
 * fixture that imports one attachment, and compare whole database snapshots to show that a refused
 * or empty change writes nothing. Anchors written as text go through one strict parser, so the
 * form of a number, such as 1 or 1.0, reaches the code as it was typed.
 */
#include "core/attachments/annotations.h"

#include <gtest/gtest.h>

#include "attachment_fixture.h"
#include "core/attachments/attachment_changes.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

// A text that does not parse is reported and becomes a default Json, and the test goes on. The
// refused cases must therefore be valid JSON themselves, or they would be refused for the wrong
// reason.
Json parsed(const std::string& text) {
  auto j = parse_json_strict(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// An anchor of the given type padded with a "note" member to exactly `bytes` compact bytes.
Json padded_anchor(size_t bytes) {
  // The base is 25 bytes long, so 2000 bytes need 1975 fillers. A size below 25 would wrap around
  // in the unsigned subtraction.
  const std::string base = R"({"note":"","type":"file"})";
  return parsed(R"({"note":")" + std::string(bytes - base.size(), 'x') + R"(","type":"file"})");
}

TEST(AnchorTest, FormsAcceptedWithTheirStoredText) {
  // The stored text has its members sorted by name and no blanks, whatever order came in. Unknown
  // members such as color are kept. Each region value is limited by itself, not the sum: x 0.9
  // with w 0.5 reaches 1.4 and still passes.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":"file"})", R"({"type":"file"})"},
      {R"({"type":"time","t":0})", R"({"t":0,"type":"time"})"},
      {R"({"type":"time","t":12.5})", R"({"t":12.5,"type":"time"})"},
      {R"({"y":0,"type":"region","x":0,"h":1,"w":1})", R"({"h":1,"type":"region","w":1,"x":0,"y":0})"},
      {R"({"type":"pdf","page":3,"x":0.1,"y":0.2,"w":0.3,"h":0.4})",
       R"({"h":0.4,"page":3,"type":"pdf","w":0.3,"x":0.1,"y":0.2})"},
      {R"({"type":"region","x":0.9,"y":0,"w":0.5,"h":1})", R"({"h":1,"type":"region","w":0.5,"x":0.9,"y":0})"},
      {R"({"type":"file","color":"#ff0"})", R"({"color":"#ff0","type":"file"})"},
  };
  for (const auto& [in, stored] : cases) {
    auto r = validate_anchor(parsed(in));
    ASSERT_TRUE(r.ok()) << in;
    EXPECT_EQ(*r, stored) << in;
  }
  EXPECT_EQ(validate_anchor(padded_anchor(2000))->size(), 2000u);
  // Zero width and height are allowed, and 1 is the lowest page. Built in code, the page is a
  // signed integer here, which must pass as well as a parsed one.
  EXPECT_EQ(validate_anchor(Json{{"type", "pdf"}, {"page", 1}, {"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}}).value(),
            R"({"h":0,"page":1,"type":"pdf","w":0,"x":0,"y":0})");
}

TEST(AnchorTest, FormsRefused) {
  // Besides wrong types and missing members, these pin the edges: the type is case-sensitive, 1.01
  // is already too wide, and a page must be written as an integer, so 1.0 and 2.0 are refused
  // although they are whole.
  const char* cases[] = {
      "null",
      R"("file")",
      "[]",
      "{}",
      R"({"type":"File"})",
      R"({"type":7})",
      R"({"type":"time"})",
      R"({"type":"time","t":-1})",
      R"({"type":"time","t":"1"})",
      R"({"type":"region","x":0,"y":0,"w":1.5,"h":1})",
      R"({"type":"region","x":0,"y":0,"w":1.01,"h":1})",
      R"({"type":"region","x":0,"y":0,"w":1})",
      R"({"type":"region","x":-0.1,"y":0,"w":1,"h":1})",
      R"({"type":"pdf","page":0,"x":0,"y":0,"w":1,"h":1})",
      R"({"type":"pdf","page":1.0,"x":0,"y":0,"w":1,"h":1})",
      R"({"type":"pdf","page":2.0,"x":0,"y":0,"w":1,"h":1})",
      R"({"type":"pdf","page":-1,"x":0,"y":0,"w":1,"h":1})",
      R"({"type":"pdf","page":1})",
      R"({"type":"pdf","x":0,"y":0,"w":1,"h":1})",
  };
  for (const char* c : cases)
    EXPECT_EQ(validate_anchor(parsed(c)).error(), AppError::validation("invalid annotation anchor")) << c;
  // One byte above the accepted 2000.
  EXPECT_EQ(validate_anchor(padded_anchor(2001)).error(), AppError::validation("invalid annotation anchor"));
}

TEST(AnchorTest, JsonEqualityTellsIntegersFromFractions) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Member order in an object does not count, but order in an array does. A number's form counts
  // at any depth, while 1.5 and 1.50 parse to the same fraction. A member holding null is not the
  // same as an absent one.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"1.5", "1.50", true},
      {"-1", "-1", true},
      {R"({"t":1,"type":"time"})", R"({"type":"time","t":1})", true},
      {R"({"t":1,"type":"time"})", R"({"type":"time","t":1.0})", false},
      {"[1,2]", "[2,1]", false},
      {R"({"a":[{"b":2}]})", R"({"a":[{"b":2.0}]})", false},
      {R"({"a":1})", R"({"a":1,"b":null})", false},
      {"null", "null", true},
      {R"("1")", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json_values_equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
  // Built in code, whole numbers are signed; parsed, they are unsigned: still equal.
  EXPECT_TRUE(json_values_equal(Json(3), parsed("3")));
}

TEST(AnnotationBodyTest, TrimmedAndLimited) {
  EXPECT_EQ(require_annotation_body(" \t ").error(), AppError::validation("body is required"));
  std::string full;
  // Each é takes two bytes in UTF-8, so this body has 20,000 characters in 40,000 bytes: the limit
  // counts characters. It applies after trimming, since the blanks added below do not push the
  // body over.
  for (int i = 0; i < 20'000; ++i) full += "\u00E9";
  EXPECT_EQ(*require_annotation_body("  " + full + "\n"), full);
  EXPECT_EQ(require_annotation_body(full + "x").error(), AppError::validation("body is too long"));
}

// Gives each test one imported attachment to annotate; the base constructor has already opened the
// session which that import needs.
class AnnotationTest : public test::AttachmentTest {
 protected:
  void SetUp() override { x = import_one("photo.png", "png bytes"); }
  // On failure the error is reported and an annotation with an empty id comes back, so later
  // checks in the test fail too.
  Annotation make(const std::string& anchor, const std::string& body) {
    auto n = add_annotation(run, x.id, parsed(anchor), body);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : describe(n.error()));
    return n.ok() ? *n : Annotation{};
  }
  Attachment x;
};

TEST_F(AnnotationTest, CreateReviseAndRevisions) {
  Annotation n = make(R"({"y":0.5,"type":"region","x":0.25,"h":0.1,"w":0.2})", "  Firma  ");
  // Comparing the whole text also fixes the order of the fields. The body arrives trimmed, and
  // creation itself counts as the first revision.
  EXPECT_EQ(compact_json(record_json(n, kAnnotationFields)),
            "{\"id\":\"" + n.id + "\",\"attachment_id\":\"" + x.id +
                "\",\"anchor\":{\"h\":0.1,\"type\":\"region\",\"w\":0.2,\"x\":0.25,\"y\":0.5},\"body\":\"Firma\","
                "\"created_at\":\"" +
                kFixedTimeText + "\",\"updated_at\":\"" + kFixedTimeText + "\",\"revision_count\":1}");
  EXPECT_EQ(db.events().back(), "annotation_created|" + a + "|" + session + "|" + n.id + "|{\"attachment_id\":\"" +
                                    x.id + "\"}|" + kFixedTimeText);
  // With the clock moved on, an unwanted write would also show up as a new updated_at.
  db.clock().advance(std::chrono::seconds(60));
  // The same anchor in another member order and the same body up to blanks: nothing written.
  auto before = db.snapshot();
  EXPECT_EQ(*revise_annotation(run, n.id, parsed(R"({"type":"region","x":0.25,"y":0.5,"w":0.2,"h":0.1})"), "Firma \n"),
            n);
  EXPECT_EQ(db.snapshot(), before);
  // 1 and 1.0 differ: each is a change.
  Annotation t = make(R"({"type":"time","t":1})", "Minuto");
  // Only the number's form changes here and the body stays, yet this makes revision 2. The next
  // call changes only the body and makes revision 3.
  auto r1 = revise_annotation(run, t.id, parsed(R"({"type":"time","t":1.0})"), "Minuto");
  EXPECT_EQ(r1->revision_count, 2);
  EXPECT_EQ(r1->updated_at, "2026-03-04T05:07:07Z");
  auto r2 = revise_annotation(run, t.id, parsed(R"({"type":"time","t":1.0})"), "Minuto dos");
  EXPECT_EQ(r2->revision_count, 3);
  // Revisions come oldest first, so back() is the latest one, holding the full anchor and body as
  // they stood after that change.
  auto revs = list_annotation_revisions(run, t.id);
  ASSERT_EQ(revs->size(), 3u);
  EXPECT_EQ(canonical_json(revs->back().anchor), R"({"t":1.0,"type":"time"})");
  EXPECT_EQ(revs->back().body, "Minuto dos");
  EXPECT_EQ(revs->front().session_id, session);
  EXPECT_EQ(db.events().back(), "annotation_revised|" + a + "|" + session + "|" + t.id + "|{\"revision_id\":\"" +
                                    revs->back().id + "\"}|2026-03-04T05:07:07Z");
}

TEST_F(AnnotationTest, DeletionKeepsRevisions) {
  Annotation n = make(R"({"type":"file"})", "uno");
  EXPECT_EQ(get_attachment_row(run, x.id)->annotation_count, 1);
  ASSERT_TRUE(remove_annotation(run, n.id).ok());
  // The count and the listing leave out removed annotations, while the revision list still finds
  // them by id.
  EXPECT_EQ(get_attachment_row(run, x.id)->annotation_count, 0);
  EXPECT_TRUE(query_annotations(run, x.id)->empty());
  EXPECT_EQ(list_annotation_revisions(run, n.id)->size(), 1u);
  EXPECT_EQ(remove_annotation(run, n.id).error(), AppError::not_found("annotation"));
  // An unknown id gives an empty list, not an error.
  EXPECT_TRUE(list_annotation_revisions(run, "nothing")->empty());
  // The database itself refuses to delete revisions, so the history does not depend on callers
  // leaving it alone.
  EXPECT_EQ(db.db().execute("DELETE FROM annotation_revision").error().code(), ErrorCode::database);
}

TEST_F(AnnotationTest, FaultsInTheirOrder) {
  Annotation n = make(R"({"type":"file"})", "uno");
  auto before = db.snapshot();
  const Json bad = parsed(R"({"type":"nope"})");
  // Each call has more than one fault, and the error shows which check runs first: here the anchor
  // comes before the body, and below the session and then the attachment come before both.
  EXPECT_EQ(revise_annotation(run, n.id, bad, " ").error(), AppError::validation("invalid annotation anchor"));
  EXPECT_EQ(add_annotation(run, x.id, parsed(R"({"type":"file"})"), " ").error(),
            AppError::validation("body is required"));
  EXPECT_EQ(add_annotation(db.ctx(), x.id, bad, "").error(), AppError::no_open_session());
  EXPECT_EQ(add_annotation(run, "nope", bad, "").error(), AppError::not_found("attachment"));
  EXPECT_EQ(db.snapshot(), before);
  ASSERT_TRUE(remove_attachment(run, x.id).ok());
  // Removing the attachment wrote to the database, so the comparison needs a new starting point.
  before = db.snapshot();
  EXPECT_EQ(add_annotation(run, x.id, parsed(R"({"type":"file"})"), "dos").error(), AppError::not_found("attachment"));
  EXPECT_EQ(revise_annotation(run, n.id, parsed(R"({"type":"file"})"), "dos").error(),
            AppError::not_found("attachment"));
  // The annotation still exists, but the fault named is its removed attachment.
  EXPECT_EQ(remove_annotation(run, n.id).error(), AppError::not_found("attachment"));
  EXPECT_EQ(db.snapshot(), before);
  // Removing an attachment leaves its annotations in place, and they can still be listed.
  EXPECT_EQ(query_annotations(run, x.id)->size(), 1u);
}

}  // namespace
}  // namespace quorvel
