/*
 * Checks how cases are read back: scope and status texts are parsed, a scope becomes an SQL
 * condition, one case is loaded with its counts, a case is matched to its archive, and status
 * history is rebuilt from the event log. The fixture writes cases, notes and events as raw SQL
 * rows, which lets tests set up deleted rows and malformed payloads directly. Archives are
 * inserted first, since the other rows carry their ids.
 */
#include "core/cases/case_records.h"

#include <gtest/gtest.h>

#include "core/archives/archives.h"
#include "support/core_db.h"

namespace quorvel {
namespace {

using test::kFixedTimeText;

class CaseRecordsTest : public ::testing::Test {
 protected:
  // A failed insert is recorded and gives an empty id, so the test goes on without reading a
  // missing value.
  std::string archive(const std::string& name) {
    auto made =
        insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, name, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok());
    return made.ok() ? made->archive.id : "";
  }
  // A failed ASSERT here leaves just this helper, not the calling test, which carries on without
  // the row.
  void add_case(const std::string& id, const std::string& archive_id, int number, const std::string& status = "open",
                bool deleted = false) {
    auto st = db.db().execute(
        "INSERT INTO legal_case (id, archive_id, number, title, reference, status, opened_on, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, 'Título', 'R-1', ?4, '2026-03-04', ?5, ?5, ?6)",
        id, archive_id, number, status, kFixedTimeText,
        deleted ? std::optional<std::string>(kFixedTimeText) : std::nullopt);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  void add_note(const std::string& archive_id, const std::string& case_id, bool deleted) {
    // Static, so note ids stay distinct across archives and calls within a database.
    static int n = 0;
    ASSERT_TRUE(db.db()
                    .execute("INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at, case_id) "
                             "VALUES (?1, ?2, 'b', ?3, ?3, ?4, ?5)",
                             "note-" + std::to_string(++n), archive_id, kFixedTimeText,
                             deleted ? std::optional<std::string>(kFixedTimeText) : std::nullopt, case_id)
                    .ok());
  }
  // Each row takes the highest seq plus one, or 1 in an empty log, so seq follows the order of the
  // calls even when two events share the same `at`.
  void event(const std::string& archive_id, const std::string& kind, const std::optional<std::string>& ref,
             const std::string& payload, const std::string& at = kFixedTimeText) {
    // A raw row (the payload text may be anything; the chain is not read here).
    auto st = db.db().execute(
        "INSERT INTO event_log (seq, at, kind, archive_id, ref_id, payload, prev_hash, hash) "
        "VALUES ((SELECT coalesce(max(seq), 0) + 1 FROM event_log), ?1, ?2, ?3, ?4, ?5, '', '')",
        at, kind, archive_id, ref, payload);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  test::CoreDb db;
};

TEST_F(CaseRecordsTest, ScopeAndStatusTexts) {
  // Matching is exact: the empty text and "all" select everything, "general" the general scope,
  // and any other text is kept unchanged as a case id. "ALL" and "general " therefore name cases;
  // nothing is trimmed or lowercased.
  const std::vector<std::pair<std::string, CaseScope>> scopes = {
      {"", CaseScope{}},
      {"all", CaseScope{}},
      {"general", CaseScope{CaseScope::Kind::general, ""}},
      {"ALL", CaseScope{CaseScope::Kind::one_case, "ALL"}},
      {"General", CaseScope{CaseScope::Kind::one_case, "General"}},
      {" all", CaseScope{CaseScope::Kind::one_case, " all"}},
      {"general ", CaseScope{CaseScope::Kind::one_case, "general "}},
      {"c-1", CaseScope{CaseScope::Kind::one_case, "c-1"}},
  };
  for (const auto& [text, scope] : scopes) EXPECT_EQ(parse_case_scope(text), scope) << "'" << text << "'";
  // "1" is true for every row, so a query can always append the condition. The letter passed in is
  // the table alias used in the SQL.
  EXPECT_EQ(case_scope_sql(CaseScope{}, 'n').condition, "1");
  // Rows whose case is deleted or absent count as general too, so they stay reachable once their
  // case is gone.
  EXPECT_EQ(case_scope_sql(parse_case_scope("general"), 'd').condition,
            "(d.case_id IS NULL OR NOT EXISTS (SELECT 1 FROM legal_case scope_case WHERE scope_case.id = d.case_id "
            "AND scope_case.deleted_at IS NULL))");
  // The condition refers to ?2, so the query that embeds it must bind `case_id` as its second
  // parameter.
  auto one = case_scope_sql(parse_case_scope("c-1"), 'a');
  EXPECT_EQ(one.condition, "a.case_id = ?2");
  EXPECT_EQ(one.case_id, "c-1");
  // Status texts match exactly as well, but an unknown one falls back to open: "Closed" with a
  // capital reads as open, not closed.
  const std::vector<std::pair<std::string, CaseStatus>> statuses = {
      {"open", CaseStatus::open},     {"pending", CaseStatus::pending}, {"on_hold", CaseStatus::on_hold},
      {"closed", CaseStatus::closed}, {"Closed", CaseStatus::open},     {"ON_HOLD", CaseStatus::open},
      {" closed", CaseStatus::open},  {"", CaseStatus::open},
  };
  for (const auto& [text, status] : statuses) EXPECT_EQ(parse_case_status(text), status) << text;
}

TEST_F(CaseRecordsTest, GetCaseAndTheCaseCheck) {
  std::string a = archive("Ana"), b = archive("Bea");
  add_case("c1", a, 1, "on_hold");
  add_case("c2", a, 2);
  add_case("gone", a, 3, "open", true);
  add_case("cb", b, 1);
  // Two live notes and one deleted in c1, and one live note in c2: the count expected for c1 is 2.
  add_note(a, "c1", false);
  add_note(a, "c1", false);
  add_note(a, "c1", true);
  add_note(a, "c2", false);
  auto c = get_case(db.ctx(), "c1");
  ASSERT_TRUE(c.ok()) << describe(c.error());
  EXPECT_EQ(*c, (LegalCase{"c1", a, 1, "Título", "R-1", std::nullopt, CaseStatus::on_hold, "2026-03-04", std::nullopt,
                           kFixedTimeText, kFixedTimeText, 2, 0}));
  // Absent optionals are written as null rather than left out, and the accented title stays
  // unescaped.
  EXPECT_EQ(
      compact_json(record_json(*c, kLegalCaseFields)),
      "{\"id\":\"c1\",\"archive_id\":\"" + a +
          "\",\"number\":1,\"title\":\"Título\",\"reference\":\"R-1\","
          "\"description\":null,\"status\":\"on_hold\",\"opened_on\":\"2026-03-04\",\"closed_on\":null,"
          "\"created_at\":\"2026-03-04T05:06:07Z\",\"updated_at\":\"2026-03-04T05:06:07Z\",\"note_count\":2,\"document_count\":0}");
  // A deleted case gives the same error as an id that never existed.
  EXPECT_EQ(get_case(db.ctx(), "gone").error(), AppError::not_found("case"));
  EXPECT_EQ(get_case(db.ctx(), "nope").error(), AppError::not_found("case"));
  EXPECT_EQ(get_case(db.locked(), "c1").error(), AppError::locked());
  // With no case given there is nothing to look up, so the check passes even on a locked store.
  EXPECT_TRUE(require_case_in_archive(db.locked(), a, std::nullopt).ok());
  EXPECT_TRUE(require_case_in_archive(db.ctx(), a, std::string("c2")).ok());
  // A live case of another archive is a validation error, while a deleted one of the right archive
  // is not found.
  EXPECT_EQ(require_case_in_archive(db.ctx(), a, std::string("cb")).error(),
            AppError::validation("case belongs to another archive"));
  EXPECT_EQ(require_case_in_archive(db.ctx(), a, std::string("gone")).error(), AppError::not_found("case"));
  EXPECT_EQ(require_case_in_archive(db.locked(), a, std::string("c2")).error(), AppError::locked());
}

TEST_F(CaseRecordsTest, StatusHistoryFromTheEventLog) {
  std::string a = archive("Ana"), b = archive("Bea");
  // No legal_case rows exist for these ids, so the history has to come from the log alone.
  event(a, "case_created", std::string("c1"), "{\"number\":1,\"status\":\"open\"}", "2026-03-01T00:00:00Z");
  event(a, "case_status_changed", std::string("c1"), "{\"from\":\"open\",\"to\":\"closed\"}", "2026-03-02T00:00:00Z");
  // A `from` that is not text becomes absent, and an unknown `to` text falls back to open, so this
  // row still yields an entry.
  event(a, "case_status_changed", std::string("c1"), "{\"from\":3,\"to\":\"weird\"}", "2026-03-02T00:00:00Z");
  // None of the c2 rows yields an entry: the creation has no status, the changes have a missing
  // `to`, a numeric `to` or a payload that is not JSON, and case_updated is not a status event.
  // The change without a ref is skipped as well.
  event(a, "case_created", std::string("c2"), "{\"number\":2}");
  event(a, "case_status_changed", std::string("c2"), "{\"from\":\"open\"}");
  event(a, "case_status_changed", std::string("c2"), "{\"from\":\"open\",\"to\":5}");
  event(a, "case_status_changed", std::string("c2"), "not json");
  event(a, "case_status_changed", std::nullopt, "{\"from\":\"open\",\"to\":\"closed\"}");
  event(a, "case_updated", std::string("c2"), "{\"to\":\"closed\"}");
  event(b, "case_created", std::string("cb"), "{\"status\":\"pending\"}");
  auto h = case_status_events(db.ctx(), a);
  ASSERT_TRUE(h.ok()) << describe(h.error());
  // Ten events give three entries, newest first. The two changes of 2 March share a time, so the
  // one logged later comes first.
  EXPECT_EQ(*h, (std::vector<CaseStatusChange>{
                    {"c1", "2026-03-02T00:00:00Z", std::nullopt, CaseStatus::open},
                    {"c1", "2026-03-02T00:00:00Z", CaseStatus::open, CaseStatus::closed},
                    {"c1", "2026-03-01T00:00:00Z", std::nullopt, CaseStatus::open},
                }));
  EXPECT_EQ(compact_json(record_json((*h)[1], kCaseStatusChangeFields)),
            "{\"case_id\":\"c1\",\"at\":\"2026-03-02T00:00:00Z\",\"from\":\"open\",\"to\":\"closed\"}");
  // An unknown archive gives an empty history, not an error.
  EXPECT_TRUE(case_status_events(db.ctx(), "nope")->empty());
  EXPECT_EQ(case_status_events(db.locked(), a).error(), AppError::locked());
}

}  // namespace
}  // namespace quorvel
