// The pricing of work sessions: billed minutes and amounts in whole minutes and cents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/work/work_types.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr int64_t kMaxBilledMinutes = 100'000;

// The texts of `Pricing`'s values, in value order.

struct Charge {
  int64_t billed_minutes = 0;
  int64_t amount_cents = 0;
  bool operator==(const Charge&) const = default;
};

inline constexpr Field<Charge> kChargeFields[] = {
    field::integer<&Charge::billed_minutes>("billed_minutes"),
    field::integer<&Charge::amount_cents>("amount_cents"),
};

struct ChargeOption {
  RevisionType revision_type;
  Charge charge;
  bool operator==(const ChargeOption&) const = default;
};

inline constexpr Field<ChargeOption> kChargeOptionFields[] = {
    field::record<&ChargeOption::revision_type, kRevisionTypeFields>("revision_type"),
    field::record<&ChargeOption::charge, kChargeFields>("charge"),
};

// One line of a close request; absent minutes means the computed share.
struct CloseLine {
  std::string revision_type_id;
  std::optional<int64_t> billed_minutes;
};

// A billed line with the work type's names, pricing and rate as they were when billed.
struct SessionLine {
  std::optional<std::string> revision_type_id;
  std::string revision_type_name_es;
  std::string revision_type_name_en;
  Pricing pricing = Pricing::hourly;
  int64_t rate_cents = 0;
  int64_t billed_minutes = 0;
  int64_t amount_cents = 0;
  bool operator==(const SessionLine&) const = default;
};

// Its columns are those of `session_line`.
inline constexpr Field<SessionLine> kSessionLineFields[] = {
    field::opt_text<&SessionLine::revision_type_id>("revision_type_id", "revision_type_id"),
    field::text<&SessionLine::revision_type_name_es>("revision_type_name_es", "revision_type_name_es"),
    field::text<&SessionLine::revision_type_name_en>("revision_type_name_en", "revision_type_name_en"),
    field::one_of<&SessionLine::pricing, kPricings>("pricing", "pricing"),
    field::integer<&SessionLine::rate_cents>("rate_cents", "rate_cents"),
    field::integer<&SessionLine::billed_minutes>("billed_minutes", "billed_minutes"),
    field::integer<&SessionLine::amount_cents>("amount_cents", "amount_cents"),
};

// Flat: the started minutes and the rate. Hourly: the started increments (at least one; an
// increment below 1 counts as 1) and the amount rounded to the nearest cent, halves up.
// A negative duration counts as 0.
Charge compute_charge(Pricing pricing, int64_t rate_cents, int64_t seconds, int64_t increment_minutes);

// One option per type, in the order given.
std::vector<ChargeOption> price_options(std::span<const RevisionType> types, int64_t seconds,
                                        int64_t increment_minutes);

// The hourly billed minutes of a duration: increment × started increments, at least one increment.
int64_t rounded_billed_minutes(int64_t seconds, int64_t increment_minutes);

// `types[k]` is the resolved type of `lines[k]`. One line: its own charge's minutes; several: the
// hourly-rounded increments dealt out evenly, earlier lines taking the extra ones. A line's typed
// minutes replace its share. `validation` "billed time out of range" outside 0 to 100000.
Result<std::vector<SessionLine>> split_billed_minutes(std::span<const RevisionType> types,
                                                      std::span<const CloseLine> lines, int64_t seconds,
                                                      int64_t increment_minutes);
Result<SessionLine> build_session_line(const RevisionType& type, const CloseLine& line, int64_t share_minutes);

// {revision_type, charge}

}  // namespace quorvel
