// The hit records as the save commands receive them back from the page: strict readers (an
// object by member names or an array of the members in record order), and what a save stores of
// a hit: the item's fields and the content snapshot.
#pragma once

#include <vector>

#include "commands/frame.h"
#include "core/research/research_items.h"
#include "research/hit_records.h"
#include "research/research_state.h"

namespace quorvel {

inline constexpr size_t kMaxSavedOpinions = 12;
inline constexpr size_t kMaxSavedFilings = 200;

// A string member never takes a number, an optional member only its type or null, a required
// member must be there; unknown members are ignored. An array must hold every member in order.
ArgRead<OpinionHit> read_opinion_hit(const Json& value);
ArgRead<DocketHit> read_docket_hit(const Json& value);

// {"hit": the hit with `snippet` "", "opinions": the fetched texts}, members in name order; a
// text's empty kind is replaced by the kind of the hit's reference at the same place.
Json opinion_snapshot(const OpinionHit& hit, const std::vector<OpinionText>& texts);
// {"hit": the hit as received}.
Json docket_snapshot(const DocketHit& hit);

// The item a save hands to the store; `url` only when it is a site-relative address.
NewResearchItem opinion_save_request(const OpinionHit& hit, Json content);
NewResearchItem docket_save_request(const DocketHit& hit, Json content);

}  // namespace quorvel
