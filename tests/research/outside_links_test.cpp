// The path checks and the choice of the outside address, with a recording opener; the system
// opener with a stand-in that stays running.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "research/outside_links.h"
#include "research/path_checks.h"
#include "research/research_commands.h"
#include "shell/test_shell.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

struct PathCase {
  std::string path;
  bool accepted;
};

TEST(PathChecks, RelativeUrl) {
  const std::vector<PathCase> cases = {
      {"/", true},
      {"/opinion/123/smith-v-jones/", true},
      {"/a_b.c-d/E9", true},
      {"", false},
      {"opinion/1/", false},
      {"//evil.example/", false},
      {"/a/../b", false},
      {"/a..b", false},
      {"/a b", false},
      {"/a?b=1", false},
      {"/a%20b", false},
      {"/caf\xc3\xa9", false},
      {"/" + std::string(299, 'a'), true},
      {"/" + std::string(300, 'a'), false},
  };
  for (const PathCase& c : cases) {
    Status s = check_relative_url(c.path);
    EXPECT_EQ(s.ok(), c.accepted) << c.path;
    if (!s.ok()) {
      EXPECT_EQ(describe(s.error()), describe(AppError::validation("invalid path")));
    }
  }
}

TEST(PathChecks, PdfPath) {
  const std::vector<PathCase> cases = {
      {"recap/case.1.0.pdf", true},
      {"A/B.PDF", true},
      {"x.Pdf", true},
      {".pdf", true},
      {"", false},
      {"/recap/a.pdf", false},
      {"recap//a.pdf", false},
      {"recap/./a.pdf", false},
      {"recap/../a.pdf", false},
      {"recap/a.pdf/", false},
      {"recap/a.txt", false},
      {"recap/a b.pdf", false},
      {"pdf", false},
      {std::string(296, 'a') + ".pdf", true},
      {std::string(297, 'a') + ".pdf", false},
  };
  for (const PathCase& c : cases) {
    Status s = check_pdf_path(c.path);
    EXPECT_EQ(s.ok(), c.accepted) << c.path;
    if (!s.ok()) {
      EXPECT_EQ(describe(s.error()), describe(AppError::validation("invalid file path")));
    }
  }
}

Research test_research() {
  Research r;
  r.public_base = "https://cl.test";
  r.storage_base = "https://files.cl.test";
  return r;
}

struct LinkCase {
  const char* target;
  std::optional<std::string> path;
  std::optional<std::string> address;  // none: refused with `failure`
  const char* failure;
};

TEST(OpenResearchLink, ChoosesTheAddressOrRefusesBeforeOpening) {
  const std::vector<LinkCase> cases = {
      {"courtlistener", "/opinion/12/", "https://cl.test/opinion/12/", ""},
      {"courtlistener", "/", "https://cl.test/", ""},
      {"courtlistener", std::nullopt, std::nullopt, "path is required"},
      {"courtlistener", "", std::nullopt, "invalid path"},
      {"courtlistener", "opinion/1/", std::nullopt, "invalid path"},
      {"courtlistener", "/a/../b", std::nullopt, "invalid path"},
      {"courtlistener_storage", "recap/gov.1.0.pdf", "https://files.cl.test/recap/gov.1.0.pdf", ""},
      {"courtlistener_storage", "A/B.PDF", "https://files.cl.test/A/B.PDF", ""},
      {"courtlistener_storage", std::nullopt, std::nullopt, "path is required"},
      {"courtlistener_storage", "/recap/a.pdf", std::nullopt, "invalid file path"},
      {"courtlistener_storage", "/opinion/12/", std::nullopt, "invalid file path"},
      {"courtlistener_api_help", std::nullopt, kCourtListenerApiHelpUrl, ""},
      {"courtlistener_register", "not a path at all", kCourtListenerRegisterUrl, ""},
      {"courtlistener_register", std::nullopt, kCourtListenerRegisterUrl, ""},
      {"rama_judicial", "//x", kRamaJudicialUrl, ""},
      {"CourtListener", "/opinion/12/", std::nullopt, "unknown link"},
      {"", std::nullopt, std::nullopt, "unknown link"},
      {"courtlistener ", "/", std::nullopt, "unknown link"},
  };
  const Research research = test_research();
  for (const LinkCase& c : cases) {
    std::vector<std::string> opened;
    auto r = open_research_link(research, c.target, c.path, [&](const std::string& a) {
      opened.push_back(a);
      return ok_status();
    });
    std::string label = std::string(c.target) + " " + c.path.value_or("<none>");
    if (c.address) {
      ASSERT_TRUE(r.ok()) << label << ": " << describe(r.error());
      EXPECT_EQ(*r, *c.address) << label;
      EXPECT_EQ(opened, std::vector<std::string>{*c.address}) << label;
    } else {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(describe(r.error()), describe(AppError::validation(c.failure))) << label;
      EXPECT_TRUE(opened.empty()) << label;
    }
  }
}

TEST(OpenResearchLink, FixedPagesHaveTheirPaths) {
  EXPECT_EQ(std::string(kCourtListenerApiHelpUrl), std::string(kCourtListenerBase) + "/help/api/rest/");
  EXPECT_EQ(std::string(kCourtListenerRegisterUrl), std::string(kCourtListenerBase) + "/register/");
  EXPECT_TRUE(std::string_view(kRamaJudicialUrl).ends_with(".pr/"));
}

TEST(OpenResearchLink, AnOpenerFailureIsPassedOn) {
  auto r = open_research_link(test_research(), "courtlistener", std::string("/x/"),
                              [](const std::string&) -> Status { return AppError::io("no handler"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(describe(r.error()), describe(AppError::io("no handler")));
}

// The system opener with PATH pointing at a folder that holds a stand-in xdg-open (or none), so
// no browser starts. The stand-in records its arguments and then stays until the test releases
// it: a slow handler, whose answer must not be waited for.
class SystemOpenerTest : public ::testing::Test {
 protected:
  SystemOpenerTest() {
    if (const char* p = std::getenv("PATH")) saved_path_ = p;
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~SystemOpenerTest() override { setenv("PATH", saved_path_.c_str(), 1); }

  // A stand-in that writes its arguments, one a line, to `args.txt`, waits for `release()` and
  // then exits with `code`.
  void install_opener(int code) {
    for (const char* fifo : {"hold", "ended"}) {
      std::filesystem::remove(dir_.path() / fifo);
      ASSERT_EQ(::mkfifo((dir_.path() / fifo).c_str(), 0600), 0);
    }
    auto script = dir_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << recorded().string()
                          << "\"\nread go < \"" << (dir_.path() / "hold").string() << "\"\necho ended > \""
                          << (dir_.path() / "ended").string() << "\"\nexit " << code << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  // Lets the waiting stand-in go on and waits until it has ended. Opening the FIFO completes only
  // while the stand-in waits at its read, so the stand-in was still running until here.
  void release() {
    { std::ofstream(dir_.path() / "hold") << "go\n"; }
    std::ifstream ended(dir_.path() / "ended");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ended), {}), "ended\n");
  }
  std::filesystem::path recorded() const { return dir_.path() / "args.txt"; }
  std::string recorded_text() const {
    std::ifstream in(recorded());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  std::string saved_path_;
};

// The answer comes while the opener still runs, whatever its exit will be.
TEST_F(SystemOpenerTest, AnswersOnStartAndHandsTheAddressAsOneArgument) {
  const std::string address = "https://cl.test/opinion/1/?a=1&b=$(touch x) two";
  for (int code : {0, 4}) {
    install_opener(code);
    Status s = open_url_with_system(address);
    EXPECT_TRUE(s.ok()) << code << ": " << describe(s.error());
    release();
    EXPECT_EQ(recorded_text(), address + "\n") << code;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
  }
}

// Through the command table: research_open_link answers while the opener is held, and another
// command is answered after it, before the opener ends.
TEST_F(SystemOpenerTest, TheCommandAnswersWhileTheOpenerRunsAndOthersGoOn) {
  TestShell shell;
  Runtime runtime;
  Application app{shell, runtime};
  CommandRegistry registry;
  auto research = std::make_shared<Research>(test_research());
  shell.manage(research);
  register_research_commands(registry);
  install_opener(0);
  auto opened = test::call_command(app, registry, "research_open_link", R"({"target":"rama_judicial"})");
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(opened.json, compact_json(OrderedJson(std::string(kRamaJudicialUrl))));
  auto categories = test::call_command(app, registry, "research_categories");
  EXPECT_TRUE(categories.ok);
  release();
  EXPECT_EQ(recorded_text(), std::string(kRamaJudicialUrl) + "\n");
}

TEST_F(SystemOpenerTest, AMissingOpenerIsIo) {
  Status s = open_url_with_system("https://cl.test/");
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(describe(s.error()).find("could not start xdg-open") != std::string::npos) << describe(s.error());
}

}  // namespace
}  // namespace quorvel
