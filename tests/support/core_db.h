// A migrated database with a fixed clock for the data-core tests, and the probes the write tests
// share: event-log rows, whole-database snapshots, a failing event log and work-session rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/store_context.h"
#include "platform/time.h"
#include "store/event_log.h"
#include "store/schema_support.h"
#include "store/store_fixture.h"

namespace quorvel::test {

// 2026-03-04T05:06:07Z
inline TimePoint fixed_time() { return *parse_rfc3339("2026-03-04T05:06:07Z"); }
inline constexpr const char* kFixedTimeText = "2026-03-04T05:06:07Z";

class CoreDb : private MigratedDb {
 public:
  CoreDb() : clock_(std::make_unique<ManualClock>(fixed_time())) {}

  const Database& db() const { return db_; }
  ManualClock& clock() { return *clock_; }
  const TempDir& dir() const { return dir_; }

  // The context of this run, with or without its open work session.
  StoreContext ctx(std::optional<std::string> open_session = std::nullopt) const {
    return StoreContext{&db_, clock_.get(), std::move(open_session)};
  }
  StoreContext locked() const { return StoreContext{nullptr, clock_.get(), std::nullopt}; }

  // Every row of the event log as "kind|archive_id|session_id|ref_id|payload|at".
  std::vector<std::string> events() const {
    return query_rows(db_, "SELECT kind, archive_id, session_id, ref_id, payload, at FROM event_log ORDER BY seq");
  }

  // Every row of every table, for "nothing changed" comparisons.
  std::map<std::string, std::vector<std::string>> snapshot() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& table :
         query_rows(db_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
      out[table] = query_rows(db_, "SELECT * FROM \"" + table + "\" ORDER BY 1");
    }
    return out;
  }

  // From now on every event-log insert fails.
  void break_event_log() const {
    auto st = db_.exec(
        "CREATE TEMP TRIGGER qv_test_refuse_event BEFORE INSERT ON main.event_log "
        "BEGIN SELECT RAISE(ABORT, 'event log refused'); END");
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }

  // A work-session row of the archive, open or closed; gives its id.
  std::string add_session(const std::string& archive_id, const std::string& opened_at, bool open,
                          std::optional<int64_t> amount_cents = std::nullopt) const {
    std::string id = "session-" + std::to_string(++sessions_);
    auto st = db_.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, amount_cents) "
        "VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
        id, archive_id, opened_at, open ? std::optional<std::string>() : std::optional<std::string>(opened_at),
        amount_cents);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : describe(st.error()));
    return id;
  }

 private:
  std::unique_ptr<ManualClock> clock_;
  mutable int sessions_ = 0;
};

}  // namespace quorvel::test
