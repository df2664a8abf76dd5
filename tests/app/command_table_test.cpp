#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/dispatcher.h"
#include "app/registrations.h"

namespace quorvel {
namespace {

// The names as the dispatcher's list gives them, by area; the first four answer synchronously.
const char* kSynchronous = "media_base research_courts research_categories research_open_link";
const char* kTasks =
    "add_research_quote copy_research_item delete_research_item delete_research_quote get_research_item "
    "list_research_items move_research_item research_attach_pdf research_cluster research_opinion "
    "research_quote_revisions research_save_docket research_save_opinion research_search research_settings "
    "research_usage save_research_token update_research_quote "
    "app_status archive_activity archive_photo backup_now change_password choose_backup close_preview "
    "close_session create_archive create_backup create_note current_session delete_archives delete_note "
    "edit_session export_archives export_report get_archive get_billing_settings get_profile heartbeat "
    "list_archives list_notes list_revision_types list_sessions lock note_revisions open_archive recover report "
    "report_totals restore_backup save_billing_settings save_revision_type session_revisions set_archive_photo "
    "set_locale set_lock_policy set_session_amounts setup try_auto_unlock unlock update_archive update_note "
    "update_profile verify_log "
    "annotation_revisions attachment_name_clashes attachment_preview case_status_history copy_attachment "
    "copy_document create_annotation create_case create_document delete_annotation delete_attachment delete_case "
    "delete_document delete_template document_revisions export_document field_memory get_document import_pending "
    "list_annotations list_attachments list_cases list_documents list_field_defaults list_templates "
    "move_attachment move_document pick_files save_attachment_copy save_field_default save_template "
    "search_attachments search_documents update_annotation update_case update_document "
    "cloud_backup_cancel cloud_backup_delete cloud_backup_fetch cloud_backup_now cloud_backup_set_auto "
    "cloud_backup_state cloud_backups cloud_join cloud_share cloud_sync_before_close cloud_sync_now cloud_sync_set";

std::set<std::string> words(const char* text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

TEST(CommandTable, HoldsTheProgramsNamesWithTheirAnswerModes) {
  auto sync = words(kSynchronous);
  auto tasks = words(kTasks);
  ASSERT_EQ(sync.size() + tasks.size(), 116u);
  ASSERT_EQ(command_table().size(), 116u);
  std::set<std::string> seen;
  for (const auto& row : command_table()) {
    EXPECT_TRUE(seen.insert(std::string(row.name)).second) << row.name;
    EXPECT_GE(row.name.size(), 4u);
    EXPECT_LE(row.name.size(), 24u);
    const bool is_sync = sync.count(std::string(row.name)) == 1;
    EXPECT_TRUE(is_sync || tasks.count(std::string(row.name)) == 1) << row.name;
    EXPECT_EQ(row.mode, is_sync ? AnswerMode::synchronous : AnswerMode::task) << row.name;
  }
}

TEST(CommandTable, MatchesExactly) {
  EXPECT_NE(find_command_row("list_cases"), nullptr);
  for (const char* name : {"List_cases", "list_cases ", " list_cases", "list_case", "list_casesx", ""})
    EXPECT_EQ(find_command_row(name), nullptr) << name;
}

TEST(CommandTable, EveryRegisteredHandlerIsInTheTableWithItsMode) {
  CommandRegistry registry;
  register_all_commands(registry);
  EXPECT_NE(registry.find("media_base"), nullptr);
  for (const char* name : {"cloud_sync_now", "cloud_sync_before_close", "cloud_backup_state"})
    EXPECT_NE(registry.find(name), nullptr) << name;
  EXPECT_EQ(registry_mismatches(registry), std::vector<std::string>{});

  CommandRegistry with_tests;
  register_test_commands(with_tests);
  EXPECT_EQ(registry_mismatches(with_tests, test_command_rows()), std::vector<std::string>{});
  EXPECT_FALSE(registry_mismatches(with_tests).empty());  // not in the program's table
}

TEST(CommandTable, ARegistryRefusesASecondHandlerOfOneName) {
  CommandRegistry r;
  EXPECT_TRUE(r.add_sync("media_base", [](CommandCall&) {}));
  EXPECT_FALSE(r.add_task("media_base", [](CommandCall&) -> Task<void> { co_return; }));
  EXPECT_EQ(r.find("media_base")->mode, AnswerMode::synchronous);
}

}  // namespace
}  // namespace quorvel
