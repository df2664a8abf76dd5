/*
 * Checks how archives are searched, ordered and summed up for the list, by calling find_archives
 * on a test database. The rows are written with plain SQL so that dates, nulls and deletion marks
 * are exactly known. Tests reduce the result to a list of ids in the order returned, so each
 * comparison covers both the match and the sorting. Cases, notes and sessions are added where a
 * test needs them.
 */
#include "core/archives/archive_list.h"

#include <gtest/gtest.h>

#include "support/core_db.h"

namespace quorvel {
namespace {

class ArchiveListTest : public ::testing::Test {
 protected:
  // Rows written directly so that each archive's updated_at is chosen by the test.
  void archive(const std::string& id, const std::string& kind, const std::string& name, const std::string& updated,
               std::optional<std::string> reference = std::nullopt) {
    // A failed ASSERT leaves only this helper, not the test that called it. The date is bound to
    // both created_at and updated_at.
    ASSERT_TRUE(db.db()
                    .execute("INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                             id, kind, name, reference, updated)
                    .ok());
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db.db().exec(sql).ok()) << sql; }
  std::vector<std::string> ids(std::optional<std::string> query, std::optional<ArchiveKind> kind = std::nullopt) {
    std::vector<std::string> out;
    // An absent query and an absent kind each mean no restriction, and the two can be combined.
    auto rows = find_archives(db.ctx(), query, kind);
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) {
      for (const ArchiveSummary& s : *rows) out.push_back(s.id);
    }
    return out;
  }
  void SetUp() override {
    // The dates rise from p1 to e2, so the unfiltered order is the reverse of this list. The names
    // hold the awkward characters on purpose: a percent sign in the reference of p1, a backslash
    // and an underscore in the name of e2.
    archive("p1", "person", "JOSE Ruiz", "2026-01-01T00:00:00Z", std::string("EXP-50%"));
    archive("p2", "person", "Jos\u00E9 Mar", "2026-01-02T00:00:00Z");
    archive("p3", "person", "Cuenta 500", "2026-01-03T00:00:00Z");
    archive("e1", "entity", "Acme", "2026-01-04T00:00:00Z");
    archive("e2", "entity", "c:\\dir_x", "2026-01-05T00:00:00Z");
    // p2 and p3 have details rows made of nulls, which must not keep them from matching by name.
    exec(
        "INSERT INTO person_details (archive_id, first_name, email, address) VALUES "
        "('p1', 'Pepe', 'pepe@x.com', 'Calle Sol'), ('p2', NULL, NULL, NULL), ('p3', NULL, NULL, NULL)");
    exec(
        "INSERT INTO entity_details (archive_id, legal_name, tax_id, notes) VALUES "
        "('e1', 'Acme Holdings', 'J-123', 'secret note'), ('e2', NULL, NULL, NULL)");
  }
  void add_case(const std::string& id, const std::string& archive_id, const std::string& title,
                const std::string& status, bool deleted) {
    // The number is one more than the count of all cases, so it differs from case to case even
    // across archives. The 't' values only fill the time columns; for deleted_at it is enough that
    // the value is not null.
    ASSERT_TRUE(db.db()
                    .execute("INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, "
                             "updated_at, deleted_at) VALUES (?1, ?2, (SELECT count(*) + 1 FROM legal_case), ?3, ?4, "
                             "'2026-01-01', 't', 't', ?5)",
                             id, archive_id, title, status,
                             deleted ? std::optional<std::string>("t") : std::optional<std::string>())
                    .ok());
  }
  test::CoreDb db;
};

TEST_F(ArchiveListTest, SearchCases) {
  // The expected ids are in list order, latest updated_at first. "50" finds p3 through "Cuenta
  // 500" and p1 through its reference, but "50%" finds p1 alone; as a LIKE wildcard the percent
  // sign would bring p3 back, and "_" would match every archive with text.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, {"e2", "e1", "p3", "p2", "p1"}},
      {"   ", {"e2", "e1", "p3", "p2", "p1"}},
      {"jose", {"p2", "p1"}},  // case and accents folded
      {"  ruiz ", {"p1"}},     // surrounding spaces ignored
      {"jose ruiz", {"p1"}},   // inner spaces kept
      {"joseruiz", {}},
      {"50%", {"p1"}},  // % matches itself only
      {"50", {"p3", "p1"}},
      {"_", {"e2"}},
      {"\\", {"e2"}},
      {"pepe@", {"p1"}},
      {"calle", {}},  // address is not searched
      {"holdings", {"e1"}},
      {"j-123", {"e1"}},
      {"secret", {}},  // entity notes are not searched
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(ids(query), expected) << query.value_or("<none>");
  EXPECT_EQ(ids(std::nullopt, ArchiveKind::entity), (std::vector<std::string>{"e2", "e1"}));
  // Both archives containing "50" are persons, so the kind filter leaves nothing.
  EXPECT_EQ(ids(std::string("50"), ArchiveKind::entity), std::vector<std::string>{});
  EXPECT_EQ(ids(std::string("ac"), ArchiveKind::entity), std::vector<std::string>{"e1"});
  EXPECT_EQ(find_archives(db.locked(), std::nullopt, std::nullopt).error(), AppError::locked());
}

// Spanish names are found whatever the accents and case of either side, in every searched field.
TEST_F(ArchiveListTest, AccentsAndCaseFoldOnBothSides) {
  archive("r1", "person", "Ram\u00F3n \u00C1lvarez", "2026-01-06T00:00:00Z");
  // The last name is stored only in the details, so the queries for it cannot be met by the
  // display name.
  exec("INSERT INTO person_details (archive_id, first_name, last_name) VALUES ('r1', 'Ram\u00F3n', 'Mu\u00F1oz')");
  // The case belongs to e1, so a match in its title must answer the archive's id, not the case's.
  add_case("c1", "e1", "Desahucio de Bego\u00F1a", "open", false);
  // Accents are varied in the query while the stored text stays the same, so folding has to apply
  // to both. The last query joins words from the display name and the last name, and no single
  // field holds them all.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"ramon", {"r1"}},
      {"RAM\u00D3N", {"r1"}},
      {"alvarez", {"r1"}},
      {"\u00C1LVAREZ", {"r1"}},
      {"ram\u00F3n \u00E1lvarez", {"r1"}},
      {"MUNOZ", {"r1"}},
      {"mu\u00D1oz", {"r1"}},
      {"JOS\u00C9", {"p2", "p1"}},
      {"begona", {"e1"}},
      {"DESAHUCIO DE BEGO\u00D1A", {"e1"}},
      {"ramon alvarez munoz", {}},  // one field, not several
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(ids(query), expected) << query;
}

TEST_F(ArchiveListTest, CaseTitlesMatchWhileTheCaseIsLive) {
  add_case("c1", "p3", "Divorcio", "open", false);
  // This case differs from the first in being deleted, and its title must then no longer lead to
  // p2.
  add_case("c2", "p2", "Herencia", "open", true);
  EXPECT_EQ(ids(std::string("divorcio")), std::vector<std::string>{"p3"});
  EXPECT_EQ(ids(std::string("herencia")), std::vector<std::string>{});
}

TEST_F(ArchiveListTest, FiguresAndOrder) {
  // Of the three cases only c1 counts as active: c2 is closed and c3 is deleted.
  add_case("c1", "p1", "A", "open", false);
  add_case("c2", "p1", "B", "closed", false);
  add_case("c3", "p1", "C", "pending", true);
  exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at) VALUES "
      "('n1', 'p1', 'x', 't', 't', NULL), ('n2', 'p1', 'y', 't', 't', 't')");
  // The last argument is the billed amount. The two closed sessions of p1 add up to 1500 + 2500 =
  // 4000 cents, while the session of p2 is left open.
  db.add_session("p1", "2026-02-01T00:00:00Z", false, 1500);
  db.add_session("p1", "2026-02-03T00:00:00Z", false, 2500);
  db.add_session("p2", "2026-01-10T00:00:00Z", true);
  exec("UPDATE archive SET photo = x'FFD8FF' WHERE id = 'p1'");
  auto rows = find_archives(db.ctx(), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> order;
  for (const auto& r : *rows) order.push_back(r.id);
  // Opening counts for the order as well as updating: p2 was updated on 2 January, before e2, but
  // its session of 10 January puts it ahead. The archives never opened follow by updated_at.
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "e2", "e1", "p3"}));
  // After the last opening come the figures in field order: 1 live note, 2 sessions, 4000 cents
  // billed, 1 active case, and a photo. The deleted note is not counted.
  EXPECT_EQ((*rows)[0],
            (ArchiveSummary{"p1", ArchiveKind::person, "JOSE Ruiz", std::string("EXP-50%"), "2026-01-01T00:00:00Z",
                            std::string("2026-02-03T00:00:00Z"), 1, 2, 4000, 1, true}));
  EXPECT_EQ((*rows)[1].billed_cents, 0);  // only an open session
  EXPECT_EQ((*rows)[1].last_opened_at, std::string("2026-01-10T00:00:00Z"));
  // An archive with no activity still gives every member, with zeros for the counts and null for
  // the opening time.
  EXPECT_EQ(compact_json(record_json((*rows)[4], kArchiveSummaryFields)),
            "{\"id\":\"p3\",\"kind\":\"person\",\"display_name\":\"Cuenta 500\",\"reference\":null,"
            "\"updated_at\":\"2026-01-03T00:00:00Z\",\"last_opened_at\":null,\"note_count\":0,\"session_count\":0,"
            "\"billed_cents\":0,\"active_cases\":0,\"has_photo\":false}");
}

}  // namespace
}  // namespace quorvel
