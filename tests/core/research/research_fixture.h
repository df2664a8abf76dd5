// A migrated database with two archives, their cases, this run's session on the first, and the
// saving and reading helpers of the saved-research tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/archives/archives.h"
#include "core/research/research_items.h"
#include "support/core_db.h"

namespace quorvel::test {

class ResearchTest : public ::testing::Test {
 protected:
  ResearchTest() {
    a = archive("Ana");
    b = archive("Bea");
    case_a = add_case(a, "case-a");
    case_a2 = add_case(a, "case-a2");
    case_b = add_case(b, "case-b");
    session = db.add_session(a, kFixedTimeText, true);
    run = db.ctx(session);
  }

  std::string archive(const std::string& name) {
    auto made =
        insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, name, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : describe(made.error()));
    return made.ok() ? made->archive.id : "";
  }
  std::string add_case(const std::string& archive_id, const std::string& id) {
    exec("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES ('" + id +
         "', '" + archive_id + "', " + std::to_string(++cases_) + ", 'Case', '2026-03-04', '" + kFixedTimeText +
         "', '" + kFixedTimeText + "')");
    return id;
  }
  void exec(const std::string& sql) {
    auto st = db.db().exec(sql);
    ASSERT_TRUE(st.ok()) << describe(st.error()) << " in " << sql;
  }

  static NewResearchItem opinion(const std::string& source_id, const std::string& title = "Roe v. Wade") {
    NewResearchItem n;
    n.kind = ResearchKind::opinion;
    n.source_id = source_id;
    n.title = title;
    n.content = Json::object();
    n.content["opinions"] = Json::array();
    return n;
  }
  // Saves into the first archive; a failure fails the test.
  ResearchItem save(const NewResearchItem& n, const std::optional<std::string>& case_id = std::nullopt) {
    auto r = save_research_item(run, a, case_id, n);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
    return r.ok() ? std::move(r).value() : ResearchItem{};
  }
  size_t event_count() const { return db.events().size(); }

  int cases_ = 0;
  CoreDb db;
  std::string a, b, case_a, case_a2, case_b, session;
  StoreContext run;
};

// `s` written `n` times.
inline std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The error text of a failed result, or "ok".
template <typename T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? std::string("ok") : describe(r.error());
}

}  // namespace quorvel::test
