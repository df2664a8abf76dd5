/*
 * Parses small JSON documents put together by string helpers and compares the result with block
 * trees built directly in C++. parse_document_body yields either blocks or a validation error, and
 * accepted blocks then feed blocks_plain_text and missing_field_labels. The JSON builders and the
 * tree builders come in pairs, so nested_lists(n) and bullets(n) must keep describing the same
 * tree, as must nest(n) with blockquote and quotes(n).
 */
#include "core/documents/block_model.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using P = Block::Paragraph;
using T = Inline::Text;
using F = Inline::Field;

std::string doc(const std::string& content) { return R"({"type":"doc","content":[)" + content + "]}"; }
// `n` nodes of `type` nested inside one another around `inner`.
std::string nest(int n, const std::string& type, const std::string& inner) {
  // Works from the inside out, so the last round adds the outermost node. An empty `inner` gives
  // the innermost node an empty content array.
  std::string s = inner;
  for (int i = 0; i < n; ++i) s = R"({"type":")" + type + R"(","content":[)" + s + "]}";
  return s;
}
std::string para(const std::string& inlines) { return R"({"type":"paragraph","content":[)" + inlines + "]}"; }
// `t` is pasted into the JSON unescaped, so it must not hold quotes or backslashes. Empty `marks`
// leaves the member out altogether instead of writing an empty array.
std::string text(const std::string& t, const std::string& marks = "") {
  return R"({"type":"text","text":")" + t + "\"" + (marks.empty() ? "" : R"(,"marks":)" + marks) + "}";
}
// `n` bullet lists, each in the one item of the list above; the innermost item is empty.
std::string nested_lists(int n) {
  std::string s = R"({"type":"listItem"})";
  for (int i = 0; i < n; ++i) {
    s = R"({"type":"bulletList","content":[)" + s + "]}";
    // The last round skips this wrapping, so the outermost node is a list that can stand directly
    // in a doc, not a list item.
    if (i + 1 < n) s = R"({"type":"listItem","content":[)" + s + "]}";
  }
  return s;
}
// The blocks of `n` nested quotes around `inner`.
std::vector<Block> quotes(int n, std::vector<Block> inner = {}) {
  // Each round moves the tree so far into a new quote; with n = 0 `inner` is returned as it is.
  for (int i = 0; i < n; ++i) inner = {Block{Block::Quote{std::move(inner)}}};
  return inner;
}
std::vector<Block> bullets(int n) {
  // One item without blocks, the counterpart of the bare listItem in nested_lists.
  std::vector<std::vector<Block>> items = {{}};
  // Counts from 1 because the return statement adds the last list: bullets(2) is a list whose one
  // item holds a list with one empty item.
  for (int i = 1; i < n; ++i) items = {{Block{Block::BulletList{std::move(items)}}}};
  return {Block{Block::BulletList{std::move(items)}}};
}
// The default matches the parser, which falls back to Justify when textAlign is absent or not one
// of the known values.
Block p(std::vector<Inline> in, Alignment a = Alignment::Justify) { return Block{P{a, std::move(in)}}; }
Inline tx(std::string t) { return Inline{T{std::move(t)}}; }

// With `refused` set, the body must fail with that detail and `blocks` is ignored. Otherwise
// `blocks` is the entire expected result, so an empty vector means accepted with no content.
struct Case {
  const char* name;
  std::string body;
  std::optional<std::string> refused;  // the validation detail
  std::vector<Block> blocks;
};

TEST(BlockModel, ConversionTable) {
  // Placed inside 12 other quotes this makes a 13th, which is refused although it holds nothing.
  const std::string empty_quote = R"({"type":"blockquote"})";
  // Serves both as an item inside a list and as a node directly under doc, where it is unwrapped
  // to its paragraph.
  const std::string li = R"({"type":"listItem","content":[)" + para(text("x")) + "]}";
  // Depth is limited to 12 quotes or list levels, and the items between lists do not count as
  // levels. Even a bare number inside 12 quotes is refused, while inside 11 it is simply dropped.
  // A paragraph inside 12 unknown wrappers still passes. Bad attributes never refuse a document:
  // heading level 0 becomes 1 and 7 becomes 3, while "2", 2.0 and -2 fall back to 1. A list start
  // keeps -3 and 0, but 2.5 and 9223372036854775808, one more than a signed 64-bit integer holds,
  // become 1.
  const std::vector<Case> cases = {
      {"not json", "{", "document is not valid JSON", {}},
      {"trailing text", doc("") + "x", "document is not valid JSON", {}},
      {"array root", "[]", "document root must be a doc node", {}},
      {"text root", "\"doc\"", "document root must be a doc node", {}},
      {"capital Doc", R"({"type":"Doc","content":[]})", "document root must be a doc node", {}},
      {"no type", R"({"content":[]})", "document root must be a doc node", {}},
      {"doc without content", R"({"type":"doc"})", {}, {}},
      {"content not an array", R"({"type":"doc","content":{}})", {}, {}},
      {"12 quotes", doc(nest(12, "blockquote", "")), {}, quotes(12)},
      {"13 quotes, innermost empty", doc(nest(12, "blockquote", empty_quote)), "document is nested too deeply", {}},
      {"a scalar at depth 13", doc(nest(12, "blockquote", "1")), "document is nested too deeply", {}},
      {"a scalar at depth 12", doc(nest(11, "blockquote", "1")), {}, quotes(11)},
      {"12 wrappers around a paragraph", doc(nest(12, "section", para(text("a")))), {}, {p({tx("a")})}},
      {"13 wrappers around a paragraph",
       doc(nest(13, "section", para(text("a")))),
       "document is nested too deeply",
       {}},
      {"12 list levels", doc(nested_lists(12)), {}, bullets(12)},
      {"13 list levels", doc(nested_lists(13)), "document is nested too deeply", {}},
      {"unknown nodes unwrapped",
       doc(R"({"type":"image"},{"type":"text","text":"stray"},7,{"content":[)" + para(text("a")) + "]}," + li),
       {},
       {p({tx("a")}), p({tx("x")})}},
      {"paragraph in a paragraph not visited", doc(para(para(text("a")) + "," + text("b"))), {}, {p({tx("b")})}},
      {"alignments",
       doc(R"({"type":"paragraph","attrs":{"textAlign":"center"}},{"type":"paragraph","attrs":{"textAlign":"right"}},)"
           R"({"type":"paragraph","attrs":{"textAlign":"left"}},{"type":"paragraph","attrs":{"textAlign":"justify"}},)"
           R"({"type":"paragraph","attrs":{"textAlign":"Center"}},{"type":"paragraph","attrs":{"textAlign":1}})"),
       {},
       {p({}, Alignment::Center), p({}, Alignment::Right), p({}, Alignment::Left), p({}), p({}), p({})}},
      {"heading levels",
       doc(R"({"type":"heading","attrs":{"level":0}},{"type":"heading","attrs":{"level":2}},)"
           R"({"type":"heading","attrs":{"level":7}},{"type":"heading","attrs":{"level":"2"}},)"
           R"({"type":"heading","attrs":{"level":2.0}},{"type":"heading","attrs":{"level":-2}},)"
           R"({"type":"heading","attrs":{"textAlign":"right"}})"),
       {},
       {Block{Block::Heading{1, Alignment::Justify, {}}}, Block{Block::Heading{2, Alignment::Justify, {}}},
        Block{Block::Heading{3, Alignment::Justify, {}}}, Block{Block::Heading{1, Alignment::Justify, {}}},
        Block{Block::Heading{1, Alignment::Justify, {}}}, Block{Block::Heading{1, Alignment::Justify, {}}},
        Block{Block::Heading{1, Alignment::Right, {}}}}},
      {"ordered list starts",
       doc(R"({"type":"orderedList","attrs":{"start":-3}},{"type":"orderedList","attrs":{"start":0}},)"
           R"({"type":"orderedList","attrs":{"start":2.5}},{"type":"orderedList"},)"
           R"({"type":"orderedList","attrs":{"start":9223372036854775808}})"),
       {},
       {Block{Block::OrderedList{-3, {}}}, Block{Block::OrderedList{0, {}}}, Block{Block::OrderedList{1, {}}},
        Block{Block::OrderedList{1, {}}}, Block{Block::OrderedList{1, {}}}}},
      {"list items of any type, empty ones kept",
       doc(R"({"type":"bulletList","content":[)" + li + R"(,{"type":"listItem"},{"type":"paragraph"}]})"),
       {},
       {Block{Block::BulletList{{{p({tx("x")})}, {}, {}}}}}},
      {"quote and rule",
       doc(R"({"type":"blockquote","content":[)" + para(text("q")) + R"(]},{"type":"horizontalRule"})"),
       {},
       {Block{Block::Quote{{p({tx("q")})}}}, Block{Block::Rule{}}}},
      {"marks",
       doc(para(text("a", R"([{"type":"bold"},{"type":"link","attrs":{"href":"x"}},{"type":"strike"},"x",{}])") + "," +
                text("b", R"([{"type":"italic"},{"type":"underline"},{"type":"Bold"}])") + "," + text("") +
                R"(,{"type":"text"},{"type":"hardBreak"},{"type":"emoji"},"s")")),
       {},
       {p({Inline{T{"a", true, false, false, true}}, Inline{T{"b", false, true, true, false}},
           Inline{Inline::Break{}}})}},
      {"fields",
       doc(para(R"({"type":"placeholder","attrs":{"key":"client.name","label":"Cliente","value":" Ana "},)"
                R"("marks":[{"type":"bold"},{"type":"strike"}]},)"
                R"({"type":"placeholder","attrs":{"key":"k","label":"","value":"   "}},)"
                R"({"type":"placeholder","attrs":{"key":5,"label":7}},{"type":"placeholder"})")),
       {},
       {p({Inline{F{"client.name", "Cliente", " Ana ", true, false, false}}, Inline{F{"k", "k", std::nullopt}},
           Inline{F{"", "", std::nullopt}}, Inline{F{"", "", std::nullopt}}})}},
  };
  for (const Case& c : cases) {
    auto r = parse_document_body(c.body);
    if (c.refused) {
      // ASSERT leaves the test at once, so error() is not read from a successful result.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), AppError::validation(*c.refused)) << c.name;
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << describe(r.error());
      // Comparing whole trees also checks what was left out: empty text nodes, unknown inlines,
      // and marks such as link or the miscased Bold. A strike mark counts on text but has no
      // effect on a field, and a field value of only spaces becomes absent while " Ana " keeps its
      // spaces.
      EXPECT_EQ(*r, c.blocks) << c.name;
    }
  }
}

TEST(BlockModel, PlainTextAndMissingFields) {
  struct Row {
    const char* name;
    std::string body;
    std::string plain;
    std::vector<std::string> missing;
  };
  // Has no value, so it prints as its label in brackets and counts as missing; field_b prints its
  // value instead.
  const std::string field_a = R"({"type":"placeholder","attrs":{"key":"a","label":"Nombre"}})";
  const std::string field_b = R"({"type":"placeholder","attrs":{"key":"b","label":"Fecha","value":"hoy"}})";
  // An empty `blocks` gives an item with an empty content array, which still prints as a "- "
  // line.
  auto item = [](const std::string& blocks) { return R"({"type":"listItem","content":[)" + blocks + "]}"; };
  // Items and quotes have the end of their text trimmed before one newline is added: the
  // paragraphs x and "z  " give "- x\nz\n", with no indent on the second line. In the fields row
  // Nombre is printed twice but listed once, and c.k stands in for its own absent label. Missing
  // labels follow document order, so Z in the heading comes before Nombre in the list.
  const std::vector<Row> rows = {
      {"empty", doc(""), "", {}},
      {"break and rule",
       doc(para(text("a") + R"(,{"type":"hardBreak"},)" + text("b")) + R"(,{"type":"horizontalRule"})"),
       "a\nb\n---\n",
       {}},
      {"bullet list",
       doc(R"({"type":"bulletList","content":[)" + item(para(text("x"))) + "," + item(para(text("y"))) + "]}"),
       "- x\n- y\n",
       {}},
      {"ordered list is not numbered",
       doc(R"({"type":"orderedList","attrs":{"start":4},"content":[)" + item(para(text("x"))) + "," +
           item(para(text("y"))) + "]}"),
       "- x\n- y\n",
       {}},
      {"nested item trimmed at its end",
       doc(R"({"type":"bulletList","content":[)" + item(para(text("x")) + "," + para(text("z  "))) + "," + item("") +
           "]}"),
       "- x\nz\n- \n",
       {}},
      {"quote trimmed",
       doc(R"({"type":"blockquote","content":[)" + para(text("q")) + "," + para("") + R"(]},)" + para(text("t"))),
       "q\nt\n",
       {}},
      {"fields",
       doc(para(field_a + "," + field_b + "," + field_a) + "," +
           nest(1, "blockquote", para(R"({"type":"placeholder","attrs":{"key":"c.k","value":" "}})"))),
       "[Nombre]hoy[Nombre]\n[c.k]\n",
       {"Nombre", "c.k"}},
      {"field in a list and a heading",
       doc(R"({"type":"heading","content":[)" + field_b +
           R"(,{"type":"placeholder","attrs":{"key":"z","label":"Z"}}]},)" + R"({"type":"orderedList","content":[)" +
           item(para(field_a)) + "]}"),
       "hoy[Z]\n- [Nombre]\n",
       {"Z", "Nombre"}},
  };
  for (const Row& r : rows) {
    auto blocks = parse_document_body(r.body);
    // Stops before the value is used, since both functions below need a parsed tree.
    ASSERT_TRUE(blocks.ok()) << r.name << ": " << describe(blocks.error());
    EXPECT_EQ(blocks_plain_text(*blocks), r.plain) << r.name;
    EXPECT_EQ(missing_field_labels(*blocks), r.missing) << r.name;
  }
}

}  // namespace
}  // namespace quorvel
