/*
 * Checks the JSON layer from both sides: the strict parser must refuse repeated members, excessive
 * nesting and malformed text, and the writers must produce exact bytes. The canonical and pretty
 * forms are compared with literal strings, while the streaming writer is compared with the compact
 * output of an equivalent tree.
 */
#include "platform/json.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(StrictJson, RefusesRepeatedMembersAtAnyDepth) {
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", R"([{"k":1},{"k":2,"k":3}])"}) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code(), ErrorCode::serialization);
  }
  // The same name in sibling objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])").ok());
  // Nested objects may reuse a name as well, since repetition counts within one object and not
  // along the path to it.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"a":{"a":1}}})").ok());
}

TEST(StrictJson, RefusesDeepNestingWithoutRecursing) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_strict(nested(kJsonMaxDepth)).ok());
  EXPECT_FALSE(parse_json_strict(nested(kJsonMaxDepth + 1)).ok());
  // At this depth a parser using a stack frame for every level could run out of stack, so the
  // refusal has to come from the depth limit first.
  EXPECT_FALSE(parse_json_strict(nested(100000)).ok());
  std::string objects;
  // Builds 200 nested objects around the number 1. The text is well formed and has no repeated
  // member, so depth is the one reason to refuse it, and objects must count towards the limit as
  // arrays do.
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  objects += "1" + std::string(200, '}');
  EXPECT_FALSE(parse_json_strict(objects).ok());
}

TEST(StrictJson, RefusesMalformedText) {
  for (const char* text : {"", "{", "{\"a\":1} x", "{'a':1}", "\"\xff\"", "[1,]", "/*c*/1"}) {
    EXPECT_FALSE(parse_json_strict(text).ok()) << text;
  }
}

TEST(CanonicalJson, SortsMembersByBytesAndEscapesOnlyWhatItMust) {
  // Byte order puts "B" (0x42) before "a" (0x61) and "b", and the two-byte name starting with 0xC3
  // last. The slash, the 0x7F byte and the multi-byte letter must come out unescaped.
  Json v = {{"b", 1}, {"a", "x\"\\/\x01\x1f\b\t\n\f\r\x7f ñ"}, {"B", nullptr}, {"\xc3\xa9", true}};
  EXPECT_EQ(canonical_json(v),
            "{\"B\":null,\"a\":\"x\\\"\\\\/\\u0001\\u001f\\b\\t\\n\\f\\r\x7f \xc3\xb1\",\"b\":1,\"\xc3\xa9\":true}");
}

TEST(JsonText, WritesWhatTheTreeWriterWrites) {
  // Escapes, multi-byte text and broken sequences (cut, overlong, surrogate, past U+10FFFF).
  const char* texts[] = {"",           "plain",        " ~\x7f/",
                         "tail\"",     "\\head",       "x\"\\/\x01\x1f\b\t\n\f\r\x7f \xc3\xb1 \xf0\x9f\x98\x80",
                         "\xff",       "a\xc3",        "\xe2\x82",
                         "\xc0\xaf",   "\xed\xa0\x80", "\xf4\x90\x80\x80",
                         "ok\xc3(\xa9"};
  for (const char* t : texts) {
    JsonText out;
    out.value(t);
    EXPECT_EQ(out.text(), compact_json(OrderedJson(t))) << t;
  }
  JsonText out;
  // Mixes empty containers, raw text and absent values, where a comma is easily lost or doubled,
  // with both ends of the 64-bit range. An empty optional has to be written as null.
  out.begin_object()
      .member("n", int64_t{INT64_MIN})
      .member("m", int64_t{INT64_MAX})
      .member("t", true)
      .member("none", std::optional<std::string>())
      .key("list")
      .begin_array()
      .value(int64_t{0})
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .raw(R"({"a":1})")
      .value(std::optional<int64_t>(-5))
      .end_array()
      .key("e")
      .begin_object()
      .member("f", false)
      .end_object()
      .end_object();
  // The tree must be the order-keeping kind: a sorting one would put "m" before "n" and the texts
  // would differ.
  OrderedJson tree = {{"n", INT64_MIN},
                      {"m", INT64_MAX},
                      {"t", true},
                      {"none", nullptr},
                      {"list", OrderedJson::array({0, OrderedJson::object(), OrderedJson::array(), {{"a", 1}}, -5})},
                      {"e", {{"f", false}}}};
  EXPECT_EQ(out.text(), compact_json(tree));
}

TEST(PrettyJson, KeepsMemberOrderWithTwoSpaces) {
  OrderedJson v;
  v["z"] = 1;
  v["a"] = OrderedJson::array({1, 2});
  v["m"] = OrderedJson::object();
  v["e"] = OrderedJson::array();
  // Empty containers stay on one line, while an array with elements takes a line for each.
  EXPECT_EQ(pretty_json(v), "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"m\": {},\n  \"e\": []\n}");
}

}  // namespace
}  // namespace quorvel
