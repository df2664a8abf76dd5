/*
 * Covers the life of a note: creation, revision, deletion, and listing by archive and case. Each
 * successful create or text change adds a revision and logs an event, while deletion only marks
 * the note and leaves its revisions readable. Writes go through a context that must hold an open
 * session on the note's archive, which the fixture sets up first; reads need only an unlocked
 * database. Refused and failed writes are compared with a snapshot to show that they changed
 * nothing.
 */
#include "core/work/notes.h"

#include <gtest/gtest.h>

#include "platform/uuid.h"
#include "work_fixture.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

class NotesTest : public test::WorkTest {
 protected:
  // The archive has to exist before a session can be opened on it, and run must carry that session
  // or the writes in these tests would be refused.
  void SetUp() override {
    a = archive("Ana");
    session = open(run, a);
  }
  // Returns an empty Note after a recorded failure, so a failed result is never dereferenced and
  // the caller's comparisons go on.
  Note make(const std::string& body, std::optional<std::string> case_id = std::nullopt) {
    auto n = add_note(run, a, case_id, body);
    EXPECT_TRUE(n.ok()) << (n.ok() ? "" : describe(n.error()));
    return n.ok() ? *n : Note{};
  }
  // Keeps the order of the query, because several tests compare the sequence and not just the set
  // of ids.
  std::vector<std::string> ids(const CaseScope& scope) {
    std::vector<std::string> out;
    auto notes = query_notes(run, a, scope);
    EXPECT_TRUE(notes.ok());
    if (notes.ok())
      for (const Note& n : *notes) out.push_back(n.id);
    return out;
  }
  std::string a, session;
};

// Creation already writes the first revision, so revision_count starts at 1. The trimmed text is
// what both the note and its revision hold. Ids are generated, so they are taken from the results
// before the rows are compared.
TEST_F(NotesTest, CreateGoldenRowsRevisionAndEvent) {
  Note n = make("  Llamar al cliente \n");
  EXPECT_TRUE(is_uuid_text(n.id));
  EXPECT_EQ(n, (Note{n.id, a, std::nullopt, "Llamar al cliente", kFixedTimeText, kFixedTimeText, 1}));
  auto revs = list_note_revisions(run, n.id);
  ASSERT_EQ(revs->size(), 1u);
  const NoteRevision& r = revs->front();
  EXPECT_EQ(r, (NoteRevision{r.id, n.id, session, "Llamar al cliente", kFixedTimeText}));
  EXPECT_EQ(db.events().back(),
            "note_created|" + a + "|" + session + "|" + n.id + "|{\"revision_id\":\"" + r.id + "\"}|" + kFixedTimeText);
  EXPECT_EQ(compact_json(record_json(n, kNoteFields)),
            "{\"id\":\"" + n.id + "\",\"archive_id\":\"" + a +
                "\",\"case_id\":null,\"body\":\"Llamar al cliente\",\"created_at\":\"" + kFixedTimeText +
                "\",\"updated_at\":\"" + kFixedTimeText + "\",\"revision_count\":1}");
}

// The limit counts characters, not bytes: 100000 accented letters take 200000 bytes and are
// accepted. Trimming comes first, so the padded text of 100002 characters also fits, and a body of
// blanks counts as missing.
TEST_F(NotesTest, BodyLimits) {
  std::string accented, plain(100'000, 'x');
  for (int i = 0; i < 100'000; ++i) accented += "\u00E1";
  EXPECT_EQ(make(accented).body, accented);
  EXPECT_EQ(make(" " + plain + "\n").body, plain);
  auto before = db.snapshot();
  EXPECT_EQ(add_note(run, a, std::nullopt, plain + "x").error(), AppError::validation("body is too long"));
  EXPECT_EQ(add_note(run, a, std::nullopt, " \n\t ").error(), AppError::validation("body is required"));
  Note n = query_notes(run, a, CaseScope{})->front();
  EXPECT_EQ(revise_note(run, n.id, "").error(), AppError::validation("body is required"));
  EXPECT_EQ(revise_note(run, n.id, plain + "yz").error(), AppError::validation("body is too long"));
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(NotesTest, ReviseAddsARevisionOnlyWhenTheTextChanges) {
  Note n = make("uno");
  Note other = make("otro");
  auto before = db.snapshot();
  // Moving the clock makes a needless write visible: if saving the same trimmed text touched
  // updated_at, the note would no longer equal n.
  advance(60);
  EXPECT_EQ(*revise_note(run, n.id, "  uno \n"), n);
  EXPECT_EQ(db.snapshot(), before);
  auto r = revise_note(run, n.id, "dos");
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(r->body, "dos");
  EXPECT_EQ(r->updated_at, "2026-03-04T05:07:07Z");
  EXPECT_EQ(r->created_at, kFixedTimeText);
  EXPECT_EQ(r->revision_count, 2);
  auto revs = list_note_revisions(run, n.id).value();
  ASSERT_EQ(revs.size(), 2u);
  EXPECT_EQ(revs[1].body, "dos");
  EXPECT_EQ(db.events().back(), "note_revised|" + a + "|" + session + "|" + n.id + "|{\"revision_id\":\"" + revs[1].id +
                                    "\"}|2026-03-04T05:07:07Z");
  EXPECT_EQ(ids(CaseScope{}), (std::vector<std::string>{n.id, other.id}));  // last changed first
  // The database itself refuses to change or remove revisions, so the history holds even against
  // direct SQL.
  EXPECT_FALSE(db.db().exec("UPDATE note_revision SET body = 'x'").ok());
  EXPECT_FALSE(db.db().exec("DELETE FROM note_revision").ok());
}

// The row stays and gets a deleted_at, here 5 s after creation. From then on reading, revising and
// removing it again all report not_found. The revision list does not check the note: it still
// returns the old text, and an unknown id gives an empty list instead of an error.
TEST_F(NotesTest, DeletionHidesTheNoteAndKeepsItsRevisions) {
  Note n = make("uno");
  advance(5);
  ASSERT_TRUE(remove_note(run, n.id).ok());
  EXPECT_EQ(db.events().back(), "note_deleted|" + a + "|" + session + "|" + n.id + "|{}|2026-03-04T05:06:12Z");
  EXPECT_EQ(test::query_rows(db.db(), "SELECT deleted_at FROM note"), std::vector<std::string>{"2026-03-04T05:06:12Z"});
  auto before = db.snapshot();
  EXPECT_EQ(get_note(run, n.id).error(), AppError::not_found("note"));
  EXPECT_EQ(revise_note(run, n.id, "dos").error(), AppError::not_found("note"));
  EXPECT_EQ(remove_note(run, n.id).error(), AppError::not_found("note"));
  EXPECT_TRUE(query_notes(run, a, CaseScope{})->empty());
  EXPECT_EQ(list_note_revisions(run, n.id)->size(), 1u);
  EXPECT_TRUE(list_note_revisions(run, "nope")->empty());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(NotesTest, ScopesAndCases) {
  std::string k1 = add_case(a, 1), k2 = add_case(a, 2);
  ASSERT_TRUE(db.db().execute("UPDATE legal_case SET status = 'closed' WHERE id = ?1", k2).ok());
  std::string other_case = add_case(archive("Bea"), 1);
  Note general = make("general");
  // Notes are listed by last change, so each needs its own second for the order below to depend on
  // time alone.
  advance(1);
  Note in1 = make("uno", k1);
  advance(1);
  Note in2 = make("dos", k2);  // a closed case takes notes
  // An empty scope and "all" cover the whole archive, and "general" means notes without a case.
  // Other text is taken as a case id, so "ALL" matches nothing and is no error.
  EXPECT_EQ(ids(parse_case_scope("")), (std::vector<std::string>{in2.id, in1.id, general.id}));
  EXPECT_EQ(ids(parse_case_scope("all")), ids(parse_case_scope("")));
  EXPECT_EQ(ids(parse_case_scope("general")), std::vector<std::string>{general.id});
  EXPECT_EQ(ids(parse_case_scope(k1)), std::vector<std::string>{in1.id});
  EXPECT_TRUE(ids(parse_case_scope("ALL")).empty());
  EXPECT_TRUE(ids(parse_case_scope(other_case)).empty());
  EXPECT_TRUE(query_notes(run, "nope", CaseScope{})->empty());
  auto before = db.snapshot();
  EXPECT_EQ(add_note(run, a, other_case, "x").error(), AppError::validation("case belongs to another archive"));
  EXPECT_EQ(add_note(run, a, std::string("nope"), "x").error(), AppError::not_found("case"));
  // An empty string is a case id that doesn't exist, unlike nullopt, which makes a general note.
  EXPECT_EQ(add_note(run, a, std::string(""), "x").error(), AppError::not_found("case"));
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(NotesTest, SameTimeComesWithTheGreaterIdFirst) {
  Note x = make("x"), y = make("y");
  // The expected order rests on the later note having the greater id, so this is checked before
  // the listing.
  ASSERT_LT(x.id, y.id);
  EXPECT_EQ(ids(CaseScope{}), (std::vector<std::string>{y.id, x.id}));
}

// Every write of a note needs this run's session on the note's archive; reads need none.
TEST_F(NotesTest, SessionGate) {
  Note n = make("uno");
  std::string b = archive("Bea");
  std::string b_note_session = db.add_session(b, "2026-03-01T00:00:00Z", true);
  // One context has no session at all and the other has one on a different archive; both must be
  // refused in the same way.
  StoreContext none = db.ctx();
  StoreContext elsewhere = db.ctx(b_note_session);
  auto before = db.snapshot();
  for (const StoreContext* c : {&none, &elsewhere}) {
    EXPECT_EQ(add_note(*c, a, std::nullopt, "x").error(), AppError::no_open_session());
    // The session is checked before the body, so an empty body doesn't hide the missing session.
    EXPECT_EQ(add_note(*c, a, std::nullopt, "").error(), AppError::no_open_session());
    EXPECT_EQ(revise_note(*c, n.id, "dos").error(), AppError::no_open_session());
    EXPECT_EQ(remove_note(*c, n.id).error(), AppError::no_open_session());
    EXPECT_EQ(query_notes(*c, a, CaseScope{})->size(), 1u);
  }
  // The note has to be found first, since it tells which archive the session must belong to. An
  // unknown id is therefore not_found even without a session.
  EXPECT_EQ(revise_note(none, "nope", "x").error(), AppError::not_found("note"));
  EXPECT_EQ(add_note(db.locked(), a, std::nullopt, "x").error(), AppError::no_open_session());
  // This context names a session but has no database, so it gets past the session check and
  // reports locked. The one from db.locked() fails on the missing session first.
  StoreContext locked{nullptr, &db.clock(), session};
  EXPECT_EQ(add_note(locked, a, std::nullopt, "x").error(), AppError::locked());
  EXPECT_EQ(query_notes(db.locked(), a, CaseScope{}).error(), AppError::locked());
  EXPECT_EQ(list_note_revisions(db.locked(), n.id).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(NotesTest, FailedEventLogLeavesEveryTableUnchanged) {
  Note n = make("uno");
  auto before = db.snapshot();
  // Each of the three writes shares a transaction with its event, so a failed log entry must also
  // undo the note and revision rows.
  db.break_event_log();
  EXPECT_EQ(add_note(run, a, std::nullopt, "x").error().code(), ErrorCode::database);
  EXPECT_EQ(revise_note(run, n.id, "dos").error().code(), ErrorCode::database);
  EXPECT_EQ(remove_note(run, n.id).error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

}  // namespace
}  // namespace quorvel
