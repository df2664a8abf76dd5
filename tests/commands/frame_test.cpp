#include "commands/frame.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

TEST(SplitJsonObject, KeepsRepeatsAndRawValues) {
  const std::pair<const char*, std::optional<Members>> cases[] = {
      {"{}", Members{}},
      {R"( {"a" : 1 , "b":"x,}" } )", Members{{"a", "1"}, {"b", R"("x,}")"}}},
      {R"({"a":{"n":[1,{"m":"]"}]},"a":null})", Members{{"a", R"({"n":[1,{"m":"]"}]})"}, {"a", "null"}}},
      {R"({"\u0061":true})", Members{{"a", "true"}}},
      {"[1]", std::nullopt},
      {"null", std::nullopt},
      {R"({"a":1} x)", std::nullopt},
      {R"({"a" 1})", std::nullopt},
      {R"({"a":1,})", std::nullopt},
  };
  for (const auto& [text, members] : cases) EXPECT_EQ(split_json_object(text), members) << text;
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

}  // namespace
}  // namespace quorvel
