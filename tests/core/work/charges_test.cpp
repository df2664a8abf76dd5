/*
 * Checks how session seconds become billed minutes and cents, for a single type of work and for a
 * close split over several. Expected values come from tables written here and from a JSON file of
 * shared cases, whose lines are turned into types before they reach the same functions. Time is
 * rounded once for the whole close and then divided, after which each line is priced from its own
 * minutes. Typed minutes replace a line's computed share.
 */
#include "core/work/charges.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/files.h"
#include "platform/json.h"

namespace quorvel {
namespace {

// The cases the page's rule tests check too.
Json billing_cases() {
  // A function that returns a value can't use ASSERT, so an unreadable file is recorded as a
  // failure and yields a null Json. The tests then stop at their check for the key they need.
  auto text = read_file_text(QV_BILLING_CASES, kSmallFileLimit);
  EXPECT_TRUE(text.ok()) << QV_BILLING_CASES;
  return text.ok() ? parse_json_or_null(*text) : Json();
}

// The index k keeps the ids within one close distinct. Unknown pricing text is recorded as a
// failure and replaced by hourly, so the optional is never read while empty.
RevisionType type_of_line(const Json& line, size_t k) {
  const auto pricing = parse_pricing(line.at("pricing").get<std::string>());
  EXPECT_TRUE(pricing.has_value()) << line.dump();
  return RevisionType{"t" + std::to_string(k),
                      "t es",
                      "t en",
                      pricing.value_or(Pricing::hourly),
                      line.at("rate_cents").get<int64_t>(),
                      1,
                      true};
}

RevisionType type(std::string id, Pricing p, int64_t rate) {
  return RevisionType{id, id + " es", id + " en", p, rate, 1, true};
}

struct ChargeCase {
  Pricing pricing;
  int64_t rate, seconds, increment;
  Charge expected;
};

// Hourly time rounds up to whole increments, with at least one: 361 s at 6 minutes is two
// increments, so 12 minutes, and 10000 * 12 / 60 = 2000 cents. Flat work ignores the increment and
// rounds up to whole minutes, so 61 s is 2 minutes, while the amount stays the full rate.
TEST(ComputeCharge, WorkedExamples) {
  const ChargeCase cases[] = {
      {Pricing::hourly, 12000, 0, 6, {6, 1200}},
      {Pricing::hourly, 10000, 1, 6, {6, 1000}},
      {Pricing::hourly, 10000, 360, 6, {6, 1000}},
      {Pricing::hourly, 10000, 361, 6, {12, 2000}},
      {Pricing::hourly, 10005, 360, 6, {6, 1001}},  // 1000.5 rounds up
      {Pricing::hourly, 15000, 3600, 15, {60, 15000}},
      {Pricing::hourly, 15000, 3601, 15, {75, 18750}},
      {Pricing::hourly, 6000, 61, 0, {2, 200}},  // damaged increment counts as 1
      {Pricing::hourly, 6000, 61, -3, {2, 200}},
      {Pricing::flat, 5000, 0, 6, {0, 5000}},
      {Pricing::flat, 5000, 61, 6, {2, 5000}},
      {Pricing::hourly, 12500, -40, 6, {6, 1250}},  // negative duration counts as 0
      {Pricing::flat, 12500, -40, 6, {0, 12500}},
      {Pricing::flat, 5000, 1900, 6, {32, 5000}},
      {Pricing::hourly, 6000, 3600, 90, {90, 9000}},  // an increment above 60 is used as read
  };
  for (const ChargeCase& c : cases) {
    EXPECT_EQ(compute_charge(c.pricing, c.rate, c.seconds, c.increment), c.expected)
        << pricing_text(c.pricing) << " rate " << c.rate << " s " << c.seconds << " i " << c.increment;
  }
}

struct SplitCase {
  std::vector<RevisionType> types;
  // Runs parallel to types; an empty entry asks for the computed share.
  std::vector<std::optional<int64_t>> typed;
  int64_t seconds, increment;
  std::vector<std::pair<int64_t, int64_t>> expected;  // minutes, cents per line
};

// In the second case 2401 s rounds up to seven increments of 6 minutes. Three lines get two each
// and the first takes the one left over, so the shares are 18, 12 and 12. The typed 0 replaces the
// middle share, and its 12 minutes are not handed to the other lines, so 30 minutes are billed
// instead of 42.
TEST(SplitBilledMinutes, WorkedExamples) {
  const RevisionType h12 = type("h12", Pricing::hourly, 12000), h9 = type("h9", Pricing::hourly, 9000),
                     f5 = type("f5", Pricing::flat, 5000), h6 = type("h6", Pricing::hourly, 6000);
  // Closes without typed minutes are in the shared table (SharedCases below).
  const SplitCase cases[] = {
      {{h12, h9}, {{45}, {}}, 1900, 6, {{45, 9000}, {18, 2700}}},
      {{h12, f5, h6}, {{}, {0}, {}}, 2401, 6, {{18, 3600}, {0, 5000}, {12, 1200}}},  // typed: only its own share
      {{h12}, {{100000}}, 10, 6, {{100000, 20000000}}},
  };
  for (const SplitCase& c : cases) {
    std::vector<CloseLine> lines;
    for (size_t k = 0; k < c.types.size(); ++k) lines.push_back(CloseLine{c.types[k].id, c.typed[k]});
    auto r = split_billed_minutes(c.types, lines, c.seconds, c.increment);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    // The loop below indexes both lists by the same k, so a wrong size has to end the test here.
    ASSERT_EQ(r->size(), c.expected.size());
    for (size_t k = 0; k < r->size(); ++k) {
      const SessionLine& l = (*r)[k];
      EXPECT_EQ(l.billed_minutes, c.expected[k].first) << "line " << k << " of " << c.seconds << " s";
      EXPECT_EQ(l.amount_cents, c.expected[k].second) << "line " << k << " of " << c.seconds << " s";
      EXPECT_EQ(l.revision_type_id, c.types[k].id);
      EXPECT_EQ(l.revision_type_name_es, c.types[k].name_es);
      EXPECT_EQ(l.revision_type_name_en, c.types[k].name_en);
      EXPECT_EQ(l.pricing, c.types[k].pricing);
      EXPECT_EQ(l.rate_cents, c.types[k].rate_cents);
    }
  }
}

TEST(SharedBillingCases, LineAmounts) {
  const Json cases = billing_cases();
  ASSERT_TRUE(cases.contains("line_amounts"));
  // An empty list would let the loop pass without checking a single amount.
  ASSERT_FALSE(cases["line_amounts"].empty());
  for (const Json& c : cases["line_amounts"]) {
    const RevisionType t = type_of_line(c, 0);
    // The minutes go in as typed ones, which win over the share of 0 in the last argument. This
    // tests the pricing of a line apart from the splitting of time.
    auto line = build_session_line(t, CloseLine{t.id, c.at("billed_minutes").get<int64_t>()}, 0);
    ASSERT_TRUE(line.ok()) << c.dump();
    EXPECT_EQ(line->billed_minutes, c.at("billed_minutes").get<int64_t>()) << c.dump();
    EXPECT_EQ(line->amount_cents, c.at("amount_cents").get<int64_t>()) << c.dump();
  }
}

TEST(SharedBillingCases, ClosesSplitTheRoundedTimeBetweenTheTypes) {
  const Json cases = billing_cases();
  ASSERT_TRUE(cases.contains("closes"));
  ASSERT_FALSE(cases["closes"].empty());
  for (const Json& c : cases["closes"]) {
    const int64_t seconds = c.at("seconds").get<int64_t>(), increment = c.at("increment").get<int64_t>();
    std::vector<RevisionType> types;
    std::vector<CloseLine> lines;
    for (const Json& l : c.at("lines")) {
      // The size is read before the new element is added, so the ids run t0, t1 and so on.
      types.push_back(type_of_line(l, types.size()));
      lines.push_back(CloseLine{types.back().id, std::nullopt});
    }
    auto r = split_billed_minutes(types, lines, seconds, increment);
    ASSERT_TRUE(r.ok()) << describe(r.error());
    ASSERT_EQ(r->size(), types.size()) << c.dump();
    // The shares must add up to the rounded time of the whole close, so no increment is lost or
    // billed twice by the split.
    int64_t total = 0;
    for (size_t k = 0; k < r->size(); ++k) {
      const SessionLine& l = (*r)[k];
      const Json& want = c["lines"][k];
      EXPECT_EQ(l.billed_minutes, want.at("billed_minutes").get<int64_t>()) << "line " << k << " of " << c.dump();
      EXPECT_EQ(l.amount_cents, want.at("amount_cents").get<int64_t>()) << "line " << k << " of " << c.dump();
      EXPECT_EQ(l.revision_type_id, types[k].id);
      EXPECT_EQ(l.revision_type_name_es, types[k].name_es);
      EXPECT_EQ(l.revision_type_name_en, types[k].name_en);
      EXPECT_EQ(l.pricing, types[k].pricing);
      EXPECT_EQ(l.rate_cents, types[k].rate_cents);
      total += l.billed_minutes;
    }
    EXPECT_EQ(total, c.at("billed_minutes").get<int64_t>()) << c.dump();
  }
}

// A line may bill 0 to 100000 minutes. Here the limit is crossed by one on either side, once
// through a computed share.
TEST(SplitBilledMinutes, BilledTimeOutOfRange) {
  const RevisionType h = type("h", Pricing::hourly, 6000);
  const std::pair<std::optional<int64_t>, int64_t> cases[] = {
      {100001, 60}, {-1, 60}, {std::nullopt, 100001 * 60},  // the computed share is limited too
  };
  for (const auto& [typed, seconds] : cases) {
    std::vector<RevisionType> types{h, h};
    std::vector<CloseLine> lines{{"h", std::nullopt}, {"h", typed}};
    // Split over two lines, 100001 minutes would leave about half on each, well within range. A
    // single line keeps the whole share and so goes over the limit.
    if (!typed) {
      types.resize(1);
      lines.resize(1);
    }
    auto r = split_billed_minutes(types, lines, seconds, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), AppError::validation("billed time out of range"));
  }
}

// The ids are given as b, a so that sorting would show. For the same 1900 s the flat type counts
// 32 whole minutes, while the hourly one rounds up to 36 minutes and costs 36 * 12000 / 60 = 7200
// cents.
TEST(PriceOptions, KeepsTheOrderOfTheTypes) {
  const std::vector<RevisionType> types{type("b", Pricing::flat, 5000), type("a", Pricing::hourly, 12000)};
  auto options = price_options(types, 1900, 6);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (ChargeOption{types[0], {32, 5000}}));
  EXPECT_EQ(options[1], (ChargeOption{types[1], {36, 7200}}));
  EXPECT_EQ(compact_json(record_json(options[0], kChargeOptionFields)),
            "{\"revision_type\":{\"id\":\"b\",\"name_es\":\"b es\",\"name_en\":\"b en\",\"pricing\":\"flat\","
            "\"rate_cents\":5000,\"sort_order\":1,\"active\":true},\"charge\":{\"billed_minutes\":32,"
            "\"amount_cents\":5000}}");
}

}  // namespace
}  // namespace quorvel
