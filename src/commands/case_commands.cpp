// The case commands.
#include "commands/case_commands.h"

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "commands/member_reader.h"
#include "command_args/cases.h"

namespace quorvel {

ArgRead<CaseInput> read_case_input(const Json& object) {
  MemberReader r(object);
  CaseInput in;
  std::string status;
  r.required("title", TextArg{"title"}, in.title);
  r.optional_text("reference", in.reference);
  r.optional_text("description", in.description);
  // The text must match one of these four exactly, so "Open" or "on hold" is refused.
  r.required("status", one_of("status", {"open", "pending", "on_hold", "closed"}), status);
  // Unlike the archive kind, the result is assigned without a dereference, so no r.ok() test
  // precedes it. After a refused read the status does not matter, because finish gives the
  // refusal.
  in.status = parse_case_status(status);
  return finish(r, std::move(in));
}

namespace {

Result<OrderedJson> list_cases(AppInner& s, std::string archive_id) {
  QV_ASSIGN(auto rows, query_cases(store_context(s), archive_id));
  return records_json(rows, kLegalCaseFields);
}

Result<OrderedJson> create_case(AppInner& s, std::string archive_id, CaseInput input) {
  QV_ASSIGN(LegalCase c, add_case(store_context(s), archive_id, input));
  return record_json(c, kLegalCaseFields);
}

Result<OrderedJson> update_case(AppInner& s, std::string case_id, CaseInput input) {
  // An update takes the full record, not just the changes: closing a case means sending its title
  // along with status "closed", since both are required.
  QV_ASSIGN(LegalCase c, modify_case(store_context(s), case_id, input));
  return record_json(c, kLegalCaseFields);
}

Status delete_case(AppInner& s, std::string case_id) { return remove_case(store_context(s), case_id); }

Result<OrderedJson> case_status_history(AppInner& s, std::string archive_id) {
  // The history is asked for by archive, not by case, so one call serves the archive's whole case
  // list.
  QV_ASSIGN(auto rows, case_status_events(store_context(s), archive_id));
  return records_json(rows, kCaseStatusChangeFields);
}

}  // namespace

void register_case_commands(CommandRegistry& registry) {
  registry.add(cmd::list_cases, list_cases);
  registry.add(cmd::create_case, create_case);
  registry.add(cmd::update_case, update_case);
  registry.add(cmd::delete_case, delete_case);
  registry.add(cmd::case_status_history, case_status_history);
}

}  // namespace quorvel
