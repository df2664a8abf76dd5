// The template, field-default and field-memory commands.
#include "commands/archive_records.h"
#include "commands/document_commands.h"
#include "commands/inner_context.h"
#include "commands/member_reader.h"
#include "command_args/templates.h"

namespace quorvel {

// Defined outside the unnamed namespace, like `read_field_default`, so that other sources can use
// it to read the argument. `id` is optional, so one record shape serves a template that has no id
// yet and one that does.
ArgRead<TemplateInput> read_template_input(const Json& object) {
  MemberReader r(object);
  TemplateInput in;
  r.optional_text("id", in.id);
  r.required("category", TextArg{"category"}, in.category);
  r.required("locale", TextArg{"locale"}, in.locale);
  r.required("name", TextArg{"name"}, in.name);
  r.optional_text("description", in.description);
  // Read as text: the JSON inside is not parsed here, so malformed content passes this step.
  r.required("body_json", TextArg{"body_json"}, in.body_json);
  r.optional_text("based_on", in.based_on);
  return finish(r, std::move(in));
}

// All three members are required. To send a default with no value, the caller must still include
// `value`, for instance as an empty string.
ArgRead<FieldDefault> read_field_default(const Json& object) {
  MemberReader r(object);
  FieldDefault d;
  r.required("key", TextArg{"key"}, d.key);
  r.required("label", TextArg{"label"}, d.label);
  r.required("value", TextArg{"value"}, d.value);
  return finish(r, std::move(d));
}

namespace {

Result<OrderedJson> list_templates(AppInner& s) {
  QV_ASSIGN(auto rows, query_templates(store_context(s)));
  return records_json(rows, kDocumentTemplateFields);
}

// The answer is the record `upsert_template` returns, which is how the caller gets the id when it
// sent none.
Result<OrderedJson> save_template(AppInner& s, TemplateInput input) {
  QV_ASSIGN(DocumentTemplate t, upsert_template(store_context(s), input));
  return record_json(t, kDocumentTemplateFields);
}

Status delete_template(AppInner& s, std::string id) { return remove_template(store_context(s), id); }

Result<OrderedJson> list_field_defaults(AppInner& s) {
  QV_ASSIGN(auto rows, query_field_defaults(store_context(s)));
  return records_json(rows, kFieldDefaultFields);
}

// Takes one default but answers with a list in the same form as `list_field_defaults`, so the
// caller can replace its list without a second call.
Result<OrderedJson> save_field_default(AppInner& s, FieldDefault input) {
  QV_ASSIGN(auto rows, store_field_default(store_context(s), input));
  return records_json(rows, kFieldDefaultFields);
}

// The result has its own JSON writer in place of a field table, so a change to its shape belongs
// in `field_memory_json`.
Result<OrderedJson> field_memory(AppInner& s, std::string archive_id) {
  QV_ASSIGN(auto memory, query_field_memory(store_context(s), archive_id));
  return field_memory_json(memory);
}

}  // namespace

// The delete handler returns a `Status` and the others return JSON; `add` takes both kinds.
void register_template_commands(CommandRegistry& registry) {
  registry.add(cmd::list_templates, list_templates);
  registry.add(cmd::save_template, save_template);
  registry.add(cmd::delete_template, delete_template);
  registry.add(cmd::list_field_defaults, list_field_defaults);
  registry.add(cmd::save_field_default, save_field_default);
  registry.add(cmd::field_memory, field_memory);
}

}  // namespace quorvel
