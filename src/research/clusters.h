// An opinion cluster, with its docket when it can be had, as the same OpinionHit that a search
// gives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "research/hit_records.h"
#include "research/research_state.h"

namespace quorvel {

// "volume reporter page" through html_to_plain_text when all three are present, else nothing.
std::optional<std::string> format_citation(const Json& citation);
// The all-digit piece after the first "/<segment>/" up to the next "/", or nothing.
std::optional<std::string> id_after_segment(std::string_view address, std::string_view segment);
// The id in an opinion address of "sub_opinions"; nothing for anything but a string.
std::optional<std::string> sub_opinion_id(const Json& element);
// The docket id of a cluster: "docket_id", else the id in its "docket" address.
std::optional<std::string> cluster_docket_id(const Json& cluster);
// The court id of a docket: "court_id", else the piece after "/courts/" of its "court" address.
std::string docket_court_id(const Json& docket);

// The hit of cluster `id` from the cluster answer and the docket answer when there is one.
OpinionHit cluster_hit(std::string id, const Json& cluster, const std::optional<Json>& docket);

// The cluster (`validation` "invalid id" first) and its docket; a failure of the docket request
// only leaves the court and docket number empty.
Result<OpinionHit> fetch_cluster(Runtime& rt, const Research& research, std::string id,
                                 std::optional<ResearchCredential> credential);

}  // namespace quorvel
