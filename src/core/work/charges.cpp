/*
 * Turns a duration in seconds into billed minutes and cents, using integer arithmetic throughout.
 * One path prices a single type, or a list of alternatives, for the whole duration; the other
 * divides the duration's increments among the lines of a close and builds a billed line from each.
 * Both share the same increment rounding and hourly amount.
 */
#include "core/work/charges.h"

#include <algorithm>

namespace quorvel {

namespace {

// Adding half of 60 before the division rounds to the nearest cent: 5000 cents for 7 minutes is
// 35030 / 60 = 583, and 10 cents for 3 minutes is 60 / 60 = 1.
int64_t hourly_amount(int64_t rate_cents, int64_t minutes) { return (rate_cents * minutes + 30) / 60; }

}  // namespace

int64_t rounded_billed_minutes(int64_t seconds, int64_t increment_minutes) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  const int64_t i = std::max<int64_t>(increment_minutes, 1);
  const int64_t step = 60 * i;
  // With increment 6 the step is 360 seconds: 361 seconds give 720 / 360 = 2 increments, so 12
  // minutes. Zero seconds give 0, which the outer `max` lifts to one increment.
  return i * std::max<int64_t>((s + step - 1) / step, 1);
}

Charge compute_charge(Pricing pricing, int64_t rate_cents, int64_t seconds, int64_t increment_minutes) {
  const int64_t s = std::max<int64_t>(seconds, 0);
  // Flat work ignores the increment and has no minimum: 61 seconds are 2 minutes, 0 seconds are 0.
  if (pricing == Pricing::flat) return Charge{(s + 59) / 60, rate_cents};
  const int64_t billed = rounded_billed_minutes(s, increment_minutes);
  return Charge{billed, hourly_amount(rate_cents, billed)};
}

std::vector<ChargeOption> price_options(std::span<const RevisionType> types, int64_t seconds,
                                        int64_t increment_minutes) {
  std::vector<ChargeOption> options;
  options.reserve(types.size());
  for (const RevisionType& t : types) {
    options.push_back(ChargeOption{t, compute_charge(t.pricing, t.rate_cents, seconds, increment_minutes)});
  }
  return options;
}

Result<SessionLine> build_session_line(const RevisionType& type, const CloseLine& line, int64_t share_minutes) {
  // A typed 0 is a value and stays 0; only absent minutes take the share. The range test below
  // covers computed shares too.
  const int64_t minutes = line.billed_minutes.value_or(share_minutes);
  if (minutes < 0 || minutes > kMaxBilledMinutes) return AppError::validation("billed time out of range");
  SessionLine out;
  out.revision_type_id = type.id;
  out.revision_type_name_es = type.name_es;
  out.revision_type_name_en = type.name_en;
  out.pricing = type.pricing;
  out.rate_cents = type.rate_cents;
  out.billed_minutes = minutes;
  out.amount_cents = type.pricing == Pricing::flat ? type.rate_cents : hourly_amount(type.rate_cents, minutes);
  return out;
}

Result<std::vector<SessionLine>> split_billed_minutes(std::span<const RevisionType> types,
                                                      std::span<const CloseLine> lines, int64_t seconds,
                                                      int64_t increment_minutes) {
  const size_t n = std::min(types.size(), lines.size());
  std::vector<int64_t> shares(n, 0);
  if (n == 1) {
    shares[0] = compute_charge(types[0].pricing, types[0].rate_cents, seconds, increment_minutes).billed_minutes;
  } else if (n > 1) {
    const int64_t i = std::max<int64_t>(increment_minutes, 1);
    const int64_t units = rounded_billed_minutes(seconds, i) / i;
    const int64_t count = static_cast<int64_t>(n);
    const int64_t q = units / count;
    const int64_t r = units - q * count;
    // For 1500 seconds, increment 6 and three lines, there are 5 units, `q` = 1 and `r` = 2, so
    // the shares are 12, 12 and 6. With fewer units than lines the later shares are 0. Typed
    // minutes on one line do not change the other shares.
    for (int64_t k = 0; k < count; ++k) shares[k] = (k < r ? q + 1 : q) * i;
  }
  std::vector<SessionLine> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    QV_ASSIGN(SessionLine line, build_session_line(types[k], lines[k], shares[k]));
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace quorvel
