// The hit records in which case-law results travel: to the page, and back as the `hit` argument
// of the save commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

// One opinion of a cluster.
struct OpinionRef {
  std::string id;
  std::string kind;
  std::optional<std::string> pdf_path;
  bool operator==(const OpinionRef&) const = default;
};

inline constexpr Field<OpinionRef> kOpinionRefFields[] = {
    field::text<&OpinionRef::id>("id"),
    field::text<&OpinionRef::kind>("kind"),
    field::opt_text<&OpinionRef::pdf_path>("pdf_path"),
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

inline constexpr Field<OpinionHit> kOpinionHitFields[] = {
    field::text<&OpinionHit::cluster_id>("cluster_id"),
    field::text<&OpinionHit::case_name>("case_name"),
    field::text<&OpinionHit::court>("court"),
    field::text<&OpinionHit::court_id>("court_id"),
    field::opt_text<&OpinionHit::court_citation>("court_citation"),
    field::opt_text<&OpinionHit::date_filed>("date_filed"),
    field::opt_text<&OpinionHit::docket_number>("docket_number"),
    field::texts<&OpinionHit::citations>("citations"),
    field::integer<&OpinionHit::cite_count>("cite_count"),
    field::opt_text<&OpinionHit::status>("status"),
    field::opt_text<&OpinionHit::judge>("judge"),
    field::opt_text<&OpinionHit::url>("url"),
    field::text<&OpinionHit::snippet>("snippet"),
    field::records<&OpinionHit::opinions, kOpinionRefFields>("opinions"),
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

inline constexpr Field<RecapDoc> kRecapDocFields[] = {
    field::text<&RecapDoc::id>("id"),
    field::opt_text<&RecapDoc::entry_number>("entry_number"),
    field::opt_text<&RecapDoc::document_number>("document_number"),
    field::opt_text<&RecapDoc::attachment_number>("attachment_number"),
    field::text<&RecapDoc::description>("description"),
    field::opt_text<&RecapDoc::entry_date>("entry_date"),
    field::opt_integer<&RecapDoc::page_count>("page_count"),
    field::boolean<&RecapDoc::available>("available"),
    field::opt_text<&RecapDoc::pdf_path>("pdf_path"),
    field::opt_text<&RecapDoc::url>("url"),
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

inline constexpr Field<DocketHit> kDocketHitFields[] = {
    field::text<&DocketHit::docket_id>("docket_id"),
    field::text<&DocketHit::case_name>("case_name"),
    field::text<&DocketHit::court>("court"),
    field::text<&DocketHit::court_id>("court_id"),
    field::opt_text<&DocketHit::docket_number>("docket_number"),
    field::opt_text<&DocketHit::date_filed>("date_filed"),
    field::opt_text<&DocketHit::date_terminated>("date_terminated"),
    field::opt_text<&DocketHit::nature_of_suit>("nature_of_suit"),
    field::opt_text<&DocketHit::cause>("cause"),
    field::opt_text<&DocketHit::assigned_to>("assigned_to"),
    field::opt_text<&DocketHit::url>("url"),
    field::records<&DocketHit::documents, kRecapDocFields>("documents"),
    field::boolean<&DocketHit::more_docs>("more_docs"),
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

}  // namespace quorvel
