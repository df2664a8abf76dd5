// The three synchronous research commands through the registry and the recording test shell.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "research/court_catalogue.h"
#include "research/research_categories.h"
#include "research/research_commands.h"
#include "shell/test_shell.h"
#include "support/command_call.h"

namespace quorvel {
namespace {

// Runs the commands through a real registry with a fake opener in place of the desktop one. The
// opener writes each address into opened_, so a test can check both the JSON answer and what would
// have been opened.
class ResearchCommandsTest : public ::testing::Test {
 protected:
  ResearchCommandsTest() {
    auto research = std::make_shared<Research>();
    research->public_base = kCourtListenerBase;
    research->storage_base = kCourtListenerStorageBase;
    shell_.manage(research);
    // The callback captures this and is handed to registry_, a member of the same fixture, so both
    // have the same lifetime. opener_fails_ is read at call time, which lets a test switch it on
    // after construction.
    register_research_commands(registry_, [this](const std::string& address) -> Status {
      std::lock_guard<std::mutex> l(mu_);
      opened_.push_back(address);
      // The address is recorded before the failure is returned, so a failing opener still leaves
      // its entry in opened_.
      if (opener_fails_) return AppError::io("xdg-open exited with status 3");
      return ok_status();
    });
  }

  RecordedCall::Answer call(const std::string& name, const std::string& args = "{}") {
    return test::call_command(app_, registry_, name, args);
  }
  std::vector<std::string> opened() {
    std::lock_guard<std::mutex> l(mu_);
    return opened_;
  }
  // Answers arrive as JSON text, so a plain string is compared with its quotes and escapes,
  // produced by the same serializer.
  static std::string json_text(const std::string& s) { return compact_json(OrderedJson(s)); }
  // A fault in the arguments is a bare JSON string, unlike a validation error, which is an error
  // object built by error_object_text.
  static std::string arg_fault(const std::string& key, const std::string& reason) {
    return json_text("invalid args `" + key + "` for command `research_open_link`: " + reason);
  }

  TestShell shell_;
  Runtime runtime_;
  Application app_{shell_, runtime_};
  CommandRegistry registry_;
  std::mutex mu_;
  std::vector<std::string> opened_;
  bool opener_fails_ = false;
};

TEST_F(ResearchCommandsTest, AllThreeAreSynchronous) {
  for (const char* name : {"research_courts", "research_categories", "research_open_link"}) {
    const CommandEntry* e = registry_.find(name);
    ASSERT_NE(e, nullptr) << name;
    EXPECT_EQ(e->mode, AnswerMode::synchronous) << name;
  }
}

TEST_F(ResearchCommandsTest, CourtsAnswerIdenticalJsonOnEveryCall) {
  auto first = call("research_courts");
  auto second = call("research_courts");
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(first.json, second.json);
  // Comparing text and not parsed values pins member order and spacing as well as content.
  EXPECT_EQ(first.json, records_text(court_catalogue(), kCourtGroupFields));
  auto parsed = parse_ordered_json_strict(first.json);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 58u);
  const auto& pr =
      *std::find_if(parsed->begin(), parsed->end(), [](const auto& g) { return g["key"] == "Puerto Rico"; });
  EXPECT_EQ(
      compact_json(pr["courts"][1]),
      R"({"id":"ca1","name":"Court of Appeals for the First Circuit","short_name":"Court of Appeals for the First Circuit","citation":"1st Cir.","level":"appellate","in_use":true})");
  std::vector<std::string> members;
  // The strict ordered parser keeps members in the order of the text, so this list fails if key,
  // kind and courts swap places.
  for (auto it = pr.begin(); it != pr.end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"key", "kind", "courts"}));
  EXPECT_EQ(pr["kind"], "territory");
}

TEST_F(ResearchCommandsTest, CategoriesAnswerTheTables) {
  auto a = call("research_categories");
  ASSERT_TRUE(a.ok);
  // Both sides come from the same table function, so this proves that the command passes the
  // tables through unchanged; it does not check their contents.
  EXPECT_EQ(a.json, compact_json(research_categories_json()));
}

struct OpenCase {
  const char* args;
  bool ok;
  std::string answer;  // the opened address, or the rejection
};

TEST_F(ResearchCommandsTest, OpenLinkTargetsAndPaths) {
  const std::string storage = kCourtListenerStorageBase;
  const std::string site = kCourtListenerBase;
  auto invalid = [](const char* text) { return error_object_text(AppError::validation(text)); };
  // The two targets that take a path want opposite forms: a site path must begin with a slash,
  // while a storage path must not and gets one when joined to its base. The other targets have a
  // fixed address and ignore the path, so "../../etc" still opens /register/. A null path counts
  // as an absent one, and target names are case-sensitive.
  const std::vector<OpenCase> cases = {
      {R"({"target":"courtlistener","path":"/opinion/12/"})", true, site + "/opinion/12/"},
      {R"({"target":"courtlistener_storage","path":"recap/gov.uscourts.1.0.pdf"})", true,
       storage + "/recap/gov.uscourts.1.0.pdf"},
      {R"({"target":"courtlistener_api_help"})", true, site + "/help/api/rest/"},
      {R"({"target":"courtlistener_register","path":"../../etc"})", true, site + "/register/"},
      {R"({"target":"rama_judicial","path":null})", true, kRamaJudicialUrl},
      {R"({"target":"courtlistener"})", false, invalid("path is required")},
      {R"({"target":"courtlistener","path":null})", false, invalid("path is required")},
      {R"({"target":"courtlistener","path":"opinion/1/"})", false, invalid("invalid path")},
      {R"({"target":"courtlistener_storage"})", false, invalid("path is required")},
      {R"({"target":"courtlistener_storage","path":"/recap/a.pdf"})", false, invalid("invalid file path")},
      {R"({"target":"CourtListener","path":"/"})", false, invalid("unknown link")},
      {R"({"target":""})", false, invalid("unknown link")},
      {R"({})", false, arg_fault("target", "command research_open_link missing required key target")},
  };
  for (const OpenCase& c : cases) {
    // Empties the record so that each row is judged only by its own address.
    opened_.clear();
    auto a = call("research_open_link", c.args);
    EXPECT_EQ(a.ok, c.ok) << c.args << " -> " << a.json;
    if (c.ok) {
      EXPECT_EQ(a.json, json_text(c.answer)) << c.args;
      EXPECT_EQ(opened(), std::vector<std::string>{c.answer}) << c.args;
    } else {
      EXPECT_EQ(a.json, c.answer) << c.args;
      // A rejected link must be refused before the opener is reached, not merely answered with an
      // error.
      EXPECT_TRUE(opened().empty()) << c.args;
    }
  }
}

// A value of the wrong JSON type is refused while the arguments are read, so the answer is a bare
// string starting with "invalid args" and no error object. The 7 is refused even though its target
// is a known one.
TEST_F(ResearchCommandsTest, OpenLinkIllTypedArgumentsAreShellFaults) {
  for (const char* args : {R"({"target":5})", R"({"target":"courtlistener","path":7})"}) {
    auto a = call("research_open_link", args);
    EXPECT_FALSE(a.ok) << args;
    auto parsed = parse_json_strict(a.json);
    ASSERT_TRUE(parsed.ok());
    ASSERT_TRUE(parsed->is_string()) << a.json;
    EXPECT_TRUE(parsed->get<std::string>().starts_with("invalid args `")) << a.json;
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(ResearchCommandsTest, OpenerFailureIsIo) {
  opener_fails_ = true;
  // This target needs no path, so the only thing that can fail here is the opener, and its error
  // must reach the caller unchanged.
  auto a = call("research_open_link", R"({"target":"rama_judicial"})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, error_object_text(AppError::io("xdg-open exited with status 3")));
}

}  // namespace
}  // namespace quorvel
