// The hit records in which case-law results travel: to the page, and back as the `hit` argument
// of the save commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace quorvel {

// One opinion of a cluster.
struct OpinionRef {
  std::string id;
  std::string kind;
  std::optional<std::string> pdf_path;
  bool operator==(const OpinionRef&) const = default;
};

// One opinion cluster.
struct OpinionHit {
  std::string cluster_id;
  std::string case_name;
  std::string court;
  std::string court_id;
  std::optional<std::string> court_citation;
  std::optional<std::string> date_filed;
  std::optional<std::string> docket_number;
  std::vector<std::string> citations;
  int64_t cite_count = 0;
  std::optional<std::string> status;
  std::optional<std::string> judge;
  std::optional<std::string> url;
  std::string snippet;  // HTML in which only mark elements remain
  std::vector<OpinionRef> opinions;
  bool operator==(const OpinionHit&) const = default;
};

// The em dash that stands for a missing case name.
inline constexpr const char* kNoCaseName = "\xE2\x80\x94";

// Every member in table order, absent texts as null, `opinions` as {id, kind, pdf_path} objects.
OrderedJson serialize_opinion_hit(const OpinionHit& hit);

}  // namespace quorvel
