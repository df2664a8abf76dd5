/*
 * Builds a search-style hit from the JSON of an opinion cluster and, when available, of its
 * docket. fetch_cluster requests the cluster, takes the docket id from that answer, requests the
 * docket and passes both to cluster_hit. The small readers prefer a direct id member and fall back
 * to cutting the id out of a resource address.
 */
#include "research/clusters.h"

#include <algorithm>

#include "research/court_catalogue.h"
#include "research/field_readers.h"
#include "research/path_checks.h"
#include "research/research_client.h"

namespace quorvel {

namespace {

// An id that the court list does not know is shown as it is, so an empty id gives an empty name.
std::string court_name(const std::string& court_id) {
  for (const auto& row : load_court_list())
    if (row.id == court_id) return row.name;
  return court_id;
}

}  // namespace

std::optional<std::string> format_citation(const Json& citation) {
  auto volume = text_field(citation, "volume");
  auto reporter = text_field(citation, "reporter");
  auto page = text_field(citation, "page");
  // A citation with a part missing is dropped whole. "410", "U.S." and "113" give "410 U.S. 113".
  if (!volume || !reporter || !page) return std::nullopt;
  return html_to_plain_text(*volume + " " + *reporter + " " + *page);
}

std::optional<std::string> id_after_segment(std::string_view address, std::string_view segment) {
  std::string marker = "/" + std::string(segment) + "/";
  size_t at = address.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(at + marker.size());
  // Without a closing slash the piece runs to the end of the text, so "/opinions/123" and
  // "/opinions/123/" both give "123". An empty piece, or one such as "12a", gives nothing.
  std::string_view piece = rest.substr(0, rest.find('/'));
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(piece);
}

std::optional<std::string> sub_opinion_id(const Json& element) {
  if (!element.is_string()) return std::nullopt;
  return id_after_segment(element.get_ref<const std::string&>(), "opinions");
}

std::optional<std::string> cluster_docket_id(const Json& cluster) {
  if (auto id = text_field(cluster, "docket_id")) return id;
  if (auto address = text_field(cluster, "docket")) return id_after_segment(*address, "dockets");
  return std::nullopt;
}

std::string docket_court_id(const Json& docket) {
  if (auto id = text_field(docket, "court_id")) return *id;
  auto address = text_field(docket, "court");
  if (!address) return {};
  constexpr std::string_view kCourts = "/courts/";
  size_t at = address->find(kCourts);
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(*address).substr(at + kCourts.size());
  // A court id need not be numeric, so id_after_segment cannot be used here. The text is cut at a
  // repeated "/courts/" and then stripped of outer slashes: "/courts/ca9/" gives "ca9".
  rest = rest.substr(0, rest.find(kCourts));
  while (rest.starts_with('/')) rest.remove_prefix(1);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

// Missing optional data does not fail the hit. The case name falls back to the full name and then
// to kNoCaseName, and citations or opinions that cannot be read are skipped while the rest keep
// their order.
OpinionHit cluster_hit(std::string id, const Json& cluster, const std::optional<Json>& docket) {
  OpinionHit hit;
  hit.cluster_id = std::move(id);
  hit.case_name = plain_text_field(cluster, "case_name")
                      .value_or(plain_text_field(cluster, "case_name_full").value_or(kNoCaseName));
  if (docket) {
    hit.court_id = docket_court_id(*docket);
    hit.docket_number = plain_text_field(*docket, "docket_number");
  }
  hit.court = court_name(hit.court_id);
  hit.date_filed = date_field(cluster, "date_filed");
  if (cluster.is_object()) {
    if (auto it = cluster.find("citations"); it != cluster.end() && it->is_array()) {
      for (const auto& c : *it)
        if (auto text = format_citation(c)) hit.citations.push_back(std::move(*text));
    }
    if (auto it = cluster.find("sub_opinions"); it != cluster.end() && it->is_array()) {
      for (const auto& o : *it)
        if (auto opinion = sub_opinion_id(o)) hit.opinions.push_back(OpinionRef{std::move(*opinion), "", std::nullopt});
    }
  }
  hit.cite_count = integer_field(cluster, "citation_count");
  hit.status = plain_text_field(cluster, "precedential_status");
  hit.judge = plain_text_field(cluster, "judges");
  hit.url = relative_url_field(cluster, "absolute_url");
  return hit;
}

Result<OpinionHit> fetch_cluster(Runtime& rt, const Research& research, std::string id,
                                 std::optional<ResearchCredential> credential) {
  // The id becomes part of the request path, so it is checked before any request is made.
  if (auto st = check_numeric_id(id); !st) return st.error();
  auto cluster =
      fetch_research_json(rt, research, research_api_url(research, credential, "clusters/" + id + "/"), credential);
  if (!cluster) return std::move(cluster).error();
  std::optional<Json> docket;
  // The docket id comes from the answer and also goes into a path, so it passes the same check. A
  // missing or refused id simply means that no docket is requested.
  if (auto docket_id = cluster_docket_id(*cluster); docket_id && check_numeric_id(*docket_id)) {
    auto answer = fetch_research_json(rt, research,
                                      research_api_url(research, credential, "dockets/" + *docket_id + "/"),
                                      credential);
    // An error is dropped here on purpose: the cluster alone still makes a usable hit.
    if (answer) docket = std::move(answer).value();
  }
  return cluster_hit(id, *cluster, docket);
}

}  // namespace quorvel
