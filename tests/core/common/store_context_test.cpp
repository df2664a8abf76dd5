/*
 * Tests the checks a store operation builds on: the clock as text, a store that is not locked, and
 * an open session on the right archive. It also covers the helpers that give a statement its id
 * and time and that create a directory. The fixture seeds two archives so that a session on one
 * can be tried against the other.
 */
#include "core/common/store_context.h"

#include <gtest/gtest.h>

#include "core/common/store_steps.h"
#include "support/core_db.h"

namespace quorvel {
namespace {

class StoreContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.db()
                    .execute("INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
                             "VALUES ('a1', 'person', 'A', ?1, ?1), ('a2', 'person', 'B', ?1, ?1)",
                             test::kFixedTimeText)
                    .ok());
  }
  test::CoreDb db;
};

TEST_F(StoreContextTest, NowIsWholeSecondsUtc) {
  // 999 ms stays within the same second, so the text must not change: the fraction is dropped, not
  // rounded.
  db.clock().advance(std::chrono::milliseconds(999));
  EXPECT_EQ(now_text(db.ctx()), test::kFixedTimeText);
}

TEST_F(StoreContextTest, LockedWithoutConnection) {
  EXPECT_EQ(require_store(db.locked()).error(), AppError::locked());
  EXPECT_TRUE(require_store(db.ctx()).ok());
}

TEST_F(StoreContextTest, OpenSessionGate) {
  std::string s1 = db.add_session("a1", "2026-03-04T05:00:00Z", true);
  EXPECT_EQ(require_open_session(db.ctx(), "a1").error(), AppError::no_open_session());
  EXPECT_EQ(*require_open_session(db.ctx(s1), "a1"), s1);
  EXPECT_EQ(require_open_session(db.ctx(s1), "a2").error(), AppError::no_open_session());
  // A session id that has no row is reported as not found, unlike a missing session or one on
  // another archive.
  EXPECT_EQ(require_open_session(db.ctx("gone"), "a1").error(), AppError::not_found("session"));
  StoreContext locked = db.locked();
  // A valid session id does not help here, because the lock is reported before the session is
  // considered.
  locked.open_session = s1;
  EXPECT_EQ(require_open_session(locked, "a1").error(), AppError::locked());
}

TEST_F(StoreContextTest, ExecuteIdAtBindsTwoParameters) {
  auto st = db.db().prepare("UPDATE archive SET deleted_at = ?2 WHERE id = ?1");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(execute_id_at(*st, "a1", "2026-03-05T00:00:00Z").ok());
  ASSERT_TRUE(st->run().ok());
  EXPECT_EQ(test::query_rows(db.db(), "SELECT id, deleted_at FROM archive ORDER BY id"),
            (std::vector<std::string>{"a1|2026-03-05T00:00:00Z", "a2|NULL"}));
  // Two values cannot fill three parameters, so the mismatch comes back as a database error.
  auto three = db.db().prepare("UPDATE archive SET deleted_at = ?2 WHERE id = ?1 AND kind = ?3");
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(execute_id_at(*three, "a2", "x").error().code(), ErrorCode::database);
}

TEST(EnsureDir, CreatesParentsAndAcceptsExisting) {
  test::TempDir dir;
  auto made = ensure_dir(dir.path() / "a" / "b", "Caso 1");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, dir.path() / "a" / "b" / "Caso 1");
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  EXPECT_TRUE(ensure_dir(dir.path() / "a" / "b", "Caso 1").ok());
  // The temporary stream closes at the end of the statement, leaving a regular file where a parent
  // directory is needed.
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_EQ(ensure_dir(dir.path() / "file", "sub").error().code(), ErrorCode::io);
}

}  // namespace
}  // namespace quorvel
