#include "commands/frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shell/test_shell.h"

namespace quorvel {
namespace {

// The frame reads arguments from the object read once where the message arrived; a repeated
// member found by that read is the argument error of the first argument read.
TEST(CommandPayload, ReadsTheArgumentTextOnceAndNamesARepeatedMember) {
  struct Case {
    const char* text;
    Json args;
    std::optional<std::pair<std::string, std::string>> fault;
  };
  using Fault = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"{}", Json::object(), std::nullopt},
      {R"( {"a" : 1 , "b":"x,}" } )", Json{{"a", 1}, {"b", "x,}"}}, std::nullopt},
      {R"({"a":{"n":[1,{"m":"]"}]},"a":null})", Json{{"a", nullptr}}, Fault{"a", "duplicate field `a`"}},
      {R"({"a":{"n":[{"m":1,"m":2}]}})", Json{{"a", {{"n", {{{"m", 2}}}}}}}, Fault{"a", "duplicate field `m`"}},
      {R"({"\u0061":true})", Json{{"a", true}}, std::nullopt},
      {"[1]", Json::array({1}), std::nullopt},
      {R"({"a":1} x)", Json(), std::nullopt},
      {R"({"a":1,})", Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = CommandPayload::of_json(c.text);
    EXPECT_EQ(p.args, c.args) << c.text;
    EXPECT_EQ(p.fault ? std::optional<Fault>(Fault{p.fault->key, p.fault->reason}) : std::nullopt, c.fault) << c.text;
  }
}

TEST(ArgumentReaders, ASecretIsTakenOutOfTheArgumentObject) {
  Json args{{"password", "correct horse battery staple"}};
  auto r = SecretTextArg{"password"}.read(args["password"]);
  ASSERT_TRUE(r.value);
  EXPECT_EQ(r.value->str(), "correct horse battery staple");
  EXPECT_EQ(args["password"], "");
  EXPECT_EQ(SecretTextArg{"password"}.read(args = Json(1)).reason, "invalid type: integer `1`, expected a string");
}

TEST(ArgumentReaders, TellIntegersFromFloatsAndCheckRanges) {
  IntArg n{"n", 1, 60};
  EXPECT_EQ(n.read(Json(5)).value, 5);
  EXPECT_EQ(n.read(Json(60u)).value, 60);
  EXPECT_FALSE(n.read(Json(5.0)).value);
  EXPECT_FALSE(n.read(Json(0)).value);
  EXPECT_FALSE(n.read(Json("5")).value);
  EXPECT_EQ(n.read(Json(61)).reason, "invalid value: integer `61`, expected an integer from 1 to 60");
}

TEST(ArgumentReaders, KindsAndTheirReasons) {
  EXPECT_EQ(TextArg{"t"}.read(Json(" x ")).value, " x ");
  EXPECT_EQ(TextArg{"t"}.read(Json(true)).reason, "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(TextListArg{"l"}.read(Json::array()).value, std::vector<std::string>{});
  EXPECT_FALSE(TextListArg{"l"}.read(Json::array({"a", 1})).value);
  EnumArg e{"lang", {"es", "en"}};
  EXPECT_EQ(e.read(Json("en")).value, "en");
  EXPECT_EQ(e.read(Json("EN")).reason, "unknown variant `EN`, expected `es` or `en`");
  EXPECT_FALSE(BoolArg{"b"}.read(Json(1)).value);
  EXPECT_FALSE(JsonArg{"j"}.read(Json(nullptr)).value);
}

// A task that waits for the AppState lock holds up no other: while a test thread holds the lock,
// more lock-waiting commands than the runtime has threads are started, and a command that needs
// no lock still answers; the waiting ones answer once the lock is free.
TEST(CommandTasks, ACommandWaitingForTheStateLockHoldsUpNoOther) {
  TestShell shell;
  Runtime runtime{Runtime::Options{1, 1}};
  Application app{shell, runtime};
  AppStateHandle state = AppState::make(AppInner{});
  shell.manage(state);
  CommandRegistry registry;
  registry.add_task("locked", standard_command([](AppInner&) -> Result<int64_t> { return 7; }));
  registry.add_task("free", [](CommandCall& call) {
    call.answer(run_blocking(call.runtime(), []() -> Result<std::string> { return std::string("free"); }));
  });
  auto start = [&](const std::string& name) {
    auto reply = std::make_shared<RecordedCall>();
    start_command(app, *registry.find(name), CommandRequest{name, CommandPayload::of_json("{}"), reply});
    return reply;
  };

  std::vector<std::shared_ptr<RecordedCall>> waiting;
  {
    auto held = state->lock();
    for (int i = 0; i < 3; ++i) waiting.push_back(start("locked"));
    auto free = start("free")->wait();
    EXPECT_TRUE(free.ok);
    EXPECT_EQ(free.json, R"("free")");
    for (const auto& w : waiting) EXPECT_FALSE(w->answered());
  }
  for (const auto& w : waiting) {
    auto answer = w->wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "7");
  }
}

}  // namespace
}  // namespace quorvel
