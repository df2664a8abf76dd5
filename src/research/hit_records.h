// The hit records in which case-law results travel: to the page, and back as the `hit` argument
// of the save commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// One filing of a docket.
struct RecapDoc {
  std::string id;
  std::optional<std::string> entry_number;
  std::optional<std::string> document_number;
  std::optional<std::string> attachment_number;
  std::string description;
  std::optional<std::string> entry_date;
  std::optional<int64_t> page_count;
  bool available = false;
  std::optional<std::string> pdf_path;
  std::optional<std::string> url;
  bool operator==(const RecapDoc&) const = default;
};

// One docket of the RECAP archive.
struct DocketHit {
  std::string docket_id;
  std::string case_name;
  std::string court;
  std::string court_id;
  std::optional<std::string> docket_number;
  std::optional<std::string> date_filed;
  std::optional<std::string> date_terminated;
  std::optional<std::string> nature_of_suit;
  std::optional<std::string> cause;
  std::optional<std::string> assigned_to;
  std::optional<std::string> url;
  std::vector<RecapDoc> documents;
  bool more_docs = false;
  bool operator==(const DocketHit&) const = default;
};

// The em dash that stands for a missing case name.
inline constexpr const char* kNoCaseName = "\xE2\x80\x94";

// A member that is a JSON integer within the signed 64-bit range; nothing otherwise.
std::optional<int64_t> exact_integer_field(const Json& value, std::string_view member);

// Readers of one search result (or entry) of the service. Nothing when the value is no object or
// its id does not pass `check_numeric_id`; any other member that does not fit takes its default.
std::optional<OpinionRef> parse_opinion_ref(const Json& value);
std::optional<OpinionHit> parse_opinion_hit(const Json& value);
std::optional<RecapDoc> parse_recap_doc(const Json& value);
std::optional<DocketHit> parse_docket_hit(const Json& value);

// Every member in table order, absent texts as null, `opinions` as {id, kind, pdf_path} objects.
OrderedJson serialize_opinion_hit(const OpinionHit& hit);
// Every member in table order, absent texts as null, `documents` as RecapDoc objects.
OrderedJson serialize_docket_hit(const DocketHit& hit);

}  // namespace quorvel
