// A migrated database with archives, cases and this run's work session, for the session and
// note tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/archives/archives.h"
#include "core/work/sessions.h"
#include "support/core_db.h"

namespace quorvel::test {

class WorkTest : public ::testing::Test {
 protected:
  // A person archive; gives its id.
  std::string archive(const std::string& name) {
    auto made =
        insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, name, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : describe(made.error()));
    return made.ok() ? made->archive.id : "";
  }
  // A case row of the archive (the case operations are another area's).
  std::string add_case(const std::string& archive_id, int number, bool deleted = false) {
    std::string id = "case-" + archive_id.substr(archive_id.size() - 4) + "-" + std::to_string(number);
    auto st = db.db().execute(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, ?4, '2026-03-04', ?5, ?5, ?6)",
        id, archive_id, number, "Case " + std::to_string(number), kFixedTimeText,
        deleted ? std::optional<std::string>(kFixedTimeText) : std::nullopt);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : describe(st.error()));
    return id;
  }
  // A work type row; gives its id.
  std::string add_type(const std::string& id, const std::string& pricing, int64_t rate, bool active = true) {
    auto st = db.db().execute(
        "INSERT INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 100, ?6, ?7, ?7)",
        id, "ES " + id, "EN " + id, pricing, rate, active ? 1 : 0, kFixedTimeText);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : describe(st.error()));
    return id;
  }
  // Opens this run's session on the archive through `run`, which then holds it.
  std::string open(StoreContext& run, const std::string& archive_id) {
    auto s = start_session(run, archive_id);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : describe(s.error()));
    return s.ok() ? s->session.id : "";
  }
  void advance(int64_t seconds) { db.clock().advance(std::chrono::seconds(seconds)); }

  CoreDb db;
  StoreContext run = db.ctx();
};

}  // namespace quorvel::test
