/*
 * Builds typed search hits, for opinions and for dockets with their documents, from JSON results.
 * Each parser first reads the identifier its record cannot do without and gives nothing if that
 * fails; other members fall back to empty, absent, zero or false, so one bad member does not cost
 * the whole hit. Nested lists go through `parsed_entries`, which applies the entry parser to each
 * element. The field readers do the trimming, markup removal and path checks, and nothing is
 * shared between calls.
 */
#include "research/hit_records.h"

#include <utility>

#include "research/field_readers.h"
#include "research/path_checks.h"

namespace quorvel {

namespace {

// `text_field` of the member when it passes `check_numeric_id`.
std::optional<std::string> numeric_id_field(const Json& value, std::string_view member) {
  // Works for identifiers sent as numbers as well as strings, because `text_field` writes the
  // number 123 as "123" before the check.
  auto id = text_field(value, member);
  if (!id || !check_numeric_id(*id)) return std::nullopt;
  return id;
}

// The pointer leads into `value` and is good only while that stays alive and unchanged. Null
// covers a missing member, one of another type and a `value` that is no object.
const Json* array_member(const Json& value, std::string_view member) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(member);
  return it != value.end() && it->is_array() ? &*it : nullptr;
}

// A name that holds only markup counts as missing, so the full name gets its turn; the fixed text
// at the end means a hit always has something to show.
std::string case_name_field(const Json& value, std::string_view full_member) {
  if (auto name = plain_text_field(value, "caseName")) return std::move(*name);
  if (auto name = plain_text_field(value, full_member)) return std::move(*name);
  return kNoCaseName;
}

// The snippet of the first entry of `opinions` that has one, else the result's own.
std::string snippet_of(const Json& result) {
  // The first entry with a non-blank snippet decides, even if cleaning leaves little of it; later
  // entries and the result's own snippet are then not looked at.
  if (const Json* opinions = array_member(result, "opinions")) {
    for (const Json& o : *opinions)
      if (auto s = text_field(o, "snippet")) return clean_snippet(*s);
  }
  if (auto s = text_field(result, "snippet")) return clean_snippet(*s);
  return {};
}

// The entries of the array member that `parse` reads, in order; those it does not are passed over.
template <typename T>
std::vector<T> parsed_entries(const Json& value, std::string_view member,
                              std::optional<T> (*parse)(const Json& entry)) {
  // Because unreadable entries are left out, positions in the result need not match those in the
  // JSON array. A missing array gives an empty list.
  std::vector<T> out;
  if (const Json* entries = array_member(value, member)) {
    for (const Json& e : *entries)
      if (auto parsed = parse(e)) out.push_back(std::move(*parsed));
  }
  return out;
}

// The members an opinion hit and a docket hit read alike.
template <typename Hit>
void read_hit_head(const Json& value, std::string_view full_name_member, Hit& hit) {
  // Only the member with the full name is spelled differently in the two kinds of result, so the
  // caller passes it in. A missing court becomes empty text, while docket number and date stay
  // absent.
  hit.case_name = case_name_field(value, full_name_member);
  hit.court = plain_text_field(value, "court").value_or("");
  hit.court_id = text_field(value, "court_id").value_or("");
  hit.docket_number = plain_text_field(value, "docketNumber");
  hit.date_filed = date_field(value, "dateFiled");
}

// Only a JSON `true` counts: the number 1 and the string "true" both give false.
bool bool_member(const Json& value, std::string_view member) {
  if (!value.is_object()) return false;
  auto it = value.find(member);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Stricter than `integer_field`: strings are refused, and a missing or oversized number gives
// nothing instead of 0, so a real 0 can be told apart. A number with a fraction, such as 3.0, is
// refused too.
std::optional<int64_t> exact_integer_field(const Json& value, std::string_view member) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(member);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned()) return it->get<int64_t>();
  // Compared as unsigned, before the conversion: 9223372036854775808 is one above the signed
  // maximum and gives nothing.
  if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(it->get<uint64_t>());
}

// Only the identifier is required. A `local_path` that fails the path check is left absent, and
// the opinion is kept without it.
std::optional<OpinionRef> parse_opinion_ref(const Json& value) {
  auto id = numeric_id_field(value, "id");
  if (!id) return std::nullopt;
  return OpinionRef{std::move(*id), text_field(value, "type").value_or(""), pdf_path_field(value, "local_path")};
}

std::optional<OpinionHit> parse_opinion_hit(const Json& value) {
  auto cluster_id = numeric_id_field(value, "cluster_id");
  if (!cluster_id) return std::nullopt;
  OpinionHit hit;
  hit.cluster_id = std::move(*cluster_id);
  read_hit_head(value, "caseNameFull", hit);
  hit.court_citation = plain_text_field(value, "court_citation_string");
  if (const Json* citations = array_member(value, "citation")) {
    for (const Json& c : *citations) {
      // Tested first because `get<std::string>` throws on any other type; one odd entry then costs
      // only itself, not the hit.
      if (!c.is_string()) continue;
      std::string text = html_to_plain_text(c.get<std::string>());
      if (!text.empty()) hit.citations.push_back(std::move(text));
    }
  }
  // A missing or unreadable count becomes 0 and looks the same as a case that was never cited.
  hit.cite_count = integer_field(value, "citeCount");
  hit.status = plain_text_field(value, "status");
  hit.judge = plain_text_field(value, "judge");
  hit.url = relative_url_field(value, "absolute_url");
  // Reads the raw array, not the parsed `hit.opinions`, so an opinion dropped for its identifier
  // can still supply the snippet.
  hit.snippet = snippet_of(value);
  hit.opinions = parsed_entries(value, "opinions", parse_opinion_ref);
  return hit;
}

// Entry, document and attachment numbers stay text and are not checked for digits. The page count
// uses the exact reader, so an unknown count is absent and not 0.
std::optional<RecapDoc> parse_recap_doc(const Json& value) {
  auto id = numeric_id_field(value, "id");
  if (!id) return std::nullopt;
  RecapDoc doc;
  doc.id = std::move(*id);
  doc.entry_number = text_field(value, "entry_number");
  doc.document_number = text_field(value, "document_number");
  doc.attachment_number = text_field(value, "attachment_number");
  auto description = plain_text_field(value, "short_description");
  // The longer description is used only when the short one is missing or has no text once its
  // markup is removed.
  if (!description) description = plain_text_field(value, "description");
  doc.description = description.value_or("");
  doc.entry_date = date_field(value, "entry_date_filed");
  doc.page_count = exact_integer_field(value, "page_count");
  doc.pdf_path = pdf_path_field(value, "filepath_local");
  // Needs `pdf_path` from the line above: a document marked available but without an acceptable
  // path counts as unavailable, so `available` implies that there is a path to fetch.
  doc.available = bool_member(value, "is_available") && doc.pdf_path.has_value();
  doc.url = relative_url_field(value, "absolute_url");
  return doc;
}

std::optional<DocketHit> parse_docket_hit(const Json& value) {
  auto docket_id = numeric_id_field(value, "docket_id");
  if (!docket_id) return std::nullopt;
  DocketHit hit;
  hit.docket_id = std::move(*docket_id);
  read_hit_head(value, "case_name_full", hit);
  hit.date_terminated = date_field(value, "dateTerminated");
  hit.nature_of_suit = plain_text_field(value, "suitNature");
  hit.cause = plain_text_field(value, "cause");
  hit.assigned_to = plain_text_field(value, "assignedTo");
  hit.url = relative_url_field(value, "docket_absolute_url");
  // The general address is tried only when the docket's own is missing or was refused by the
  // check.
  if (!hit.url) hit.url = relative_url_field(value, "absolute_url");
  // A docket whose documents are all unreadable is still returned, with an empty list.
  hit.documents = parsed_entries(value, "recap_documents", parse_recap_doc);
  hit.more_docs = bool_member(value, "more_docs");
  return hit;
}

}  // namespace quorvel
