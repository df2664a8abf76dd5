// One opinion of the case-law service: the text version chosen, cleaned for the reading view
// with its links rewritten, and the cache of the last 40 opinions fetched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/html_sanitizer.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "research/research_state.h"

namespace quorvel {

// The opinion configuration: 33 elements, href on a, colspan and rowspan on td, id everywhere
// (prefixed "op-"), no absolute address, then `filter_opinion_attribute`.
HtmlCleanConfig opinion_clean_config();
// On td: a number from 1 to 20 in its plain form. On a, href: "/opinion/<1-12 digits>..." becomes
// "#cl-<digits>", "#<fragment>" becomes "#op-<fragment>" (a link already in one of these two
// forms stays), anything else is removed. Others pass.
std::optional<std::string> filter_opinion_attribute(std::string_view element, std::string_view attribute,
                                                    std::string_view value);
std::string clean_opinion_html(std::string_view html);

// The OpinionText of an opinion answer: the first rich member longer than 20 bytes cleaned, else
// the escaped plain text in <pre class="op-plain">, else empty.
OpinionText opinion_from_json(std::string id, const Json& answer);

// The cached copy of an opinion, its place unchanged.
std::optional<OpinionText> cached_opinion(OpinionCache& cache, std::string_view id);
// Appends the opinion (replacing an entry with its id) and keeps the 40 newest insertions, fewer
// when their texts would take more than kOpinionCacheBytes; a larger opinion alone is not kept.
void remember_opinion(OpinionCache& cache, const OpinionText& opinion);

// The opinion by id, from the cache or from the service (`validation` "invalid id" first).
Result<OpinionText> fetch_opinion(Runtime& rt, const Research& research, std::string id,
                                  std::optional<ResearchCredential> credential);

}  // namespace quorvel
