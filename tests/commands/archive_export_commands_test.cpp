/*
 * Runs the archive export through the command registry, with the folder dialog answered in
 * advance, and checks both the JSON answers and the folders left on disk. The fixture joins the
 * export fixture, which supplies the state and the archives, with a small test application that
 * the commands run in. The first test takes one command through its outcomes in turn, and its
 * later steps build on folders written by earlier ones. The second runs an export on a thread of
 * its own, halts it in the middle of its files and calls other commands meanwhile, to show that
 * writing does not hold the state lock.
 */
#include "commands/archive_export_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/app_commands.h"
#include "commands/session_commands.h"
#include "core/export/archive_export_fixture.h"
#include "research/research_page.h"
#include "support/command_call.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class ArchiveExportCommandTest : public ::testing::Test, public test::ArchiveExportFixture {
 protected:
  // The commands find the state through the shell, so it is handed over first. The vault and
  // session commands are there for the second test, which calls them during an export.
  ArchiveExportCommandTest() {
    shell_.manage(state);
    register_archive_export_commands(registry_, render_research_page);
    register_vault_commands(registry_);
    register_session_commands(registry_);
  }

  RecordedCall::Answer call(const std::string& name, const std::string& args = "{}") {
    return test::call_command(app_, registry_, name, args);
  }

  // The folder names carry a date, so the time zone is fixed to give the same day on every
  // machine.
  test::TzScope tz_{"UTC"};
  TestShell shell_;
  Runtime runtime_;
  // Holds references to the shell and the runtime, so both must stay declared above it: members
  // are built in the order of their declaration.
  Application app_{shell_, runtime_};
  CommandRegistry registry_;
};

TEST_F(ArchiveExportCommandTest, AnswersTheResultsInOrderOrNullOrTheFirstFailure) {
  const std::string a = new_archive("Ana");
  const std::string b = new_archive("Bea");

  // No dialog answer is queued yet: an empty list is refused before the user is asked for a
  // folder.
  auto nothing = call("export_archives", R"({"ids":[],"lang":"es"})");
  EXPECT_FALSE(nothing.ok);
  EXPECT_EQ(nothing.json, error_object_text(AppError::validation("nothing to export")));

  shell_.dialogs().push(DialogCancel{});
  auto cancelled = call("export_archives", R"({"ids":[")" + a + R"("],"lang":"es"})");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  EXPECT_FALSE(fs::exists(out()));

  shell_.dialogs().push(out());
  auto two = call("export_archives", R"({"ids":[")" + b + R"(",")" + a + R"("],"lang":"en"})");
  ASSERT_TRUE(two.ok) << two.json;
  // The results follow the order of the request, Bea before Ana, and not the order of creation.
  EXPECT_EQ(two.json, R"([{"folder":")" + (out() / "Bea - 2026-03-04").string() +
                          R"(","notes":0,"documents":0,"attachments":0,"research":0},{"folder":")" +
                          (out() / "Ana - 2026-03-04").string() +
                          R"(","notes":0,"documents":0,"attachments":0,"research":0}])");
  EXPECT_TRUE(fs::exists(out() / "Bea - 2026-03-04/Details.txt"));

  // The export is not undone as a whole: Ana is written before the second id turns out to be
  // unknown. Her folder from the previous step already exists, so the new one gets the suffix (2).
  // The language also picks the file name, Datos.txt here and Details.txt above.
  shell_.dialogs().push(out());
  auto missing = call("export_archives", R"({"ids":[")" + a + R"(","nope"],"lang":"es"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, error_object_text(AppError::not_found("archive")));
  EXPECT_TRUE(fs::exists(out() / "Ana - 2026-03-04 (2)/Datos.txt")) << "the first archive was written";

  auto bad = call("export_archives", R"({"ids":"x","lang":"es"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("invalid args `ids` for command `export_archives`"), std::string::npos) << bad.json;
}

// While the files of a large archive are written, other commands take the lock and answer.
TEST_F(ArchiveExportCommandTest, StatusAndHeartbeatAnswerWhileAnExportRuns) {
  const std::string id = filled_archive();
  for (int i = 0; i < 6; ++i)
    attach(id, std::nullopt, "grande-" + std::to_string(i) + ".bin", std::string(4 << 20, char('a' + i)));

  // Guards the two flags and the counter, which both threads use.
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, released = false;
  int files_after = 0;
  // The hook halts the export at the first large attachment and counts the files that come after
  // it. Waiting gives up the mutex, so the main thread can see `reached` and later set `released`.
  ArchiveExportHooks hooks{render_research_page,
                           [&](const fs::path& file) {
                             std::unique_lock<std::mutex> l(mu);
                             if (reached) {
                               ++files_after;
                               return;
                             }
                             if (file.filename().string().rfind("grande-", 0) != 0) return;
                             reached = true;
                             cv.notify_all();
                             // Bounded, so a regression fails the test instead of hanging it.
                             cv.wait_for(l, std::chrono::seconds(60), [&] { return released; });
                           },
                           {}};
  // Starts as an error, so an export that never ran cannot pass for a successful one. It is read
  // only after the join and needs no lock.
  Result<std::vector<ArchiveExportSummary>> done = AppError::io("not run");
  std::thread exporter([&] { done = run({id}, "es", hooks); });
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return reached; }))
        << "the export never reached its attachments";
  }
  auto status = call("app_status");
  auto beat = call("heartbeat");
  {
    std::lock_guard<std::mutex> l(mu);
    // An EXPECT, so that on failure the test still goes on to release and join the exporter.
    EXPECT_EQ(files_after, 0) << "the export was still running when both commands answered";
    released = true;
  }
  cv.notify_all();
  exporter.join();
  EXPECT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find("\"unlocked\""), std::string::npos) << status.json;
  EXPECT_TRUE(beat.ok) << beat.json;
  EXPECT_EQ(beat.json, "null");
  ASSERT_TRUE(done.ok()) << describe(done.error());
  // Six attachments were added here; the other three come with the filled archive.
  EXPECT_EQ(done->front().attachments, 9);
  EXPECT_GT(files_after, 0);
}

}  // namespace
}  // namespace quorvel
