// verify_log and archive_activity: read-only walks of the event log.
#include "commands/app_commands.h"
#include "store/event_log.h"
#include "command_args/archives.h"

namespace quorvel {

namespace {

Result<OrderedJson> verify_log(AppInner& s) {
  // The outcome of the check is answered as a record; a rejection means the check itself could not
  // be carried out.
  QV_ASSIGN(ChainCheck c, verify_event_chain(store_db(s)));
  return record_json(c, kChainCheckFields);
}

Result<OrderedJson> archive_activity(AppInner& s, std::string archive_id) {
  // The walk needs only the database, so store_db is used in place of a full store context.
  QV_ASSIGN(auto entries, list_archive_activity(store_db(s), archive_id));
  return records_json(entries, kEventEntryFields);
}

}  // namespace

void register_event_log_commands(CommandRegistry& registry) {
  registry.add(cmd::verify_log, verify_log);
  registry.add(cmd::archive_activity, archive_activity);
}

}  // namespace quorvel
