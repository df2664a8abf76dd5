/*
 * Checks time formatting and parsing against fixed UTC instants, a clock moved by hand, and the
 * form and order of generated ids.
 */
#include <set>

#include <gtest/gtest.h>

#include "platform/time.h"
#include "platform/uuid.h"

namespace quorvel {
namespace {

using namespace std::chrono;

TEST(Rfc3339, DropsTheFractionAndParsesBack) {
  auto t = sys_days(2026y / December / 16) + 22h + 38min + 45s + 999ms;
  EXPECT_EQ(format_rfc3339(t), "2026-12-16T22:38:45Z");
  EXPECT_EQ(format_date_utc(t), "2026-12-16");
  EXPECT_EQ(utc_stamp(t), "20261216223845");
  auto back = parse_rfc3339("2026-12-16T22:38:45Z");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sys_days(2026y / December / 16) + 22h + 38min + 45s);
  // 18:38:45.5 at four hours behind UTC is 22:38:45.500, and `t` ends in .999, hence 499 ms less.
  EXPECT_EQ(parse_rfc3339("2026-12-16T18:38:45.5-04:00"), t - 499ms);
}

TEST(Rfc3339, RefusesMalformedTimes) {
  for (const char* bad : {"", "2026-12-16", "2026-12-16T22:38:45", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
                          "2026-12-16T22:38:45Zx", "2026-12-16 22:38:45Z", "2026-12-16T22:38:45.Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

TEST(ManualClock, IsSettable) {
  ManualClock c(sys_days(2026y / January / 1));
  c.advance(15min);
  EXPECT_EQ(format_rfc3339(c.now()), "2026-01-01T00:15:00Z");
}

TEST(UuidV7, FormVersionAndCreationOrder) {
  std::vector<std::string> ids;
  // A tight loop lets many ids share one millisecond, so the timestamp alone cannot keep them in
  // order.
  for (int i = 0; i < 20000; ++i) ids.push_back(*new_uuid_v7());
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(is_uuid_text(ids[i])) << ids[i];
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit,
    // whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(ids[i][14], '7');
    EXPECT_TRUE(std::string("89ab").find(ids[i][19]) != std::string::npos);
    if (i) {
      ASSERT_LT(ids[i - 1], ids[i]) << "ids made one after another must sort in creation order";
    }
  }
}

}  // namespace
}  // namespace quorvel
