/*
 * Converts a hit in three ways: from the page's JSON into a record, from the record into the
 * snapshot to be stored, and from record and snapshot into the store's save request. The snapshot
 * is built first and then moved into the request as its content. Nothing here touches shared state
 * or fails on a bad address, which is left out instead.
 */
#include "research/saved_hits.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "research/path_checks.h"

namespace quorvel {

namespace {

std::optional<std::string> relative_url_or_none(const std::optional<std::string>& url) {
  if (url && check_relative_url(*url)) return url;
  return std::nullopt;
}

}  // namespace

ArgRead<OpinionHit> read_opinion_hit(const Json& value) { return record_from_json(value, kOpinionHitFields); }

ArgRead<DocketHit> read_docket_hit(const Json& value) { return record_from_json(value, kDocketHitFields); }

// The stored snapshot holds each record's members in name order, as a Json object keeps them.
Json opinion_snapshot(const OpinionHit& hit, const std::vector<OpinionText>& texts) {
  // Works on a copy, since the caller still needs the hit and the snippet is blanked for storage
  // alone.
  OpinionHit stored_hit = hit;
  stored_hit.snippet.clear();
  Json opinions = Json::array();
  for (size_t i = 0; i < texts.size(); ++i) {
    OpinionText t = texts[i];
    // A fetched kind wins over the reference's. The index is tested because nothing here requires
    // as many references as texts: with three texts and two references, an empty third kind stays
    // empty.
    if (t.kind.empty() && i < hit.opinions.size()) t.kind = hit.opinions[i].kind;
    opinions.push_back(Json(record_json(t, kOpinionTextFields)));
  }
  return {{"hit", Json(record_json(stored_hit, kOpinionHitFields))}, {"opinions", std::move(opinions)}};
}

Json docket_snapshot(const DocketHit& hit) { return {{"hit", Json(record_json(hit, kDocketHitFields))}}; }

NewResearchItem opinion_save_request(const OpinionHit& hit, Json content) {
  NewResearchItem item;
  item.kind = ResearchKind::opinion;
  item.source_id = hit.cluster_id;
  item.title = hit.case_name;
  // Citations "A" and "B" are stored as the single text "A; B"; without citations the field keeps
  // its default.
  if (!hit.citations.empty()) item.citation = fmt::format("{}", fmt::join(hit.citations, "; "));
  item.court = hit.court;
  item.court_id = hit.court_id;
  item.date_filed = hit.date_filed;
  item.docket_number = hit.docket_number;
  item.url = relative_url_or_none(hit.url);
  item.content = std::move(content);
  return item;
}

// Sets the same fields as the opinion request except the citation.
NewResearchItem docket_save_request(const DocketHit& hit, Json content) {
  NewResearchItem item;
  item.kind = ResearchKind::docket;
  item.source_id = hit.docket_id;
  item.title = hit.case_name;
  item.court = hit.court;
  item.court_id = hit.court_id;
  item.date_filed = hit.date_filed;
  item.docket_number = hit.docket_number;
  item.url = relative_url_or_none(hit.url);
  item.content = std::move(content);
  return item;
}

}  // namespace quorvel
