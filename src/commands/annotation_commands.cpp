// The annotation commands.
#include "commands/archive_records.h"
#include "commands/attachment_commands.h"
#include "commands/inner_context.h"
#include "core/attachments/annotations.h"

namespace quorvel {

namespace {

// Any JSON value, null included: the operation tests the anchor's form.
struct AnchorArg {
  std::string key;
  using value_type = Json;
  ArgRead<Json> read(const Json& v) const { return ArgRead<Json>::ok(v); }
};

Result<OrderedJson> list_annotations(AppInner& s, std::string attachment_id) {
  QV_ASSIGN(auto rows, query_annotations(store_context(s), attachment_id));
  return records_json(rows, kAnnotationFields);
}

Result<OrderedJson> create_annotation(AppInner& s, std::string attachment_id, Json anchor, std::string body) {
  QV_ASSIGN(Annotation a, add_annotation(store_context(s), attachment_id, anchor, body));
  return record_json(a, kAnnotationFields);
}

Result<OrderedJson> update_annotation(AppInner& s, std::string id, Json anchor, std::string body) {
  QV_ASSIGN(Annotation a, revise_annotation(store_context(s), id, anchor, body));
  return record_json(a, kAnnotationFields);
}

Status delete_annotation(AppInner& s, std::string id) { return remove_annotation(store_context(s), id); }

Result<OrderedJson> annotation_revisions(AppInner& s, std::string id) {
  QV_ASSIGN(auto rows, list_annotation_revisions(store_context(s), id));
  return records_json(rows, kAnnotationRevisionFields);
}

}  // namespace

void register_annotation_commands(CommandRegistry& registry) {
  registry.add_task("list_annotations", standard_command(list_annotations, text("attachmentId")));
  registry.add_task("create_annotation", standard_command(create_annotation, text("attachmentId"),
                                                          AnchorArg{"anchor"}, text("body")));
  registry.add_task("update_annotation",
                    standard_command(update_annotation, text("id"), AnchorArg{"anchor"}, text("body")));
  registry.add_task("delete_annotation", standard_command(delete_annotation, text("id")));
  registry.add_task("annotation_revisions", standard_command(annotation_revisions, text("id")));
}

}  // namespace quorvel
