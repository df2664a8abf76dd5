/*
 * Checks creating, changing and deleting cases through a context bound to an open session, and
 * what each write leaves in the row, the list and the event log. The fixture creates one archive,
 * opens a session on it and keeps that context in `run`. The test clock moves only when told to,
 * so dates and event texts can be compared exactly. Where a write is refused, fails or changes
 * nothing, database snapshots from before and after must match. Raw SQL sets up states such as
 * number gaps, deleted contents and a closed case without a date.
 */
#include "core/cases/cases.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/archives/archives.h"
#include "platform/uuid.h"
#include "support/core_db.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;
// The day on which the test clock starts, so a case made before any advance has it as its opening
// date.
constexpr const char* kToday = "2026-03-04";

class CasesTest : public ::testing::Test {
 protected:
  // The order matters: the session needs the archive's id, and the context needs the session's.
  void SetUp() override {
    a = archive("Ana");
    session = db.add_session(a, kFixedTimeText, true);
    run = db.ctx(session);
  }
  std::string archive(const std::string& name) {
    auto made =
        insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, name, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok());
    return made.ok() ? made->archive.id : "";
  }
  // On failure the error is recorded and an empty case returned, so the caller never reads a
  // missing value. Reference and description are left absent.
  LegalCase make(const std::string& title, CaseStatus status = CaseStatus::open) {
    auto c = add_case(run, a, CaseInput{title, std::nullopt, std::nullopt, status});
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : describe(c.error()));
    return c.ok() ? *c : LegalCase{};
  }
  // Moves on from the current time, so repeated calls add up: two calls with 1 reach 6 March.
  void advance_days(int days) { db.clock().advance(std::chrono::hours(24 * days)); }
  // A raw row of `table` in the case (note, document or attachment), live or deleted.
  void put_in_case(const std::string& table, const std::string& case_id, bool deleted) {
    static int n = 0;
    const std::string id = table + "-" + std::to_string(++n);
    const std::optional<std::string> gone = deleted ? std::optional<std::string>(kFixedTimeText) : std::nullopt;
    Status st = ok_status();
    // Any name other than note or document lands in the attachment branch, the one that also needs
    // a session id.
    if (table == "note")
      st = db.db().execute(
          "INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at, case_id) "
          "VALUES (?1, ?2, 'b', ?3, ?3, ?4, ?5)",
          id, a, kFixedTimeText, gone, case_id);
    else if (table == "document")
      st = db.db().execute(
          "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at, deleted_at, "
          "case_id) VALUES (?1, ?2, 't', '{}', ?3, ?3, ?4, ?5)",
          id, a, kFixedTimeText, gone, case_id);
    else
      st = db.db().execute(
          "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, "
          "blake3, blob, wrapped_key, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, "
          "'pdf', 'a.pdf', 'application/pdf', 1, 'h', 'b', 'k', ?5, ?5, ?6)",
          id, a, case_id, session, kFixedTimeText, gone);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  // Numbers are kept in the order the list returns them, so comparing them checks the sorting too.
  std::vector<int64_t> numbers(const std::string& archive_id) {
    std::vector<int64_t> out;
    auto listed = query_cases(run, archive_id);
    EXPECT_TRUE(listed.ok());
    if (listed.ok())
      for (const LegalCase& c : *listed) out.push_back(c.number);
    return out;
  }

  test::CoreDb db;
  std::string a, session;
  StoreContext run;
};

TEST_F(CasesTest, CreateGoldenRowAndEvent) {
  // Padding is trimmed from title and reference, and a description of blanks is stored as absent.
  auto c = add_case(run, a, CaseInput{"  Despido  ", std::string(" R-1 "), std::string("  "), CaseStatus::pending});
  ASSERT_TRUE(c.ok()) << describe(c.error());
  EXPECT_TRUE(is_uuid_text(c->id));
  EXPECT_EQ(*c, (LegalCase{c->id, a, 1, "Despido", "R-1", std::nullopt, CaseStatus::pending, kToday, std::nullopt,
                           kFixedTimeText, kFixedTimeText, 0, 0}));
  // Fields of an event text: kind, archive, session, case id, payload, time.
  EXPECT_EQ(db.events().back(), "case_created|" + a + "|" + session + "|" + c->id +
                                    "|{\"number\":1,\"status\":\"pending\"}|" + kFixedTimeText);
  EXPECT_EQ(query_cases(run, a).value(), std::vector<LegalCase>{*c});
}

// Numbers run over every case the archive ever had; other archives count apart.
TEST_F(CasesTest, NumberingCountsDeletedCasesAndGaps) {
  struct Step {
    const char* what;  // "new" or "del <number>"
    std::vector<int64_t> listed;
  };
  // Deleting 3 does not free its number: the next case is 4. With all five cases deleted the list
  // is empty, yet the next number is 6, because deleted rows still count towards the highest.
  const std::vector<Step> steps = {
      {"new", {1}},       {"new", {1, 2}},   {"new", {1, 2, 3}}, {"del 3", {1, 2}},
      {"new", {1, 2, 4}}, {"del 1", {2, 4}}, {"new", {2, 4, 5}}, {"del 5", {2, 4}},
      {"del 4", {2}},     {"del 2", {}},     {"new", {6}},
  };
  // Steps name a case by number but deletion takes an id, so each new case is remembered here.
  std::map<int64_t, std::string> ids;
  for (const Step& s : steps) {
    std::string what = s.what;
    if (what == "new") {
      LegalCase c = make("Caso");
      ids[c.number] = c.id;
    } else {
      // Skips the four characters of "del " to reach the number.
      ASSERT_TRUE(remove_case(run, ids.at(std::stoll(what.substr(4)))).ok()) << what;
    }
    EXPECT_EQ(numbers(a), s.listed) << what;
  }
  // A gap left by rows written elsewhere (a sync, an older version) is not filled.
  std::string b = archive("Bea");
  ASSERT_TRUE(db.db()
                  .execute("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at, "
                           "deleted_at) VALUES ('old', ?1, 9, 'x', ?2, ?3, ?3, ?3)",
                           b, kToday, kFixedTimeText)
                  .ok());
  // Writing to the second archive takes a session of its own; `run` is bound to the first.
  StoreContext in_b = db.ctx(db.add_session(b, kFixedTimeText, true));
  // One more than the highest number, 9, although this archive has a single row and that row is
  // deleted.
  EXPECT_EQ(add_case(in_b, b, CaseInput{"x", {}, {}, CaseStatus::open})->number, 10);
  // The 10 in the other archive has no effect here, where 6 was the last number given.
  EXPECT_EQ(make("otro").number, 7);
}

TEST_F(CasesTest, ClosingDateRule) {
  struct Row {
    CaseStatus stored;
    std::optional<std::string> stored_closed;
    CaseStatus next;
    std::optional<std::string> expected;
  };
  const std::string t = "2026-05-06";
  // Entering closed from another status stamps the given day, even over an old date, as the third
  // row shows. Staying closed keeps whatever is stored, including no date. Any other next status
  // clears the date.
  const std::vector<Row> rows = {
      {CaseStatus::open, std::nullopt, CaseStatus::closed, t},
      {CaseStatus::pending, std::nullopt, CaseStatus::closed, t},
      {CaseStatus::on_hold, std::string("2020-01-01"), CaseStatus::closed, t},
      {CaseStatus::closed, std::string("2020-01-01"), CaseStatus::closed, "2020-01-01"},
      {CaseStatus::closed, std::nullopt, CaseStatus::closed, std::nullopt},
      {CaseStatus::closed, std::string("2020-01-01"), CaseStatus::open, std::nullopt},
      {CaseStatus::closed, std::string("2020-01-01"), CaseStatus::on_hold, std::nullopt},
      {CaseStatus::open, std::nullopt, CaseStatus::pending, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(next_closed_on(r.stored, r.stored_closed, r.next, t), r.expected)
        << case_status_text(r.stored) << " -> " << case_status_text(r.next);

  // Through the store: created closed, closed a day later, kept, reopened.
  EXPECT_EQ(make("cerrado", CaseStatus::closed).closed_on, kToday);
  EXPECT_EQ(make("abierto").closed_on, std::nullopt);
  LegalCase c = make("Caso");
  // Sends the title the case already has, so the status is the one thing that can change.
  auto set = [&](CaseStatus s) { return modify_case(run, c.id, CaseInput{"Caso", {}, {}, s}).value(); };
  advance_days(1);
  EXPECT_EQ(set(CaseStatus::closed).closed_on, "2026-03-05");
  advance_days(1);
  // Closed again on 6 March, the case keeps the date of the 5th. The input equals the stored row,
  // so updated_at stays at the 5th too.
  LegalCase kept = set(CaseStatus::closed);
  EXPECT_EQ(kept.closed_on, "2026-03-05");
  EXPECT_EQ(kept.updated_at, "2026-03-05T05:06:07Z") << "nothing changed, nothing written";
  EXPECT_EQ(set(CaseStatus::pending).closed_on, std::nullopt);
  // A closed row without a date stays without one.
  ASSERT_TRUE(db.db().execute("UPDATE legal_case SET status = 'closed', closed_on = NULL WHERE id = ?1", c.id).ok());
  EXPECT_EQ(set(CaseStatus::closed).closed_on, std::nullopt);
  // Closing, reopening and the day changes in between leave the opening date alone.
  EXPECT_EQ(set(CaseStatus::closed).opened_on, kToday);
}

TEST_F(CasesTest, UpdateWritesItsEventWhenSomethingChanged) {
  LegalCase c = make("Caso");
  // Moves the clock off the creation time, so updated_at can be told apart from created_at.
  advance_days(1);
  const std::string at = "2026-03-05T05:06:07Z";
  const std::string head = "|" + a + "|" + session + "|" + c.id + "|";
  struct Row {
    CaseStatus to;
    std::string event;  // empty: nothing changed, so nothing is written or logged
  };
  // Rows run in order, each starting from the status the previous one left. The first adds the
  // reference "R" under an unchanged status, hence case_updated with an empty payload. A changed
  // status is logged as case_status_changed with both ends, and a repeated one logs nothing.
  const std::vector<Row> rows = {
      {CaseStatus::open, "case_updated" + head + "{}|" + at},
      {CaseStatus::on_hold, "case_status_changed" + head + "{\"from\":\"open\",\"to\":\"on_hold\"}|" + at},
      {CaseStatus::on_hold, ""},
      {CaseStatus::closed, "case_status_changed" + head + "{\"from\":\"on_hold\",\"to\":\"closed\"}|" + at},
      {CaseStatus::closed, ""},
  };
  for (const Row& r : rows) {
    const auto before = db.snapshot();
    // When no change is expected the clock runs 60 seconds ahead during the call, so an unwanted
    // write would show in updated_at. It is set back afterwards to keep later rows at `at`.
    db.clock().advance(std::chrono::seconds(r.event.empty() ? 60 : 0));
    // The padded title equals the stored one once trimmed, so it does not count as a change.
    auto u = modify_case(run, c.id, CaseInput{" Caso ", std::string("R"), std::nullopt, r.to});
    db.clock().advance(std::chrono::seconds(r.event.empty() ? -60 : 0));
    ASSERT_TRUE(u.ok()) << describe(u.error());
    EXPECT_EQ(u->status, r.to);
    EXPECT_EQ(u->reference, "R");
    EXPECT_EQ(u->number, 1);
    EXPECT_EQ(u->created_at, kFixedTimeText);
    if (r.event.empty()) {
      EXPECT_EQ(db.snapshot(), before);
      EXPECT_EQ(u->updated_at, at);
    } else {
      EXPECT_EQ(db.events().back(), r.event);
    }
  }
  // All four members are replaced: absent texts clear the stored ones.
  EXPECT_EQ(modify_case(run, c.id, CaseInput{"Caso", {}, {}, CaseStatus::closed})->reference, std::nullopt);
}

TEST_F(CasesTest, InputRules) {
  // The accented title is 200 characters but 400 bytes in UTF-8. Its acceptance shows that the
  // limit counts characters, not bytes.
  const std::string t200(200, 't'), accented200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\u00F1";
    return s;
  }();
  struct Row {
    CaseInput in;
    std::optional<std::string> refused;  // the detail, or accepted
    CaseInput stored;
  };
  const std::optional<std::string> none;
  // A title is trimmed before it is measured: 200 characters plus padding pass, 201 do not. A
  // description is measured as given: 4999 characters and two spaces make 5001 and are refused,
  // although trimming would bring them under 5000. A reference of 10000 characters is accepted.
  const std::vector<Row> rows = {
      {{"   ", none, none, CaseStatus::open}, "title is required", {}},
      {{"", none, none, CaseStatus::open}, "title is required", {}},
      {{t200, none, none, CaseStatus::open}, none, {t200, none, none, CaseStatus::open}},
      {{accented200, none, none, CaseStatus::open}, none, {accented200, none, none, CaseStatus::open}},
      {{"  " + t200 + "\n", none, none, CaseStatus::open}, none, {t200, none, none, CaseStatus::open}},
      {{t200 + "x", none, none, CaseStatus::open}, "text is too long", {}},
      {{"t", none, std::string(5000, 'd'), CaseStatus::open},
       none,
       {"t", none, std::string(5000, 'd'), CaseStatus::open}},
      {{"t", none, std::string(4999, 'd') + "  ", CaseStatus::open}, "text is too long", {}},
      {{"t", std::string(10000, 'r'), none, CaseStatus::open},
       none,
       {"t", std::string(10000, 'r'), none, CaseStatus::open}},
      {{"t", std::string(" \t"), std::string(""), CaseStatus::open}, none, {"t", none, none, CaseStatus::open}},
      {{"t", std::string(" r "), std::string(" d "), CaseStatus::closed}, none, {"t", "r", "d", CaseStatus::closed}},
  };
  for (const Row& r : rows) {
    // Each input goes to the validator alone and then through add_case, which must give the same
    // refusal or store the same cleaned values.
    auto v = validate_case_input(r.in);
    if (r.refused) {
      EXPECT_EQ(v.error(), AppError::validation(*r.refused)) << r.in.title.size();
      auto before = db.snapshot();
      EXPECT_EQ(add_case(run, a, r.in).error(), AppError::validation(*r.refused));
      EXPECT_EQ(db.snapshot(), before);
    } else {
      ASSERT_TRUE(v.ok()) << describe(v.error());
      EXPECT_EQ(*v, r.stored);
      LegalCase c = add_case(run, a, r.in).value();
      EXPECT_EQ((CaseInput{c.title, c.reference, c.description, c.status}), r.stored);
    }
  }
}

TEST_F(CasesTest, DeletionNeedsAnEmptyCaseAndIsFinal) {
  struct Row {
    std::vector<std::pair<std::string, bool>> contents;  // table, deleted
    bool refused;
  };
  // Live notes and documents hold a case back. Deleted ones do not, and neither does an
  // attachment, even a live one.
  const std::vector<Row> rows = {
      {{}, false},
      {{{"note", false}}, true},
      {{{"document", false}}, true},
      {{{"note", true}, {"document", true}}, false},
      {{{"attachment", false}}, false},
      {{{"note", true}, {"document", false}}, true},
  };
  for (const Row& r : rows) {
    LegalCase c = make("Caso");
    for (const auto& [table, deleted] : r.contents) put_in_case(table, c.id, deleted);
    auto before = db.snapshot();
    Status removed = remove_case(run, c.id);
    if (r.refused) {
      EXPECT_EQ(removed.error(), AppError::validation("case is not empty")) << c.number;
      EXPECT_EQ(db.snapshot(), before);
      continue;
    }
    ASSERT_TRUE(removed.ok()) << describe(removed.error());
    // The payload holds just the number, the part of the case that is never given out again.
    EXPECT_EQ(db.events().back(), "case_deleted|" + a + "|" + session + "|" + c.id +
                                      "|{\"number\":" + std::to_string(c.number) + "}|" + kFixedTimeText);
    // Deletion marks the row with a time and keeps it, which is what lets numbering still see it.
    EXPECT_EQ(test::query_rows(db.db(), "SELECT deleted_at FROM legal_case WHERE id = '" + c.id + "'"),
              std::vector<std::string>{kFixedTimeText});
    // Reading, changing or deleting the case again must report not found and write nothing, not
    // even an event.
    auto after = db.snapshot();
    EXPECT_EQ(get_case(run, c.id).error(), AppError::not_found("case"));
    EXPECT_EQ(modify_case(run, c.id, CaseInput{"x", {}, {}, CaseStatus::open}).error(), AppError::not_found("case"));
    EXPECT_EQ(remove_case(run, c.id).error(), AppError::not_found("case"));
    EXPECT_EQ(db.snapshot(), after);
  }
  // The six rows made cases 1 to 6, and the three refused deletions left 2, 3 and 6.
  EXPECT_EQ(numbers(a), (std::vector<int64_t>{2, 3, 6}));
  EXPECT_EQ(remove_case(run, "nope").error(), AppError::not_found("case"));
  EXPECT_TRUE(query_cases(run, "nope")->empty());
}

// Every write needs this run's session on the case's archive, checked before the input and the
// emptiness; the list needs none.
TEST_F(CasesTest, SessionGate) {
  LegalCase c = make("Caso");
  // The note would make deletion fail as not empty, so getting the session error instead shows
  // which check comes first. The blank titles below do the same for input validation.
  put_in_case("note", c.id, false);
  std::string b = archive("Bea");
  StoreContext none = db.ctx();
  StoreContext elsewhere = db.ctx(db.add_session(b, kFixedTimeText, true));
  auto before = db.snapshot();
  // A session on another archive counts no more than having none.
  for (const StoreContext* ctx : {&none, &elsewhere}) {
    EXPECT_EQ(add_case(*ctx, a, CaseInput{"x", {}, {}, CaseStatus::open}).error(), AppError::no_open_session());
    EXPECT_EQ(add_case(*ctx, a, CaseInput{" ", {}, {}, CaseStatus::open}).error(), AppError::no_open_session());
    EXPECT_EQ(modify_case(*ctx, c.id, CaseInput{"", {}, {}, CaseStatus::open}).error(), AppError::no_open_session());
    EXPECT_EQ(remove_case(*ctx, c.id).error(), AppError::no_open_session());
    EXPECT_EQ(query_cases(*ctx, a)->size(), 1u);
  }
  // The case is looked up before the session is checked, so an unknown id is reported as not found
  // even without a session.
  EXPECT_EQ(modify_case(none, "nope", CaseInput{"", {}, {}, CaseStatus::open}).error(), AppError::not_found("case"));
  // A session id but no database. add_case reports this context as locked, whereas db.locked()
  // gets the missing session error from the same call.
  StoreContext locked{nullptr, &db.clock(), session};
  EXPECT_EQ(add_case(locked, a, CaseInput{"x", {}, {}, CaseStatus::open}).error(), AppError::locked());
  EXPECT_EQ(add_case(db.locked(), a, CaseInput{"x", {}, {}, CaseStatus::open}).error(), AppError::no_open_session());
  EXPECT_EQ(modify_case(locked, c.id, CaseInput{"x", {}, {}, CaseStatus::open}).error(), AppError::locked());
  EXPECT_EQ(remove_case(locked, c.id).error(), AppError::locked());
  EXPECT_EQ(query_cases(db.locked(), a).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(CasesTest, FailedEventLogLeavesEveryTableUnchanged) {
  LegalCase c = make("Caso");
  auto before = db.snapshot();
  // Broken only after the case exists, since creating it needs a working log.
  db.break_event_log();
  EXPECT_EQ(add_case(run, a, CaseInput{"x", {}, {}, CaseStatus::open}).error().code(), ErrorCode::database);
  // The first change alters the status and the second just the title, so both kinds of update
  // event are made to fail. The row change has to be undone along with the event that could not be
  // written.
  EXPECT_EQ(modify_case(run, c.id, CaseInput{"x", {}, {}, CaseStatus::closed}).error().code(), ErrorCode::database);
  EXPECT_EQ(modify_case(run, c.id, CaseInput{"x", {}, {}, CaseStatus::open}).error().code(), ErrorCode::database);
  EXPECT_EQ(remove_case(run, c.id).error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

// The history reads back what these writes log.
TEST_F(CasesTest, StatusHistoryOfTheWrites) {
  LegalCase c = make("Caso", CaseStatus::pending);
  advance_days(1);
  ASSERT_TRUE(modify_case(run, c.id, CaseInput{"Caso", {}, {}, CaseStatus::closed}).ok());
  // Changes the title alone. Neither this update nor the deletion adds an entry, and the two
  // earlier entries stay readable after the case is deleted.
  ASSERT_TRUE(modify_case(run, c.id, CaseInput{"Otro", {}, {}, CaseStatus::closed}).ok());
  ASSERT_TRUE(remove_case(run, c.id).ok());
  // Newest first: the closing a day later, then the creation, which has no earlier status.
  EXPECT_EQ(case_status_events(run, a).value(),
            (std::vector<CaseStatusChange>{{c.id, "2026-03-05T05:06:07Z", CaseStatus::pending, CaseStatus::closed},
                                           {c.id, kFixedTimeText, std::nullopt, CaseStatus::pending}}));
}

}  // namespace
}  // namespace quorvel
