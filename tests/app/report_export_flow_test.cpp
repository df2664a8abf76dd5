// export_report through the built harness and its scripted save dialog: the file is written and
// then logged; a folder that the program may not write to gives `io`, no file and no entry.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Takes a harness from set-up to an archive with one closed session, then requests the same CSV
// report twice: first into a read-only folder, then to a writable path. Ids from earlier answers
// are spliced into later commands, with q turning each into a quoted JSON string. A dialog path
// has to be queued before each export, and the activity count goes from 0 to 1 only with the
// second.
std::string q(const std::string& s) { return compact_json(OrderedJson(s)); }

// Root writes through any mode bits; without the capability that allows it, it cannot.
std::vector<std::string> unprivileged() {
  if (::geteuid() != 0) return {};
  // A program run by root regains whatever the bounding set allows, so the capabilities are
  // dropped there; otherwise the 0555 folder would not stop the write.
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
}

TEST(ReportExportFlow, WritesThenLogsAndRefusesAFolderWithoutWritePermission) {
  if (::geteuid() == 0 && ::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is missing";
  test::TempDir dir;
  test::Harness h(dir / "data", unprivileged());
  // ASSERT macros cannot be used in a lambda that returns a value, so a line that fails to parse
  // is recorded with EXPECT and yields an empty Json.
  auto value = [&](const std::string& cmd, const std::string& args) {
    std::string line = h.call(R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
    auto j = parse_json_strict(line);
    EXPECT_TRUE(j.ok()) << line;
    return j.ok() ? *j : Json();
  };
  Json set = value("setup", R"({"profile":{"full_name":"Ana","email":"a@x.es","firm_name":"F","bar_number":"1"},)"
                            R"("password":"correct horse battery","locale":"es"})");
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  std::string archive =
      value("create_archive", R"({"input":{"kind":"person","display_name":"Río"}})")["ok"]["archive"]["id"];
  std::string session = value("open_archive", R"({"id":)" + q(archive) + "}")["ok"]["session"]["id"];
  ASSERT_TRUE(
      value("close_session", R"({"sessionId":)" + q(session) + R"(,"lines":[{"revision_type_id":"consultation"}]})")
          .contains("ok"));
  auto exports = [&] {
    size_t n = 0;
    Json activity = value("archive_activity", R"({"archiveId":)" + q(archive) + "}");
    for (const Json& e : activity["ok"]) n += e["kind"] == "report_exported";
    return n;
  };
  const std::string req =
      R"({"req":{"filter":{"from":"2000-01-01T00:00:00Z","to":"2100-01-01T00:00:00Z","archive_id":)" + q(archive) +
      R"(},"csv":true,"lang":"es","title":"","subtitle":"","file_name":"informe.csv"}})";

  auto denied = dir / "denied";
  // Mode 0555 leaves read and search permission, so the test can still list the folder to see that
  // it is empty.
  ASSERT_EQ(::mkdir(denied.c_str(), 0555), 0);
  h.send(R"({"dialog":)" + q((denied / "informe.csv").string()) + "}");
  Json refused = value("export_report", req);
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"]["code"], "io");
  EXPECT_TRUE(std::filesystem::is_empty(denied));
  EXPECT_EQ(exports(), 0u);

  auto target = dir / "informe.csv";
  h.send(R"({"dialog":)" + q(target.string()) + "}");
  EXPECT_EQ(value("export_report", req)["ok"], target.string());
  auto bytes = read_file_text(target, kSmallFileLimit);
  ASSERT_TRUE(bytes.ok());
  // The file has to begin with the UTF-8 byte order mark, directly followed by the quoted first
  // heading; rfind at position 0 tests only the start.
  EXPECT_EQ(bytes->rfind("\xEF\xBB\xBF\"Fecha\",", 0), 0u);
  EXPECT_NE(bytes->find("\"Río\""), std::string::npos);
  EXPECT_EQ(exports(), 1u);
}

}  // namespace
}  // namespace quorvel
