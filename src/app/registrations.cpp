/*
 * Fills the registry in which the dispatcher looks up handlers. Each area adds its own entries,
 * and nothing here runs a command. Registration needs no application, so it can come before any
 * state exists.
 */
#include "app/registrations.h"

#include "cloud/cloud_backup.h"
#include "cloud/cloud_commands.h"
#include "cloud/cloud_restore.h"
#include "commands/app_commands.h"
#include "commands/archive_export_commands.h"
#include "commands/archive_records.h"
#include "commands/attachment_commands.h"
#include "commands/case_commands.h"
#include "commands/document_commands.h"
#include "commands/managed_states.h"
#include "commands/report_commands.h"
#include "commands/research_item_commands.h"
#include "commands/session_commands.h"
#include "research/research_commands.h"
#include "research/research_page.h"
#include "command_args/application.h"

namespace quorvel {

void register_app_commands(CommandRegistry& registry) {
  // The server state is looked up at each call and not captured, because setup_app stores it after
  // the registry may have been filled.
  registry.add(cmd::media_base, [](CommandCall& call) {
    auto server = call.state<MediaServer>("server");
    if (!server) return;
    // The base is the URL made in setup_app, with the port and the token in it.
    call.resolve(OrderedJson(server->base));
  });
}

void register_all_commands(CommandRegistry& registry) {
  register_app_commands(registry);
  register_application_commands(registry);
  // Each area adds its line here, e.g. register_archive_commands(registry);
  register_archive_commands(registry);
  register_billing_commands(registry);
  register_session_commands(registry);
  register_note_commands(registry);
  register_report_commands(registry);
  register_case_commands(registry);
  register_attachment_commands(registry);
  register_document_commands(registry);
  register_template_commands(registry);
  register_research_commands(registry);
  register_research_item_commands(registry);
  register_cloud_commands(registry);
  // The research area's page renderer is handed to the export commands here, which joins the two
  // areas in this one place.
  register_archive_export_commands(registry, render_research_page);
  register_cloud_backup_commands(registry);
  register_cloud_restore_commands(registry);
}

}  // namespace quorvel
