// The case commands.
#include "commands/case_commands.h"

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/member_reader.h"

namespace quorvel {

ArgRead<CaseInput> read_case_input(const Json& object) {
  MemberReader r(object);
  CaseInput in;
  std::string status;
  r.required("title", TextArg{"title"}, in.title);
  r.optional_text("reference", in.reference);
  r.optional_text("description", in.description);
  r.required("status", one_of("status", {"open", "pending", "on_hold", "closed"}), status);
  in.status = parse_case_status(status);
  return finish(r, std::move(in));
}

namespace {

RecordArg<CaseInput> case_input_arg() { return record<CaseInput>("input", read_case_input); }

Result<OrderedJson> list_cases(AppInner& s, std::string archive_id) {
  QV_ASSIGN(auto rows, query_cases(store_context(s), archive_id));
  return records_json(rows, kLegalCaseFields);
}

Result<OrderedJson> create_case(AppInner& s, std::string archive_id, CaseInput input) {
  QV_ASSIGN(LegalCase c, add_case(store_context(s), archive_id, input));
  return record_json(c, kLegalCaseFields);
}

Result<OrderedJson> update_case(AppInner& s, std::string case_id, CaseInput input) {
  QV_ASSIGN(LegalCase c, modify_case(store_context(s), case_id, input));
  return record_json(c, kLegalCaseFields);
}

Status delete_case(AppInner& s, std::string case_id) { return remove_case(store_context(s), case_id); }

Result<OrderedJson> case_status_history(AppInner& s, std::string archive_id) {
  QV_ASSIGN(auto rows, case_status_events(store_context(s), archive_id));
  return records_json(rows, kCaseStatusChangeFields);
}

}  // namespace

void register_case_commands(CommandRegistry& registry) {
  registry.add_task("list_cases", standard_command(list_cases, text("archiveId")));
  registry.add_task("create_case", standard_command(create_case, text("archiveId"), case_input_arg()));
  registry.add_task("update_case", standard_command(update_case, text("id"), case_input_arg()));
  registry.add_task("delete_case", standard_command(delete_case, text("id")));
  registry.add_task("case_status_history", standard_command(case_status_history, text("archiveId")));
}

}  // namespace quorvel
