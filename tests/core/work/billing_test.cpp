/*
 * Exercises reading and saving of the billing currency and time increment, with a database of its
 * own for each test. Reading is lenient: absent rows or unusable increment text give USD and 6
 * minutes. Saving is strict: it checks the values, then writes both setting rows and one event as
 * a unit. Snapshots taken around failing saves show that nothing was written.
 */
#include "core/work/billing.h"

#include <gtest/gtest.h>

#include "support/core_db.h"

namespace quorvel {
namespace {

class BillingTest : public ::testing::Test {
 protected:
  test::CoreDb db;
};

TEST_F(BillingTest, FreshDatabaseReadsUsdAndSix) {
  EXPECT_EQ(*read_billing_settings(db.ctx()), (BillingSettings{"USD", 6}));
  EXPECT_EQ(read_billing_settings(db.locked()).error(), AppError::locked());
}

TEST_F(BillingTest, MissingRowsReadAsDefaultsWithoutWriting) {
  ASSERT_TRUE(db.db().exec("DELETE FROM app_setting").ok());
  EXPECT_EQ(*read_billing_settings(db.ctx()), (BillingSettings{"USD", 6}));
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM app_setting"), 0);
}

// The whole text must be one signed 64-bit number, so "15 " and 9223372036854775808, one above the
// maximum, both give 6. Reading applies no 1-60 range, so 0 and -5 come through and code that uses
// the increment must cope with them.
TEST_F(BillingTest, StoredIncrementTexts) {
  const std::pair<std::string, int64_t> cases[] = {
      {"15 ", 6},
      {"1.5", 6},
      {"abc", 6},
      {"+", 6},
      {"-", 6},
      {"", 6},
      {" 15", 6},
      {"9223372036854775808", 6},
      {"+15", 15},
      {"-5", -5},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(put_setting(db.db(), kIncrementKey, text, "2026-01-01T00:00:00Z").ok());
    EXPECT_EQ(read_billing_settings(db.ctx())->increment_minutes, expected) << "'" << text << "'";
  }
  ASSERT_TRUE(put_setting(db.db(), kCurrencyKey, " eur", "2026-01-01T00:00:00Z").ok());
  EXPECT_EQ(read_billing_settings(db.ctx())->currency, " eur");  // read unchanged
}

TEST_F(BillingTest, SaveValidatesCurrencyThenIncrement) {
  // {"EU", 0} breaks both rules and reports the currency, which fixes the order of the checks. The
  // euro sign takes three bytes in UTF-8, so counting bytes alone would let it pass as three
  // letters.
  const std::pair<BillingSettings, std::string> cases[] = {
      {{"EU", 6}, "currency must be a 3-letter ISO code"},  {{"EURO", 6}, "currency must be a 3-letter ISO code"},
      {{"EU1", 6}, "currency must be a 3-letter ISO code"}, {{"\u20AC", 6}, "currency must be a 3-letter ISO code"},
      {{"EU", 0}, "currency must be a 3-letter ISO code"},  {{"EUR", 0}, "increment must be 1-60 minutes"},
      {{"EUR", 61}, "increment must be 1-60 minutes"},      {{"EUR", -6}, "increment must be 1-60 minutes"},
  };
  auto before = db.snapshot();
  for (const auto& [settings, detail] : cases) {
    EXPECT_EQ(store_billing_settings(db.ctx(), settings).error(), AppError::validation(detail)) << settings.currency;
    // Values are checked before the database is needed, so a locked context gives the same
    // validation error and reports locked only for valid settings.
    EXPECT_EQ(store_billing_settings(db.locked(), settings).error(), AppError::validation(detail));
  }
  EXPECT_EQ(db.snapshot(), before);
  EXPECT_EQ(store_billing_settings(db.locked(), {"EUR", 6}).error(), AppError::locked());
}

TEST_F(BillingTest, SaveStoresUpperCaseWithOneEvent) {
  auto saved = store_billing_settings(db.ctx(), {" eur ", 15});
  ASSERT_TRUE(saved.ok()) << describe(saved.error());
  EXPECT_EQ(*saved, (BillingSettings{"EUR", 15}));
  EXPECT_EQ(compact_json(record_json(*saved, kBillingSettingsFields)),
            "{\"currency\":\"EUR\",\"increment_minutes\":15}");
  EXPECT_EQ(test::query_rows(db.db(), "SELECT key, value, updated_at FROM app_setting ORDER BY key"),
            (std::vector<std::string>{"billing_increment_minutes|15|2026-03-04T05:06:07Z",
                                      "currency|EUR|2026-03-04T05:06:07Z"}));
  EXPECT_EQ(db.events(), (std::vector<std::string>{
                             "billing_settings_saved|NULL|NULL|NULL|{\"currency\":\"EUR\",\"increment_minutes\":15}|"
                             "2026-03-04T05:06:07Z"}));
  // Upper-casing turns the sharp s into SS, so two characters become SSA. Counting characters
  // before that step would refuse them.
  for (int64_t inc : {1, 60}) EXPECT_EQ(store_billing_settings(db.ctx(), {"\u00DFa", inc})->increment_minutes, inc);
  EXPECT_EQ(read_billing_settings(db.ctx())->currency, "SSA");
  EXPECT_EQ(db.events().size(), 3u);  // the same values saved again still log
}

TEST_F(BillingTest, FailingEventLogLeavesEverythingUnchanged) {
  auto before = db.snapshot();
  // The event shares the fate of the setting rows: if it can't be logged, the new currency and
  // increment must be rolled back.
  db.break_event_log();
  auto r = store_billing_settings(db.ctx(), {"EUR", 10});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

}  // namespace
}  // namespace quorvel
