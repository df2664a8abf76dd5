// The annotation commands.
#include "commands/archive_records.h"
#include "commands/attachment_commands.h"
#include "commands/inner_context.h"
#include "core/attachments/annotations.h"
#include "command_args/attachments.h"

namespace quorvel {

namespace {

// The handlers here work on the AppInner they are given and take no lock themselves. Each builds a
// store context for its one call.
Result<OrderedJson> list_annotations(AppInner& s, std::string attachment_id) {
  QV_ASSIGN(auto rows, query_annotations(store_context(s), attachment_id));
  return records_json(rows, kAnnotationFields);
}

// The answer is built from the annotation that add_annotation returns, not from the arguments. The
// anchor is passed on as JSON without being examined here.
Result<OrderedJson> create_annotation(AppInner& s, std::string attachment_id, Json anchor, std::string body) {
  QV_ASSIGN(Annotation a, add_annotation(store_context(s), attachment_id, anchor, body));
  return record_json(a, kAnnotationFields);
}

// An error from revise_annotation is returned as it is, and no record is built.
Result<OrderedJson> update_annotation(AppInner& s, std::string id, Json anchor, std::string body) {
  QV_ASSIGN(Annotation a, revise_annotation(store_context(s), id, anchor, body));
  return record_json(a, kAnnotationFields);
}

Status delete_annotation(AppInner& s, std::string id) { return remove_annotation(store_context(s), id); }

// Revisions have a field table of their own, so their JSON shape can differ from that of an
// annotation.
Result<OrderedJson> annotation_revisions(AppInner& s, std::string id) {
  QV_ASSIGN(auto rows, list_annotation_revisions(store_context(s), id));
  return records_json(rows, kAnnotationRevisionFields);
}

}  // namespace

void register_annotation_commands(CommandRegistry& registry) {
  registry.add(cmd::list_annotations, list_annotations);
  registry.add(cmd::create_annotation, create_annotation);
  registry.add(cmd::update_annotation, update_annotation);
  registry.add(cmd::delete_annotation, delete_annotation);
  registry.add(cmd::annotation_revisions, annotation_revisions);
}

}  // namespace quorvel
