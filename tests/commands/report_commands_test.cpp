// The report commands through the test shell: report, report_totals and export_report with the
// scripted save dialog.
#include "commands/report_commands.h"

#include <gtest/gtest.h>

#include "command_shell.h"
#include "platform/files.h"

namespace quorvel::test {
namespace {

// The two members stand without braces, so filter() can append more members before it closes the
// object. The year contains the fixture's session of 1 May 2025.
constexpr const char* kRange = R"("from":"2025-01-01T00:00:00Z","to":"2026-01-01T00:00:00Z")";
// The exact total of a report with no sessions: amounts is an empty object, not a zero under some
// currency. The member order is part of the comparison because answers are compared as text.
constexpr const char* kZeroTotal =
    R"({"key":"total","label_es":"Total","label_en":"Total","sessions":0,"duration_s":0,"billed_minutes":0,"amounts":{}})";
// The English CSV must begin with the UTF-8 byte order mark, then a header row whose cells are all
// quoted, ended by CRLF.
constexpr const char* kBomHeaderEn =
    "\xEF\xBB\xBF\"Date\",\"Client\",\"Case\",\"Type\",\"Duration (min)\",\"Billed (min)\",\"Rate\",\"Amount\","
    "\"Currency\",\"Description\",\"Amount at rates\"\r\n";

// Each test starts with one archive holding one closed session in EUR, so every expected count and
// amount below can be worked out from that single row.
class ReportCommands : public CommandShellTest {
 protected:
  ReportCommands() {
    register_report_commands(registry_);
    // The archive has to be created first, because the session insert binds its id as ?1.
    archive_ = create(R"({"kind":"person","display_name":"Ana"})");
    auto s = state_->lock();
    const Database& db = s->unlocked->db;
    // The figures agree with each other: 3600 s is 60 billed minutes, and at 5000 cents an hour
    // that gives 5000 cents. The accent in the summary lets the CSV test check that text beyond
    // ASCII survives.
    auto st = db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, currency,\n"
        "duration_s, billed_minutes, amount_cents, pricing, rate_cents, summary)\n"
        "VALUES ('s1', ?1, '2025-05-01T10:00:00Z', '2025-05-01T10:00:00Z', '2025-05-01T11:00:00Z', 'user', 'EUR',\n"
        "3600, 60, 5000, 'hourly', 5000, 'Reunión')",
        archive_);
    EXPECT_TRUE(st.ok()) << describe(st.error());
  }
  // A non-empty extra must begin with its own comma, since it is pasted straight after kRange:
  // passing ,"case_id":null gives an object with from, to and case_id.
  static std::string filter(const std::string& extra = "") { return std::string("{") + kRange + extra + "}"; }
  // The file name goes through the JSON writer, so any character in it stays valid JSON, while f
  // is pasted in raw and must already be a complete JSON value.
  static std::string req(const std::string& file_name, bool csv = true, const std::string& f = filter()) {
    return R"({"req":{"filter":)" + f + R"(,"csv":)" + (csv ? "true" : "false") +
           R"(,"lang":"en","title":"T","subtitle":"S","file_name":)" + compact_json(OrderedJson(file_name)) + "}}";
  }
  // In SQL, joining text to a NULL gives NULL, so this text is only compared after an export
  // filtered to one archive; the other checks just count the rows.
  std::vector<std::string> report_events() {
    return rows("SELECT archive_id || '|' || payload FROM event_log WHERE kind = 'report_exported' ORDER BY seq");
  }
  std::string archive_;
};

TEST_F(ReportCommands, ArgumentFaultsArePlainTexts) {
  // A missing argument is worded as a missing required key of the command, but a gap inside an
  // argument as a missing field. Dates such as "a" and "b" draw no complaint here because the
  // shape is checked before the dates. The export case with csv "yes" also lacks lang and
  // file_name, yet the wrong type is what gets reported.
  const ArgCase cases[] = {
      {"report", R"({})", "filter", "command report missing required key filter"},
      {"report", R"({"filter":[]})", "filter", "invalid type: sequence, expected a map"},
      {"report", R"({"filter":{"to":"2026-01-01T00:00:00Z"}})", "filter", "missing field `from`"},
      {"report", R"({"filter":{"from":"2025-01-01T00:00:00Z"}})", "filter", "missing field `to`"},
      {"report", R"({"filter":{"from":1,"to":"x"}})", "filter", "invalid type: integer `1`, expected a string"},
      {"report", R"({"filter":{"from":"a","to":"b","revision_type_ids":null}})", "filter",
       "invalid type: null, expected a sequence of strings"},
      {"report", R"({"filter":{"from":"a","to":"b","revision_type_ids":[1]}})", "filter",
       "invalid type: integer `1`, expected a string"},
      {"report", R"({"filter":{"from":"a","to":"b","archive_id":5}})", "filter",
       "invalid type: integer `5`, expected a string"},
      {"report_totals", R"({"ranges":[]})", "filter", "command report_totals missing required key filter"},
      {"report_totals", R"({"filter":{"from":"a","to":"b"}})", "ranges",
       "command report_totals missing required key ranges"},
      {"report_totals", R"({"filter":{"from":"a","to":"b"},"ranges":[["a","b","c"]]})", "ranges",
       "invalid length 3, expected a tuple of size 2"},
      {"report_totals", R"({"filter":{"from":"a","to":"b"},"ranges":[["a"]]})", "ranges",
       "invalid length 1, expected a tuple of size 2"},
      {"report_totals", R"({"filter":{"from":"a","to":"b"},"ranges":[["a",2]]})", "ranges",
       "invalid type: integer `2`, expected a string"},
      {"export_report", R"({})", "req", "command export_report missing required key req"},
      {"export_report", R"({"req":{"csv":true,"lang":"en","title":"","subtitle":"","file_name":"x"}})", "req",
       "missing field `filter`"},
      {"export_report", R"({"req":{"filter":{"from":"a","to":"b"},"csv":"yes"}})", "req",
       "invalid type: string \"yes\", expected a boolean"},
      {"export_report", R"({"req":{"filter":{"from":"a","to":"b"},"csv":true,"lang":"en","title":"","subtitle":""}})",
       "req", "missing field `file_name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), arg_fault(c.key, c.command, c.reason)) << c.args;
  // Malformed arguments are refused before the save dialog is asked for anything.
  EXPECT_TRUE(shell_.save_requests().empty());
}

TEST_F(ReportCommands, ReportAndTotalsAnswerTheQuery) {
  // A null case_id counts as no case filter, and an unknown member such as other is ignored
  // instead of refused.
  Json d = *parse_json_strict(ok("report", R"({"filter":)" + filter(R"(,"case_id":null,"other":1)") + "}"));
  ASSERT_EQ(d["rows"].size(), 1u);
  EXPECT_EQ(d["rows"][0]["session_id"], "s1");
  // The fixture inserts no separate line records, so a session without them still has to answer
  // with one line.
  EXPECT_EQ(d["rows"][0]["lines"].size(), 1u);
  EXPECT_EQ(d["total"]["amounts"], Json::parse(R"({"EUR":5000})"));
  EXPECT_EQ(d["by_archive"][0]["label_en"], "Ana");
  // A range whose end lies before its start is no error; it gives an empty report with the zero
  // total.
  EXPECT_EQ(ok("report", R"({"filter":{"from":"2026-01-01T00:00:00Z","to":"2025-01-01T00:00:00Z"}})"),
            std::string(R"({"rows":[],"by_archive":[],"by_type":[],"total":)") + kZeroTotal + R"(,"changes":[]})");
  // The 201 ids are all the same "t", so the refusal counts the ids as received, not the distinct
  // ones.
  std::string types201 = "[";
  for (int i = 0; i < 201; ++i) types201 += (i ? ",\"t\"" : "\"t\"");
  types201 += "]";
  EXPECT_EQ(err("report", R"({"filter":)" + filter(R"(,"revision_type_ids":)" + types201) + "}"),
            invalid("too many types"));
  // A date without a time is refused, even though the other end of the range is complete.
  EXPECT_EQ(err("report", R"({"filter":{"from":"2025-01-01","to":"2026-01-01T00:00:00Z"}})"),
            invalid("invalid date range"));

  // The filter's own dates are empty and still accepted, as the ranges supply the dates. The
  // session falls in the May range and the June one stays empty.
  const std::string totals_args =
      R"({"filter":{"from":"","to":""},"ranges":[["2025-05-01T00:00:00Z","2025-06-01T00:00:00Z"],)"
      R"(["2025-06-01T00:00:00Z","2025-07-01T00:00:00Z"]]})";
  // There is one total for each range, in the order given, and an empty range keeps its place with
  // the zero total.
  EXPECT_EQ(
      ok("report_totals", totals_args),
      R"([{"key":"total","label_es":"Total","label_en":"Total","sessions":1,"duration_s":3600,"billed_minutes":60,)"
      R"("amounts":{"EUR":5000}},)" +
          std::string(kZeroTotal) + "]");
  // One malformed range fails the whole call; no partial list comes back for the valid one before
  // it.
  EXPECT_EQ(err("report_totals",
                R"({"filter":{"from":"","to":""},"ranges":[["2025-05-01T00:00:00Z","2025-06-01T00:00:00Z"],)"
                R"(["2025-06-01","2025-07-01T00:00:00Z"]]})"),
            invalid("invalid date range"));

  lock_store();
  // With no ranges the answer is an empty list even while the store is locked; the lock only shows
  // once there is a range to total.
  EXPECT_EQ(ok("report_totals", R"({"filter":{"from":"","to":""},"ranges":[]})"), "[]");
  EXPECT_EQ(err("report_totals", totals_args), error_of(AppError::locked()));
  EXPECT_EQ(err("report", R"({"filter":)" + filter() + "}"), error_of(AppError::locked()));
}

TEST_F(ReportCommands, ExportWritesTheChosenFileAndThenLogsIt) {
  auto target = dir_ / "informe.csv";
  // The shell answers a save dialog from this scripted queue, so each target has to be pushed
  // before the export that uses it.
  shell_.dialogs().push(target);
  EXPECT_EQ(ok("export_report", req("a/b:c*d?.csv", true, filter(R"(,"archive_id":")" + archive_ + "\""))),
            compact_json(OrderedJson(target.string())));
  auto saves = shell_.save_requests();
  ASSERT_EQ(saves.size(), 1u);
  // The characters / : * ? are dropped from the suggestion, which turns a/b:c*d?.csv into
  // abcd.csv. The file is still written to the path the dialog answered.
  EXPECT_EQ(saves[0].suggested_name, "abcd.csv");
  EXPECT_EQ(saves[0].filter->name, "CSV");
  EXPECT_EQ(saves[0].filter->extensions, std::vector<std::string>{"csv"});
  auto bytes = read_file_text(target, kSmallFileLimit);
  ASSERT_TRUE(bytes.ok());
  // rfind with position 0 can only match at the very start, so this is a prefix test that reads no
  // further into the file.
  EXPECT_EQ(bytes->rfind(kBomHeaderEn, 0), 0u);
  EXPECT_NE(bytes->find("\"Reunión\""), std::string::npos);
  // The logged payload holds the format, the range and the number of sessions, and neither the
  // title nor the chosen path.
  EXPECT_EQ(report_events(),
            (std::vector<std::string>{
                archive_ +
                R"(|{"format":"csv","from":"2025-01-01T00:00:00Z","sessions":1,"to":"2026-01-01T00:00:00Z"})"}));

  // The PDF.
  shell_.dialogs().push(dir_ / "informe.pdf");
  EXPECT_EQ(ok("export_report", req("informe", false)), compact_json(OrderedJson((dir_ / "informe.pdf").string())));
  EXPECT_EQ(shell_.save_requests().back().filter->name, "PDF");
  // The limit of 1 << 24 is 16,777,216 bytes. Only the PDF signature is checked, not the layout.
  EXPECT_EQ(read_file_text(dir_ / "informe.pdf", 1 << 24)->rfind("%PDF-", 0), 0u);
  EXPECT_EQ(report_events().size(), 2u);
  // The PDF is removed so that the count of folder entries below can expect the CSV alone.
  ASSERT_TRUE(std::filesystem::remove(dir_ / "informe.pdf"));
  // Overwriting: the new content replaces the old, and only the target is left in the folder.
  shell_.dialogs().push(target);
  ok("export_report", req("informe.csv", true, filter(R"(,"case_id":"general")")));
  EXPECT_EQ(report_events().size(), 3u);
  // Each comparison adds 1 or 0, so this counts everything in the folder except the store's own
  // data directory. A temporary file left behind by the replacement would make it 2.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.path() != dir_ / "data";
  EXPECT_EQ(entries, 1u);
}

TEST_F(ReportCommands, NothingIsWrittenOrLoggedWhenTheExportStops) {
  auto target = dir_ / "kept.csv";
  // The file starts with known content, so each failed export below can be shown to have left it
  // alone or put it back.
  ASSERT_TRUE(write_file_atomic(target, "old content").ok());
  // Checks the folder as well as the content: a temporary or backup file left by a stopped export
  // would raise the count above one.
  auto only_target_left = [&] {
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) entries += e.path() != dir_ / "data";
    return entries == 1u;
  };
  // Cancelled: null, and the store is not touched.
  shell_.dialogs().push(DialogCancel{});
  EXPECT_EQ(ok("export_report", req("x.csv")), "null");
  // Without the practice profile the PDF stops: the dialog asks for a PDF, then the profile's error.
  ASSERT_TRUE(db().exec("DELETE FROM profile").ok());
  shell_.dialogs().push(target);
  // The profile stays deleted for the rest of the test. The later exports are CSV, and the io
  // error for the missing folder shows that a CSV gets as far as writing without a profile.
  EXPECT_EQ(parse_json_strict(err("export_report", req("<>|", false)))->at("code"), "database");
  // Every character of "<>|" is dropped, so the suggestion falls back to a default name with the
  // extension of the chosen format.
  EXPECT_EQ(shell_.save_requests().back().suggested_name, "quorvel.pdf");
  EXPECT_EQ(shell_.save_requests().back().filter->name, "PDF");
  // A report error.
  shell_.dialogs().push(target);
  EXPECT_EQ(err("export_report", req("x.csv", true, R"({"from":"2025","to":"2026-01-01T00:00:00Z"})")),
            invalid("invalid date range"));
  // A folder that does not exist.
  shell_.dialogs().push(dir_ / "missing" / "x.csv");
  EXPECT_EQ(parse_json_strict(err("export_report", req("x.csv")))->at("code"), "io");
  // The event log refuses the entry: the written bytes are removed, the old file stays.
  {
    // The block gives the lock back before the export runs. The trigger is a temporary one, so it
    // belongs to this connection and is not stored in the database file.
    auto s = state_->lock();
    ASSERT_TRUE(s->unlocked->db
                    .exec("CREATE TEMP TRIGGER refuse_event BEFORE INSERT ON main.event_log "
                          "BEGIN SELECT RAISE(ABORT, 'event log refused'); END")
                    .ok());
  }
  shell_.dialogs().push(target);
  EXPECT_EQ(parse_json_strict(err("export_report", req("x.csv")))->at("code"), "database");
  EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "old content");
  EXPECT_TRUE(only_target_left());
  // The trigger has to go before the next case; otherwise the insert would be refused and the
  // commit never reached.
  ASSERT_TRUE(db().exec("DROP TRIGGER temp.refuse_event").ok());
  // The commit fails with the new file in place: the old file comes back.
  fail_event_commits(db(), true);
  shell_.dialogs().push(target);
  EXPECT_EQ(parse_json_strict(err("export_report", req("x.csv")))->at("code"), "database");
  EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "old content");
  EXPECT_TRUE(only_target_left());
  fail_event_commits(db(), false);
  // None of the failed exports above may leave an entry. This is read before the store is locked.
  EXPECT_TRUE(report_events().empty());
  // Locked after the dialog.
  lock_store();
  shell_.dialogs().push(target);
  EXPECT_EQ(err("export_report", req("x.csv")), error_of(AppError::locked()));
  EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "old content");
  EXPECT_TRUE(only_target_left());
}

}  // namespace
}  // namespace quorvel::test
