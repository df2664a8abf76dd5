// Closed work sessions written straight into a migrated database, with their lines and
// corrections, for the report tests.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/reports/report_query.h"
#include "core/work/work_fixture.h"
#include "support/tz_scope.h"

namespace quorvel::test {

// One stored line: type id (null for none), names, pricing, rate, minutes, amount.
struct LineRow {
  std::optional<std::string> type{};
  std::string name_es;
  std::string name_en;
  std::string pricing = "hourly";
  int64_t rate = 0;
  int64_t minutes = 0;
  int64_t amount = 0;
};

// The session's own columns; NULL where absent.
struct SessionRow {
  std::string archive;
  std::string opened_at;
  std::optional<int64_t> duration{};
  std::vector<LineRow> lines{};
  std::optional<std::string> currency = std::string("USD");
  std::optional<std::string> summary{};
  std::optional<std::string> case_id{};
  std::optional<std::string> type{};  // the session's first work type and its billing
  std::optional<std::string> name_es{};
  std::optional<std::string> name_en{};
  std::optional<std::string> pricing{};
  std::optional<int64_t> rate{};
  std::optional<int64_t> minutes{};
  std::optional<int64_t> amount{};
  bool open = false;
  std::string close_reason = "user";
};

class ReportTest : public WorkTest {
 protected:
  // Writes the session with its lines; gives its id ("s01", "s02", ... in call order).
  std::string session(const SessionRow& s) {
    const std::string id = fmt::format("s{:02}", ++count_);
    auto st = db.db().execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, revision_type_id,\n"
        "revision_type_name_es, revision_type_name_en, pricing, rate_cents, currency, duration_s, billed_minutes,\n"
        "amount_cents, summary, case_id) VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        id, s.archive, s.opened_at, s.open ? std::nullopt : std::optional<std::string>(s.opened_at),
        s.open ? std::nullopt : std::optional<std::string>(s.close_reason), s.type, s.name_es, s.name_en, s.pricing,
        s.rate, s.currency, s.duration, s.minutes, s.amount, s.summary, s.case_id);
    EXPECT_TRUE(st.ok()) << describe(st.error());
    int position = 0;
    for (const LineRow& l : s.lines) {
      ++position;
      auto lst = db.db().execute(
          "INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,\n"
          "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          id + ":" + std::to_string(position), id, position, l.type, l.name_es, l.name_en, l.pricing, l.rate, l.minutes,
          l.amount);
      EXPECT_TRUE(lst.ok()) << describe(lst.error());
    }
    return id;
  }
  // A stored correction of a session.
  void correction(const std::string& id, const std::string& session_id, const std::string& at,
                  const std::string& before = "{}", const std::string& after = "{}",
                  std::optional<std::string> reason = std::nullopt) {
    auto st = db.db().execute(
        "INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, session_id, at, before, after, reason);
    EXPECT_TRUE(st.ok()) << describe(st.error());
  }
  // The report of the filter; a failure fails the test.
  ReportData report(const ReportFilter& f) {
    auto r = query_report(db.ctx(), f);
    EXPECT_TRUE(r.ok()) << describe(r.error());
    return r.ok() ? std::move(r).value() : ReportData{};
  }
  static ReportFilter range(std::string from, std::string to) {
    return ReportFilter{std::move(from), std::move(to), {}, {}, {}};
  }
  static std::vector<std::string> ids(const ReportData& d) {
    std::vector<std::string> out;
    for (const ReportRow& r : d.rows) out.push_back(r.session_id);
    return out;
  }

  int count_ = 0;
};

}  // namespace quorvel::test
