#include "research/hit_records.h"

namespace quorvel {

OrderedJson serialize_opinion_hit(const OpinionHit& hit) {
  OrderedJson j;
  j["cluster_id"] = hit.cluster_id;
  j["case_name"] = hit.case_name;
  j["court"] = hit.court;
  j["court_id"] = hit.court_id;
  j["court_citation"] = json_or_null(hit.court_citation);
  j["date_filed"] = json_or_null(hit.date_filed);
  j["docket_number"] = json_or_null(hit.docket_number);
  j["citations"] = hit.citations;
  j["cite_count"] = hit.cite_count;
  j["status"] = json_or_null(hit.status);
  j["judge"] = json_or_null(hit.judge);
  j["url"] = json_or_null(hit.url);
  j["snippet"] = hit.snippet;
  OrderedJson opinions = OrderedJson::array();
  for (const auto& o : hit.opinions) {
    OrderedJson r;
    r["id"] = o.id;
    r["kind"] = o.kind;
    r["pdf_path"] = json_or_null(o.pdf_path);
    opinions.push_back(std::move(r));
  }
  j["opinions"] = std::move(opinions);
  return j;
}

}  // namespace quorvel
