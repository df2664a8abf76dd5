// Drives the built quorvel-harness through its standard input and output.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/json.h"
#include "support/harness_process.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::Harness;

// Each test gets a fresh harness process on its own temporary folder and talks to it one JSON line
// at a time. Answers are compared as exact text, so key order and spacing are part of what is
// tested. Where a command can produce more than one line, or answers may overtake each other, the
// test sends and reads in separate steps.
class HarnessTest : public ::testing::Test {
 protected:
  // The order of these members matters: dir must exist before h takes its path, and since
  // destruction runs in reverse, h is gone before dir is destroyed.
  test::TempDir dir;
  Harness h{dir.path()};
};

TEST_F(HarnessTest, UnknownNamesAreNotFoundAndTheNextCommandStillRuns) {
  // Names match exactly, including case and spaces. In the last answer there are two spaces before
  // "not": one belongs to the name, the other to the message.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"no_such_command"})", R"({"err":"Command no_such_command not found"})"},
      {R"({"cmd":"Media_Base"})", R"({"err":"Command Media_Base not found"})"},
      {R"({"cmd":"media_base "})", R"({"err":"Command media_base  not found"})"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(h.call(line), answer) << line;
  // The port and the 64 hex digits vary, so this answer is matched against a pattern; regex_match
  // must cover the whole line.
  EXPECT_TRUE(std::regex_match(h.call(R"({"cmd":"media_base"})"),
                               std::regex(R"(\{"ok":"http://127\.0\.0\.1:[0-9]+/[0-9a-f]{64}"\})")));
}

TEST_F(HarnessTest, ShellOperationsFollowTheAccessListAndTheTable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"plugin:app|name"})", R"({"ok":"Quorvel"})"},
      {R"({"cmd":"plugin:window|title"})", R"({"ok":"Quorvel"})"},
      {R"({"cmd":"plugin:window|close"})", R"({"err":"plugin:window|close not allowed"})"},
      {R"({"cmd":"plugin:menu|new"})", R"({"err":"plugin:menu|new is not available on this platform"})"},
  };
  for (const auto& [line, answer] : cases) EXPECT_EQ(h.call(line), answer) << line;
  // An emitted event reaches the output before the command's own answer, so call returns the event
  // line and the answer is left for read_line.
  EXPECT_EQ(h.call(R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":[1]}})"),
            R"({"event":"ping","payload":[1]})");
  EXPECT_EQ(h.read_line(), R"({"ok":null})");
}

TEST_F(HarnessTest, ArgumentFaultsArePlainTexts) {
  // Only the first fault is reported, with name checked before count: in the last row both are
  // wrong and the answer mentions name alone. An args array counts as having no keys.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"test_args","args":{"count":1}})",
       "invalid args `name` for command `test_args`: command test_args missing required key name"},
      {R"({"cmd":"test_args","args":{"name":null,"count":1}})",
       "invalid args `name` for command `test_args`: invalid type: null, expected a string"},
      {R"({"cmd":"test_args","args":{"Name":"a","count":1}})",
       "invalid args `name` for command `test_args`: command test_args missing required key name"},
      {R"({"cmd":"test_args","args":[1,2]})",
       "invalid args `name` for command `test_args`: command test_args missing required key name"},
      {R"({"cmd":"test_args","args":{"name":"a","count":1.0}})",
       "invalid args `count` for command `test_args`: invalid type: floating point `1.0`, expected an integer"},
      {R"({"cmd":"test_args","args":{"name":"a","count":101}})",
       "invalid args `count` for command `test_args`: invalid value: integer `101`, expected an integer from 0 to 100"},
      {R"({"cmd":"test_args","args":{"name":"a","name":"b","count":1}})",
       "invalid args `name` for command `test_args`: duplicate field `name`"},
      {R"({"cmd":"test_args","args":{"name":1,"count":"x"}})",
       "invalid args `name` for command `test_args`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& [line, text] : cases)
    EXPECT_EQ(h.call(line), "{\"err\":" + compact_json(OrderedJson(text)) + "}") << line;
}

TEST_F(HarnessTest, ANullOptionalArgumentEqualsAMissingOne) {
  const std::string expected = R"({"ok":{"name":" a ","note":null,"count":7}})";
  // Spaces around a name are kept, the unknown key other is ignored, and an empty name and a count
  // of 0 are both accepted.
  EXPECT_EQ(h.call(R"({"cmd":"test_args","args":{"name":" a ","count":7}})"), expected);
  EXPECT_EQ(h.call(R"({"cmd":"test_args","args":{"name":" a ","note":null,"count":7,"other":[1]}})"), expected);
  EXPECT_EQ(h.call(R"({"cmd":"test_args","args":{"name":"","note":"n","count":0}})"),
            R"({"ok":{"name":"","note":"n","count":0}})");
}

TEST_F(HarnessTest, ASlowTaskDoesNotDelayMediaBase) {
  h.send(R"({"id":1,"cmd":"test_slow"})");
  std::string media = h.call(R"({"cmd":"media_base"})");
  EXPECT_EQ(media.rfind(R"({"ok":"http://127.0.0.1:)", 0), 0u) << media;
  h.send(R"({"cmd":"test_release"})");
  // The two remaining answers may arrive in either order. Sorting them puts the one starting with
  // "id" before the one starting with "ok".
  std::string a = h.read_line(), b = h.read_line();
  if (a > b) std::swap(a, b);
  EXPECT_EQ(a, R"({"id":1,"ok":"slow done"})");
  EXPECT_EQ(b, R"({"ok":null})");
}

TEST_F(HarnessTest, AFailedOperationIsIoAndTheNextCommandRuns) {
  std::string err = h.call(R"({"cmd":"test_panic"})");
  EXPECT_NE(err.find(R"("code":"io")"), std::string::npos) << err;
  EXPECT_NE(err.find("boom"), std::string::npos) << err;
  EXPECT_EQ(h.call(R"({"cmd":"test_locked"})"), R"({"ok":false})");
}

TEST_F(HarnessTest, DialogsAnswerFromTheQueueAndFailWhenItIsEmpty) {
  // A dialog line gets no answer of its own, so it is sent without reading. A queued null is an
  // answer in itself and differs from an empty queue, which gives an error.
  h.send(R"({"dialog":"/tmp/out.csv"})");
  h.send(R"({"dialog":null})");
  EXPECT_EQ(h.call(R"({"cmd":"test_dialog"})"), R"({"ok":"/tmp/out.csv"})");
  EXPECT_EQ(h.call(R"({"cmd":"test_dialog"})"), R"({"ok":null})");
  std::string err = h.call(R"({"cmd":"test_dialog"})");
  EXPECT_NE(err.find("no dialog answer queued"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorvel
