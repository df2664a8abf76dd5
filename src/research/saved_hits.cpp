#include "research/saved_hits.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/member_reader.h"
#include "research/path_checks.h"

namespace quorvel {

namespace {

// The value as an object: an object as it is, an array of exactly one element per field of the
// record's table, named in table order; anything else gives the refusal reason.
template <typename R, size_t N>
ArgRead<Json> as_members(const Json& v, std::string_view record, const Field<R> (&fields)[N]) {
  if (v.is_object()) return ArgRead<Json>::ok(v);
  if (!v.is_array()) return ArgRead<Json>::fail(invalid_type(v, "a map"));
  if (v.size() != N)
    return ArgRead<Json>::fail(
        fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, N));
  Json out = Json::object();
  for (size_t i = 0; i < N; ++i) out[std::string(fields[i].name)] = v[i];
  return ArgRead<Json>::ok(std::move(out));
}

struct RefSpec {
  std::string key;
  using value_type = OpinionRef;
  ArgRead<OpinionRef> read(const Json& value) const {
    auto members = as_members(value, "OpinionRef", kOpinionRefFields);
    if (!members.value) return ArgRead<OpinionRef>::fail(members.reason);
    MemberReader r(*members.value);
    OpinionRef ref;
    r.required("id", text("id"), ref.id);
    r.required("kind", text("kind"), ref.kind);
    r.optional_text("pdf_path", ref.pdf_path);
    return finish(r, std::move(ref));
  }
};

struct RecapDocSpec {
  std::string key;
  using value_type = RecapDoc;
  ArgRead<RecapDoc> read(const Json& value) const {
    auto members = as_members(value, "RecapDoc", kRecapDocFields);
    if (!members.value) return ArgRead<RecapDoc>::fail(members.reason);
    MemberReader r(*members.value);
    RecapDoc d;
    r.required("id", text("id"), d.id);
    r.optional_text("entry_number", d.entry_number);
    r.optional_text("document_number", d.document_number);
    r.optional_text("attachment_number", d.attachment_number);
    r.required("description", text("description"), d.description);
    r.optional_text("entry_date", d.entry_date);
    r.optional("page_count", IntArg{"page_count"}, d.page_count);
    r.required("available", BoolArg{"available"}, d.available);
    r.optional_text("pdf_path", d.pdf_path);
    r.optional_text("url", d.url);
    return finish(r, std::move(d));
  }
};

std::optional<std::string> relative_url_or_none(const std::optional<std::string>& url) {
  if (url && check_relative_url(*url)) return url;
  return std::nullopt;
}

}  // namespace

ArgRead<OpinionHit> read_opinion_hit(const Json& value) {
  auto members = as_members(value, "OpinionHit", kOpinionHitFields);
  if (!members.value) return ArgRead<OpinionHit>::fail(members.reason);
  MemberReader r(*members.value);
  OpinionHit h;
  r.required("cluster_id", text("cluster_id"), h.cluster_id);
  r.required("case_name", text("case_name"), h.case_name);
  r.required("court", text("court"), h.court);
  r.required("court_id", text("court_id"), h.court_id);
  r.optional_text("court_citation", h.court_citation);
  r.optional_text("date_filed", h.date_filed);
  r.optional_text("docket_number", h.docket_number);
  r.required("citations", list_of("citations", text("citations")), h.citations);
  r.required("cite_count", IntArg{"cite_count"}, h.cite_count);
  r.optional_text("status", h.status);
  r.optional_text("judge", h.judge);
  r.optional_text("url", h.url);
  r.required("snippet", text("snippet"), h.snippet);
  r.required("opinions", list_of("opinions", RefSpec{"opinions"}), h.opinions);
  return finish(r, std::move(h));
}

ArgRead<DocketHit> read_docket_hit(const Json& value) {
  auto members = as_members(value, "DocketHit", kDocketHitFields);
  if (!members.value) return ArgRead<DocketHit>::fail(members.reason);
  MemberReader r(*members.value);
  DocketHit h;
  r.required("docket_id", text("docket_id"), h.docket_id);
  r.required("case_name", text("case_name"), h.case_name);
  r.required("court", text("court"), h.court);
  r.required("court_id", text("court_id"), h.court_id);
  r.optional_text("docket_number", h.docket_number);
  r.optional_text("date_filed", h.date_filed);
  r.optional_text("date_terminated", h.date_terminated);
  r.optional_text("nature_of_suit", h.nature_of_suit);
  r.optional_text("cause", h.cause);
  r.optional_text("assigned_to", h.assigned_to);
  r.optional_text("url", h.url);
  r.required("documents", list_of("documents", RecapDocSpec{"documents"}), h.documents);
  r.required("more_docs", BoolArg{"more_docs"}, h.more_docs);
  return finish(r, std::move(h));
}

// The stored snapshot holds each record's members in name order, as a Json object keeps them.
Json opinion_snapshot(const OpinionHit& hit, const std::vector<OpinionText>& texts) {
  OpinionHit stored_hit = hit;
  stored_hit.snippet.clear();
  Json opinions = Json::array();
  for (size_t i = 0; i < texts.size(); ++i) {
    OpinionText t = texts[i];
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
  if (!hit.citations.empty()) item.citation = fmt::format("{}", fmt::join(hit.citations, "; "));
  item.court = hit.court;
  item.court_id = hit.court_id;
  item.date_filed = hit.date_filed;
  item.docket_number = hit.docket_number;
  item.url = relative_url_or_none(hit.url);
  item.content = std::move(content);
  return item;
}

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
