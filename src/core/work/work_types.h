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

namespace quorvel {

enum class Pricing { hourly, flat };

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

// A row of the columns id, name_es, name_en, pricing, rate_cents, sort_order, active.
Result<RevisionType> read_revision_type_row(const Statement& st);

// By sort_order, then name_es in byte order; inactive types only when asked for.
Result<std::vector<RevisionType>> query_revision_types(const StoreContext& ctx, bool include_inactive);
// Active or not; `not_found` "revision_type".
Result<RevisionType> get_revision_type(const StoreContext& ctx, std::string_view id);
// One more than the highest place of all types; 1 in an empty table.
Result<int64_t> next_revision_type_sort_order(const Database& db);
// Creates (no id) or changes a type with its "revision_type_saved" event; needs no work session.
Result<RevisionType> upsert_revision_type(const StoreContext& ctx, const RevisionTypeInput& input);

// {id, name_es, name_en, pricing, rate_cents, sort_order, active}
OrderedJson revision_type_json(const RevisionType& t);

}  // namespace quorvel
