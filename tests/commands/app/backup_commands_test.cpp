// The save-dialog step, the manual copy, the backup archive to a chosen file, and the pending
// restore between choose_backup and restore_backup.
#include <regex>

#include "commands/app/app_command_fixture.h"
#include "commands/save_dialog.h"
#include "store/backup_verify.h"

namespace quorvel::test {
namespace {

// Covers how a suggested file name is cleaned for the save dialog, then drives backup and restore
// commands through the recording shell. A dialog answer has to be pushed before the command that
// opens the dialog. choose_backup keeps one pending file and answers a token; restore_backup must
// present that token with the password. A later choice replaces the pending one, and a successful
// restore uses it up. The last tests check the pending slot alone and a restore with nothing
// chosen.
TEST(SaveDialogName, DropsTheNineCharactersAndFallsBackOnEmptyNames) {
  // An array instead of a pointer, so that sizeof counts past the embedded NUL. The literal is
  // split because a hex escape swallows following hex digits: the c after \x01 would otherwise
  // become part of that escape.
  static constexpr char kControls[] =
      "a\0b\x01"
      "c\x1f\x7f"
      "d\xC2\x85"
      "e\xC2\x9F.pdf";
  // The extension serves only the fallback: "<>|" loses every character and becomes quorvel.pdf,
  // while a name that keeps visible text is not given an extension. Blankness is judged after the
  // removal, yet outer spaces of a usable name stay, as the Informe case shows.
  const std::tuple<std::string, const char*, const char*> cases[] = {
      {"a/b:c*d?.csv", "csv", "abcd.csv"},
      {"\\\"x<y>|z\".pdf", "pdf", "xyz.pdf"},
      {"<>|", "pdf", "quorvel.pdf"},
      {"   ", "pdf", "quorvel.pdf"},
      {"\xE3\x80\x80\t", "csv", "quorvel.csv"},  // ideographic space and a tab
      {"", "quorvel", "quorvel.quorvel"},
      {" Informe año 2026 .pdf ", "pdf", " Informe año 2026 .pdf "},
      {std::string(kControls, sizeof kControls - 1), "pdf", "abcde.pdf"},  // NUL, C0, DEL and C1 controls
      {"\x01\x02", "pdf", "quorvel.pdf"},
  };
  for (const auto& [name, ext, expected] : cases) EXPECT_EQ(clean_suggested_name(name, ext), expected) << name;
}

class BackupCommandsTest : public AppCommandsTest {
 protected:
  std::filesystem::path chosen_ = dir_.path() / "chosen.quorvel";
  // The token goes in as a bare JSON number; the password passes through the JSON writer so that
  // quotes or backslashes in it stay valid.
  std::string restore_args(uint64_t token, const std::string& password) {
    return R"({"token":)" + std::to_string(token) + R"(,"password":)" + compact_json(OrderedJson(password)) + "}";
  }
  // A backup archive at chosen_, then chosen as the pending restore; answers its token.
  uint64_t choose() {
    // The archive must already have been written to chosen_ by create_backup; this only answers
    // the open dialog with its path.
    shell_.dialogs().push(chosen_);
    return ok("choose_backup").value("token", uint64_t{0});
  }
};

TEST_F(BackupCommandsTest, CreateBackupAsksForTheFileFirstAndWritesOnlyWhenUnlocked) {
  set_up();
  shell_.dialogs().push(DialogCancel{});
  EXPECT_EQ(ok("create_backup"), Json(nullptr));
  shell_.dialogs().push(AppError::io("dialog broke"));
  EXPECT_EQ(err("create_backup"), "io: i/o error: dialog broke");
  ok("lock");
  shell_.dialogs().push(chosen_);
  // The dialog is answered with a usable path here, so the refusal comes from the lock and no file
  // may be left behind.
  EXPECT_EQ(err("create_backup"), "locked: the database is locked");
  EXPECT_FALSE(std::filesystem::exists(chosen_));

  auto saves = shell_.save_requests();
  // Three requests for a cancel, a dialog error and a locked store: the dialog opens even when
  // locked, so the lock is noticed only after it.
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_TRUE(std::regex_match(saves[0].suggested_name, std::regex(R"(Quorvel-respaldo-\d{4}-\d{2}-\d{2}\.quorvel)")));
  ASSERT_TRUE(saves[0].filter);
  EXPECT_EQ(saves[0].filter->name, "Quorvel");
  EXPECT_EQ(saves[0].filter->extensions, std::vector<std::string>{"quorvel"});

  ok("unlock", password_args("password", kAppPassword));
  shell_.dialogs().push(chosen_);
  auto written = ok("create_backup");
  EXPECT_EQ(written["path"], chosen_.string());
  EXPECT_EQ(written["summary"]["firm_name"], "Pérez Abogados");
  EXPECT_EQ(written["summary"]["schema_version"], 12);
  // Reads the archive back from disk, so the size in the answer is compared with one worked out
  // from the file itself.
  auto manifest = verify_backup_archive(chosen_);
  ASSERT_TRUE(manifest.ok()) << describe(manifest.error());
  EXPECT_EQ(written["summary"]["total_size"], summarize_backup(*manifest).total_size);
}

TEST_F(BackupCommandsTest, BackupNowMakesAVerifiedCopyInTheBackupsFolder) {
  set_up();
  auto path = ok("backup_now").get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), data_dir_ / "backups");
  // The optional number admits names such as 20260304-050607-manual.db and
  // 20260304-050607-manual-2.db.
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex(R"(\d{8}-\d{6}-manual(-\d+)?\.db)")));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  ok("lock");
  EXPECT_EQ(err("backup_now"), "locked: the database is locked");
}

TEST_F(BackupCommandsTest, OnlyTheLatestChoiceRestoresAndOnlyOnce) {
  set_up();
  shell_.dialogs().push(chosen_);
  ok("create_backup");
  ok("lock");
  const uint64_t first = choose();  // works while locked
  shell_.dialogs().push(DialogCancel{});
  EXPECT_EQ(ok("choose_backup"), Json(nullptr));
  const uint64_t second = choose();
  EXPECT_NE(first, second);
  // Below 2^53 a token survives a JSON reader that keeps numbers as doubles; above it neighbouring
  // integers can collapse into one.
  EXPECT_LT(second, uint64_t{1} << 53);

  const std::string expired = "validation: invalid input: backup selection expired";
  // The first three fail while the arguments are read. 18446744073709551615 is the largest u64, so
  // it is read properly and fails only as an unknown token. None of these attempts may use up the
  // second choice, which is restored below.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"token":1.5,"password":"x"})",
       "invalid args `token` for command `restore_backup`: invalid type: floating point `1.5`, expected u64"},
      {R"({"token":-1,"password":"x"})",
       "invalid args `token` for command `restore_backup`: invalid value: integer `-1`, expected u64"},
      {R"({"token":"1","password":"x"})",
       R"(invalid args `token` for command `restore_backup`: invalid type: string "1", expected u64)"},
      {R"({"token":18446744073709551615,"password":"x"})", expired},
      {restore_args(first, kAppPassword), expired},
  };
  for (const auto& [args, expected] : faults) EXPECT_EQ(err("restore_backup", args), expected) << args;

  state_->lock()->open_session = "session-1";
  // Token and password are both right, so only the open session can cause this refusal.
  EXPECT_EQ(err("restore_backup", restore_args(second, kAppPassword)),
            "session_already_open: another archive is open; close it first");
  state_->lock()->open_session.reset();
  // Neither the open session nor a wrong password consumes the token; the next call succeeds with
  // the same one.
  EXPECT_EQ(err("restore_backup", restore_args(second, "wrong password")), "invalid_password: invalid password");
  auto previous = ok("restore_backup", restore_args(second, kAppPassword));
  ASSERT_TRUE(previous.is_string());
  EXPECT_EQ(std::filesystem::path(previous.get<std::string>()).parent_path(), data_dir_);
  EXPECT_EQ(stage(), "locked");
  // The same arguments that just succeeded are now refused, because the restore cleared its
  // choice.
  EXPECT_EQ(err("restore_backup", restore_args(second, kAppPassword)), expired);
  ok("unlock", password_args("password", kAppPassword));
  EXPECT_EQ(ok("get_profile")["firm_name"], "Pérez Abogados");
}

TEST_F(BackupCommandsTest, AFileThatIsNotABackupIsRefusedAndKeepsTheEarlierChoice) {
  set_up();
  shell_.dialogs().push(chosen_);
  ok("create_backup");
  const uint64_t token = choose();
  const auto other = dir_.path() / "other.quorvel";
  { std::ofstream(other) << "not a zip"; }
  shell_.dialogs().push(other);
  EXPECT_EQ(err("choose_backup"), "validation: invalid input: not an Quorvel backup");
  // A wrong password is used on purpose: "invalid password" instead of "selection expired" shows
  // that the earlier token is still live, without running a restore.
  EXPECT_EQ(err("restore_backup", restore_args(token, "wrong password")), "invalid_password: invalid password");
}

// What a successful restore of the consumed choice leaves pending.
TEST(PendingRestoreTest, ARestoreClearsOnlyTheChoiceItConsumed) {
  struct Case {
    const char* name;
    bool newer_choice;  // another file chosen while the restore ran
    const char* left;   // the pending file afterwards, or null
  };
  const Case cases[] = {{"nothing chosen meanwhile", false, nullptr}, {"a newer choice", true, "newer.quorvel"}};
  for (const Case& c : cases) {
    PendingRestore pending;
    auto first = set_pending_restore(pending, "first.quorvel", Manifest{});
    ASSERT_TRUE(first.ok());
    if (c.newer_choice) {
      ASSERT_TRUE(set_pending_restore(pending, "newer.quorvel", Manifest{}).ok());
    }
    // Clears by token, not unconditionally. With a newer choice the slot holds another token, so
    // newer.quorvel stays; otherwise the slot becomes empty.
    clear_pending_restore(pending, first->token);
    EXPECT_EQ(pending.file ? pending.file->path.string() : std::string("none"), c.left ? c.left : "none") << c.name;
  }
}

TEST_F(BackupCommandsTest, RestoreWithNothingPendingIsExpired) {
  EXPECT_EQ(err("restore_backup", restore_args(0, kAppPassword)),
            "validation: invalid input: backup selection expired");
}

}  // namespace
}  // namespace quorvel::test
