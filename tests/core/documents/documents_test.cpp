/*
 * Runs the document operations against a test database: create, save, copy, move, delete, list and
 * search. Each write is checked by what it returns, by its revisions, and by the event it logs.
 * Snapshots taken before refused or no-op calls are compared afterwards to show that nothing was
 * written. Time moves only when a test advances the clock, so expected timestamps are the fixed
 * start plus the seconds advanced.
 */
#include "core/documents/documents.h"

#include <gtest/gtest.h>

#include "core/documents/document_search.h"
#include "core/documents/field_values.h"
#include "documents_fixture.h"
#include "platform/uuid.h"

namespace quorvel {
namespace {

using test::body_of;
using test::body_text;
using test::field_node;
using test::kFixedTimeText;
using test::text_node;

class DocumentTest : public test::DocumentsTest {
 protected:
  // Reduces a listing to its ids so that scope and order can be compared in one step. A failed
  // query is recorded as a test failure and gives an empty list.
  std::vector<std::string> listed(const CaseScope& scope) {
    std::vector<std::string> out;
    auto rows = query_documents(run, a, scope);
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const DocumentSummary& d : *rows) out.push_back(d.id);
    return out;
  }
};

TEST_F(DocumentTest, CreateGoldenRowsRevisionEventAndJson) {
  // A filled field is used so that creation also has a value to store in the archive's field
  // memory, checked below.
  const std::string body = body_of({text_node("Quito, "), field_node("custom.city", "Ciudad", "Quito")});
  Document d = make("  Contrato \n", body, std::nullopt, std::string("builtin:poder"));
  EXPECT_TRUE(is_uuid_text(d.id));
  // The id is generated, so the expected record borrows it from the result and fixes the remaining
  // members. The title has lost its outer whitespace, and the count of 1 is the revision written
  // on creation.
  EXPECT_EQ(d, (Document{d.id, a, std::nullopt, "Contrato", "builtin:poder", body, kFixedTimeText, kFixedTimeText, 1}));
  auto revs = list_document_revisions(run, d.id).value();
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0], (DocumentRevision{revs[0].id, d.id, session, "Contrato", body, kFixedTimeText}));
  // An event reads as kind, archive, session, document, JSON details and time, joined by bars. The
  // details name the first revision, which ties the event to the stored text.
  EXPECT_EQ(db.events().back(), "document_created|" + a + "|" + session + "|" + d.id +
                                    "|{\"case_id\":null,\"revision_id\":\"" + revs[0].id +
                                    "\",\"template\":\"builtin:poder\"}|" + kFixedTimeText);
  EXPECT_EQ(query_field_memory(run, a).value(), (std::map<std::string, std::string>{{"custom.city", "Quito"}}));
  // The body is itself JSON text, so it appears in the record as a quoted and escaped string, not
  // as a nested object. Wrapping it in OrderedJson produces that escaping.
  EXPECT_EQ(compact_json(record_json(d, kDocumentFields)),
            "{\"id\":\"" + d.id + "\",\"archive_id\":\"" + a + "\",\"case_id\":null,\"title\":\"Contrato\"," +
                "\"template_ref\":\"builtin:poder\",\"body_json\":" + compact_json(OrderedJson(body)) +
                ",\"created_at\":\"" + kFixedTimeText + "\",\"updated_at\":\"" + kFixedTimeText +
                "\",\"revision_count\":1}");
  // An empty template reference is kept as an empty text; none is null.
  EXPECT_EQ(make("x", body_text("x"), std::nullopt, std::string("")).template_ref, std::string(""));
  EXPECT_EQ(make("y", body_text("y")).template_ref, std::nullopt);
}

TEST_F(DocumentTest, TitleAndBodyChecksInOrder) {
  const std::string prefix = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")";
  const std::string suffix = R"("}]}]})";
  // Fills the text with x until prefix, filler and suffix together are exactly
  // kDocumentBodyMaxBytes long, the largest body accepted.
  const std::string exact = prefix + std::string(kDocumentBodyMaxBytes - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(exact.size(), kDocumentBodyMaxBytes);
  EXPECT_EQ(make(std::string(200, 'T'), exact).body_json.size(), kDocumentBodyMaxBytes);
  std::string accented;
  // é takes two bytes, so this title is 400 bytes but 200 characters, and the title limit counts
  // characters.
  for (int i = 0; i < 200; ++i) accented += "\u00E9";
  EXPECT_EQ(make(accented, body_text("x")).title, accented);

  std::string other_case = add_case(archive("Bea"), 1);
  const std::string good = body_text("x");
  struct Case {
    std::optional<std::string> case_id;
    std::string title;
    std::string body;
    AppError error;
  };
  // The first rows carry several faults at once, and the error returned shows which check runs
  // first: the case, then the title, then the body. The oversized row adds one space to `exact`,
  // which leaves the JSON valid, so size is the only reason to refuse it.
  const std::vector<Case> cases = {
      {std::string("nope"), "", "{", AppError::not_found("case")},
      {other_case, "", "{", AppError::validation("case belongs to another archive")},
      {std::nullopt, "   ", "{", AppError::validation("title is required")},
      {std::nullopt, std::string(201, 'T'), good, AppError::validation("title is too long")},
      {std::nullopt, "t", exact + " ", AppError::validation("document is too large")},
      {std::nullopt, "t", "{", AppError::validation("document is not valid JSON")},
      {std::nullopt, "t", "[]", AppError::validation("document root must be a doc node")},
      {std::nullopt, "t", R"({"type":"Doc"})", AppError::validation("document root must be a doc node")},
  };
  Document d = make("t", good);
  auto before = db.snapshot();
  for (const Case& c : cases) {
    EXPECT_EQ(add_document(run, a, c.case_id, c.title, c.body, std::nullopt).error(), c.error) << c.title;
    // save_document takes no case, so rows that name one apply to creation only.
    if (!c.case_id) {
      EXPECT_EQ(save_document(run, d.id, c.title, c.body).error(), c.error) << c.title;
    }
  }
  // Compared after the whole table, so one refused call that left a row, revision or event behind
  // would show up here.
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(DocumentTest, SaveWritesOnlyARealChange) {
  const std::string body = body_text("uno");
  Document d = make("Carta", body);
  // Taken after the creation, so the comparison below sees only what the first save does.
  auto before = db.snapshot();
  advance(60);
  // The title is trimmed before it is compared, so this equals what is stored. The returned
  // document still has its old updated_at although 60 seconds have passed.
  EXPECT_EQ(save_document(run, d.id, "  Carta\t", body).value(), d);  // the no-op
  EXPECT_EQ(db.snapshot(), before);

  // Holds the same content as `body` with type and content swapped at the top level. Bodies are
  // compared as text, not as parsed JSON.
  const std::string reordered =
      R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"uno"}]}],"type":"doc"})";
  Document saved = save_document(run, d.id, "Carta", reordered).value();
  EXPECT_EQ(saved.body_json, reordered);  // member order alone counts as a change
  EXPECT_EQ(saved.revision_count, 2);
  // The start 05:06:07 plus 60 seconds. Only the real save moves this time, and created_at stays
  // put.
  EXPECT_EQ(saved.updated_at, "2026-03-04T05:07:07Z");
  EXPECT_EQ(saved.created_at, kFixedTimeText);
  auto revs = list_document_revisions(run, d.id).value();
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[1].body_json, reordered);
  EXPECT_EQ(db.events().back(), "document_revised|" + a + "|" + session + "|" + d.id + "|{\"revision_id\":\"" +
                                    revs[1].id + "\"}|2026-03-04T05:07:07Z");
  advance(1);
  EXPECT_EQ(save_document(run, d.id, "Carta nueva", reordered)->revision_count, 3);  // title alone changes too
  // Past revisions are fixed: the database itself rejects both changing and deleting them.
  EXPECT_FALSE(db.db().exec("UPDATE document_revision SET title = 'x'").ok());
  EXPECT_FALSE(db.db().exec("DELETE FROM document_revision").ok());
}

TEST_F(DocumentTest, CopyTakesTheCurrentVersionIntoATargetCase) {
  std::string k1 = add_case(a, 1), k2 = add_case(a, 2);
  // Closed directly in SQL, so the test needs no case operation or event of its own.
  ASSERT_TRUE(db.db().execute("UPDATE legal_case SET status = 'closed' WHERE id = ?1", k2).ok());
  std::string foreign = add_case(archive("Bea"), 1);
  Document d = make("Poder", body_text("v1"), k1, std::string("tpl-1"));
  // Two saves give the source three revisions. The copy must start from the last one and have a
  // count of 1, not inherit the history.
  ASSERT_TRUE(save_document(run, d.id, "Poder", body_text("v2")).ok());
  Document source = save_document(run, d.id, "Poder final", body_text("v3")).value();
  advance(10);
  Document copy = duplicate_document(run, d.id, k2).value();  // a closed case takes copies
  EXPECT_EQ(copy, (Document{copy.id, a, k2, "Poder final", "tpl-1", body_text("v3"), "2026-03-04T05:06:17Z",
                            "2026-03-04T05:06:17Z", 1}));
  auto revs = list_document_revisions(run, copy.id).value();
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(revs[0].session_id, session);
  // The event belongs to the copy's id, and its details name the source document and the cases it
  // went from and to.
  EXPECT_EQ(db.events().back(), "document_copied|" + a + "|" + session + "|" + copy.id + "|{\"from\":\"" + k1 +
                                    "\",\"source\":\"" + d.id + "\",\"to\":\"" + k2 + "\"}|2026-03-04T05:06:17Z");
  // Copying leaves the source as it was, including its updated_at.
  EXPECT_EQ(get_document_row(run, d.id).value(), source);
  // No target case means a document without a case; it does not mean keeping the case of the
  // source.
  Document general = duplicate_document(run, d.id, std::nullopt).value();
  EXPECT_EQ(general.case_id, std::nullopt);
  EXPECT_EQ(duplicate_document(run, d.id, k1)->case_id, k1);  // the source's own case
  auto before = db.snapshot();
  EXPECT_EQ(duplicate_document(run, d.id, foreign).error(), AppError::validation("case belongs to another archive"));
  // An empty string is looked up as a case id and not found, whereas nullopt asks for no case.
  EXPECT_EQ(duplicate_document(run, d.id, std::string("")).error(), AppError::not_found("case"));
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(DocumentTest, MoveChangesOnlyTheCase) {
  std::string k1 = add_case(a, 1);
  std::string foreign = add_case(archive("Bea"), 1);
  Document d = make("Escrito", body_text("x"));
  auto before = db.snapshot();
  advance(30);
  // The document has no case yet, so this move changes nothing: no event is logged and updated_at
  // stays the same even 30 seconds later.
  EXPECT_EQ(relocate_document(run, d.id, std::nullopt).value(), d);
  EXPECT_EQ(db.snapshot(), before);
  Document moved = relocate_document(run, d.id, k1).value();
  EXPECT_EQ(moved.case_id, k1);
  EXPECT_EQ(moved.updated_at, "2026-03-04T05:06:37Z");
  // A move changes updated_at but adds no revision, because revisions record title and body only.
  EXPECT_EQ(moved.revision_count, 1);
  EXPECT_EQ(db.events().back(), "document_moved|" + a + "|" + session + "|" + d.id + "|{\"from\":null,\"to\":\"" + k1 +
                                    "\"}|2026-03-04T05:06:37Z");
  before = db.snapshot();
  // Moving to the case it is already in is again a no-op, and a case of another archive is
  // refused. The snapshot was renewed above so that it includes the first move.
  EXPECT_EQ(relocate_document(run, d.id, k1).value(), moved);
  EXPECT_EQ(relocate_document(run, d.id, foreign).error(), AppError::validation("case belongs to another archive"));
  EXPECT_EQ(db.snapshot(), before);
  advance(1);
  // Passing no case takes the document out of its case, and the event shows this as a null `to`.
  EXPECT_EQ(relocate_document(run, d.id, std::nullopt)->case_id, std::nullopt);
  EXPECT_EQ(db.events().back(), "document_moved|" + a + "|" + session + "|" + d.id + "|{\"from\":\"" + k1 +
                                    "\",\"to\":null}|2026-03-04T05:06:38Z");
}

TEST_F(DocumentTest, DeletionHidesTheDocumentAndKeepsItsRevisions) {
  Document d = make("Borrador", body_text("x"));
  // A second revision makes sure that the whole history outlives the deletion, not just the first
  // entry.
  ASSERT_TRUE(save_document(run, d.id, "Borrador", body_text("y")).ok());
  advance(5);
  ASSERT_TRUE(remove_document(run, d.id).ok());
  EXPECT_EQ(db.events().back(), "document_deleted|" + a + "|" + session + "|" + d.id + "|{}|2026-03-04T05:06:12Z");
  auto before = db.snapshot();
  // A deleted document gives the same error as one that never existed, for reads and writes alike,
  // and deleting it twice is no exception.
  const AppError gone = AppError::not_found("document");
  EXPECT_EQ(get_document_row(run, d.id).error(), gone);
  EXPECT_EQ(save_document(run, d.id, "t", body_text("z")).error(), gone);
  EXPECT_EQ(duplicate_document(run, d.id, std::nullopt).error(), gone);
  EXPECT_EQ(relocate_document(run, d.id, std::nullopt).error(), gone);
  EXPECT_EQ(remove_document(run, d.id).error(), gone);
  EXPECT_TRUE(query_documents(run, a, CaseScope{})->empty());
  // Revisions are read by document id without checking that the document is still there. For the
  // same reason an unknown id gives an empty list and not an error.
  auto revs = list_document_revisions(run, d.id).value();
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[0].body_json, body_text("x"));
  EXPECT_TRUE(list_document_revisions(run, "nope")->empty());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(DocumentTest, ListScopesOrderAndMissingFields) {
  std::string k1 = add_case(a, 1);
  // Covers the rules for missing labels: two unfilled fields share the label Cliente and count
  // once, an empty label falls back to the key custom.n, a value of spaces counts as unfilled, and
  // the filled Fecha is left out.
  Document general = make("General", body_of({field_node("client.name", "Cliente"), field_node("x", "Cliente"),
                                              field_node("custom.n", "", "  "), field_node("y", "Fecha", "hoy")}));
  advance(1);
  Document in1 = make("En caso", body_text("x"), k1);
  // Created in the same second as in1, so time alone cannot order the two.
  Document tie = make("Mismo segundo", body_text("x"), k1);
  // The expected order relies on this: newer documents come first, and within one second the
  // greater id does.
  ASSERT_LT(in1.id, tie.id);
  // Written in SQL because save_document refuses a body that is not JSON. Listing must still work
  // with such a row in the table.
  ASSERT_TRUE(db.db().execute("UPDATE document SET body_json = 'not json' WHERE id = ?1", in1.id).ok());
  EXPECT_EQ(listed(parse_case_scope("")), (std::vector<std::string>{tie.id, in1.id, general.id}));
  // "general" selects documents without a case, an empty scope selects all of them, and other text
  // is taken as a case id, so an unknown id matches nothing.
  EXPECT_EQ(listed(parse_case_scope("general")), std::vector<std::string>{general.id});
  EXPECT_EQ(listed(parse_case_scope(k1)), (std::vector<std::string>{tie.id, in1.id}));
  EXPECT_TRUE(listed(parse_case_scope("nope")).empty());
  auto rows = query_documents(run, a, parse_case_scope("general")).value();
  EXPECT_EQ(rows[0].missing_fields, (std::vector<std::string>{"Cliente", "custom.n"}));
  EXPECT_EQ(compact_json(record_json(rows[0], kDocumentSummaryFields)),
            "{\"id\":\"" + general.id + "\",\"case_id\":null,\"title\":\"General\",\"template_ref\":null," +
                "\"created_at\":\"" + kFixedTimeText + "\",\"updated_at\":\"" + kFixedTimeText +
                "\",\"revision_count\":1,\"missing_fields\":[\"Cliente\",\"custom.n\"]}");
  // Index 1 is in1, whose body was broken above; it is listed with no missing fields instead of
  // failing the query.
  EXPECT_TRUE(query_documents(run, a, parse_case_scope(k1))->at(1).missing_fields.empty());  // unreadable body
  EXPECT_TRUE(query_documents(run, "nope", CaseScope{})->empty());
}

TEST_F(DocumentTest, SearchFoldsAccentsAndNeedsEveryTerm) {
  std::string k1 = add_case(a, 1);
  // The clock is advanced between the four documents so that each has its own second and the
  // result order is certain.
  Document title = make("JOSÉ PÉREZ", body_text("nada"));
  advance(1);
  Document text =
      make("Carta", body_of({text_node("para josé pérez, "), field_node("custom.c", "Ciudad", "Cuenca")}), k1);
  advance(1);
  Document first_only = make("Otra", body_text("jose solo"));
  advance(1);
  Document broken = make("Año fiscal", body_text("x"));
  // With its body unreadable, this document can be found only by its title, where Año folds to
  // ano.
  ASSERT_TRUE(db.db().execute("UPDATE document SET body_json = '{' WHERE id = ?1", broken.id).ok());
  struct Case {
    std::string filter, query;
    std::vector<std::string> ids;
  };
  // Ids are expected newest first. Terms may come in any order but must all be present, so "jose
  // perez" leaves out the document that has only jose. A blank query has no terms and returns
  // everything in scope.
  const std::vector<Case> cases = {
      {"", "jose perez", {text.id, title.id}},
      {"", "PÉREZ   José", {text.id, title.id}},
      {"", "jose", {first_only.id, text.id, title.id}},
      {"", "cuenca", {text.id}},  // a filled field's value is text
      {"", "ciudad", {}},         // its label is not
      {"", "ano", {broken.id}},   // found by its title alone
      {"", "perez\njose", {text.id, title.id}},
      {"", " \t ", {broken.id, first_only.id, text.id, title.id}},
      {"general", "jose", {first_only.id, title.id}},
      {k1, "jose", {text.id}},
      {"nope", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_documents(run, a, c.filter, c.query).value(), c.ids) << c.query;
  EXPECT_EQ(find_documents(db.locked(), a, "", "").error(), AppError::locked());
}

// Every write needs this run's session on the document's archive; reads need none.
TEST_F(DocumentTest, SessionGate) {
  Document d = make("t", body_text("x"));
  std::string b = archive("Bea");
  StoreContext none = db.ctx();
  // This session is open but on Bea's archive, which must be refused just like having none.
  StoreContext elsewhere = db.ctx(db.add_session(b, "2026-03-01T00:00:00Z", true));
  auto before = db.snapshot();
  // Iterates over pointers so that the contexts are used in place and not copied into the list.
  for (const StoreContext* c : {&none, &elsewhere}) {
    // The case, title and body here are invalid too, so this error shows that the session is
    // checked before them.
    EXPECT_EQ(add_document(*c, a, std::string("nope"), "", "{", std::nullopt).error(), AppError::no_open_session());
    EXPECT_EQ(save_document(*c, d.id, "", "{").error(), AppError::no_open_session());
    EXPECT_EQ(save_document(*c, d.id, "t", body_text("x")).error(), AppError::no_open_session());  // even the no-op
    EXPECT_EQ(duplicate_document(*c, d.id, std::string("nope")).error(), AppError::no_open_session());
    EXPECT_EQ(relocate_document(*c, d.id, std::nullopt).error(), AppError::no_open_session());
    EXPECT_EQ(remove_document(*c, d.id).error(), AppError::no_open_session());
    // Reads succeed in both contexts, which shows that the refusals above come from the session
    // and not from the database.
    EXPECT_EQ(get_document_row(*c, d.id).value(), d);
    EXPECT_EQ(query_documents(*c, a, CaseScope{})->size(), 1u);
    EXPECT_EQ(list_document_revisions(*c, d.id)->size(), 1u);
  }
  // Has a session but a null database, so the lock must be reported first. The reads below are
  // refused by a locked store as well.
  StoreContext locked{nullptr, &db.clock(), session};
  EXPECT_EQ(add_document(locked, a, std::nullopt, "t", body_text("x"), std::nullopt).error(), AppError::locked());
  EXPECT_EQ(get_document_row(db.locked(), d.id).error(), AppError::locked());
  EXPECT_EQ(query_documents(db.locked(), a, CaseScope{}).error(), AppError::locked());
  EXPECT_EQ(list_document_revisions(db.locked(), d.id).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(DocumentTest, FailedEventLogLeavesEveryTableUnchanged) {
  std::string k1 = add_case(a, 1);
  // Created while the event log still works, so the later calls have a document to act on.
  Document d = make("t", body_text("x"));
  auto before = db.snapshot();
  // From here on the writes fail when they log their event. The snapshot is taken first so that it
  // holds the healthy state.
  db.break_event_log();
  // The filled field differs from the stored body, so the save is a real change and not a no-op.
  // It also gives creation and saving a field value to undo along with the document and its
  // revision.
  const std::string with_field = body_of({field_node("custom.city", "Ciudad", "Quito")});
  EXPECT_EQ(add_document(run, a, std::nullopt, "t", with_field, std::nullopt).error().code(), ErrorCode::database);
  EXPECT_EQ(save_document(run, d.id, "t", with_field).error().code(), ErrorCode::database);
  EXPECT_EQ(duplicate_document(run, d.id, k1).error().code(), ErrorCode::database);
  EXPECT_EQ(relocate_document(run, d.id, k1).error().code(), ErrorCode::database);
  EXPECT_EQ(remove_document(run, d.id).error().code(), ErrorCode::database);
  // Each write and its event succeed or fail together: without a rollback, new documents,
  // revisions, a changed case or a deletion would remain here.
  EXPECT_EQ(db.snapshot(), before);
}

}  // namespace
}  // namespace quorvel
