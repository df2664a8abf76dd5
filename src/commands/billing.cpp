// The work-type and billing-settings commands.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "command_args/billing.h"

namespace quorvel {

namespace {

Result<OrderedJson> list_revision_types(AppInner& s, bool include_inactive) {
  // The flag is handed to the query, so inactive types are left to the store and not filtered from
  // the rows here.
  QV_ASSIGN(auto types, query_revision_types(store_context(s), include_inactive));
  return records_json(types, kRevisionTypeFields);
}

Result<OrderedJson> save_revision_type(AppInner& s, RevisionTypeInput input) {
  // Input with and without an id takes this same path, and the answer carries the record the store
  // returned, not the submitted one.
  QV_ASSIGN(auto t, upsert_revision_type(store_context(s), input));
  return record_json(t, kRevisionTypeFields);
}

Result<OrderedJson> get_billing_settings(AppInner& s) {
  QV_ASSIGN(auto b, read_billing_settings(store_context(s)));
  return record_json(b, kBillingSettingsFields);
}

Result<OrderedJson> save_billing_settings(AppInner& s, BillingSettings settings) {
  // The settings are passed as one whole record: changing the increment alone still requires
  // sending the currency, since the reader demands both.
  QV_ASSIGN(auto b, store_billing_settings(store_context(s), settings));
  return record_json(b, kBillingSettingsFields);
}

}  // namespace

void register_billing_commands(CommandRegistry& registry) {
  registry.add(cmd::list_revision_types, list_revision_types);
  registry.add(cmd::save_revision_type, save_revision_type);
  registry.add(cmd::get_billing_settings, get_billing_settings);
  registry.add(cmd::save_billing_settings, save_billing_settings);
}

}  // namespace quorvel
