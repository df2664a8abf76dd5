// Work types (`revision_type`): names, pricing, rate, place in the lists and the active flag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

enum class Pricing { hourly, flat };
inline constexpr std::string_view kPricings[] = {"hourly", "flat"};

inline constexpr size_t kWorkTypeNameMaxChars = 100;
inline constexpr int64_t kMaxRateCents = 100'000'000;

struct RevisionType {
  std::string id;
  std::string name_es;
  std::string name_en;
  Pricing pricing = Pricing::hourly;
  int64_t rate_cents = 0;
  int64_t sort_order = 0;
  bool active = true;
  bool operator==(const RevisionType&) const = default;
};

// A pricing text not listed reads as hourly.
inline constexpr Field<RevisionType> kRevisionTypeFields[] = {
    field::text<&RevisionType::id>("id", "id"),
    field::text<&RevisionType::name_es>("name_es", "name_es"),
    field::text<&RevisionType::name_en>("name_en", "name_en"),
    field::one_of<&RevisionType::pricing, kPricings>("pricing", "pricing"),
    field::integer<&RevisionType::rate_cents>("rate_cents", "rate_cents"),
    field::integer<&RevisionType::sort_order>("sort_order", "sort_order"),
    field::boolean<&RevisionType::active>("active", "active"),
};

struct RevisionTypeInput {
  std::optional<std::string> id;  // absent: a new type
  std::string name_es;
  std::string name_en;
  Pricing pricing = Pricing::hourly;
  int64_t rate_cents = 0;
  bool active = true;
};

// "hourly" and "flat"; nothing (invalid) for any other text. Readers take invalid as hourly.
std::optional<Pricing> parse_pricing(std::string_view text);
std::string_view pricing_text(Pricing p);
Json pricing_json(Pricing p);

// By sort_order, then name_es in byte order; inactive types only when asked for.
Result<std::vector<RevisionType>> query_revision_types(const StoreContext& ctx, bool include_inactive);
// Active or not; `not_found` "revision_type".
Result<RevisionType> get_revision_type(const StoreContext& ctx, std::string_view id);
// One more than the highest place of all types; 1 in an empty table.
Result<int64_t> next_revision_type_sort_order(const Database& db);
// Creates (no id) or changes a type with its "revision_type_saved" event; needs no work session.
Result<RevisionType> upsert_revision_type(const StoreContext& ctx, const RevisionTypeInput& input);

}  // namespace quorvel
