// The block model: the typed form of a document body, converted from the editor's JSON
// (a "doc" node tree). Pure functions; the conversion also validates a body before it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace quorvel {

// Deepest conversion depth accepted; the root is converted at depth 0.
inline constexpr int kBlockMaxDepth = 12;

// The number of an ordered list's next item: one more, held at the top of the 64-bit range.
constexpr int64_t next_list_number(int64_t n) { return n == INT64_MAX ? n : n + 1; }

enum class Alignment { Justify, Left, Center, Right };

struct Inline {
  struct Text {
    std::string text;  // never empty
    bool bold = false, italic = false, underline = false, strike = false;
    bool operator==(const Text&) const = default;
  };
  struct Break {
    bool operator==(const Break&) const = default;
  };
  // A fill-in field; an absent value means unfilled. No strike flag.
  struct Field {
    std::string key;
    std::string label;
    std::optional<std::string> value;
    bool bold = false, italic = false, underline = false;
    bool operator==(const Field&) const = default;
  };
  std::variant<Text, Break, Field> node;
  bool operator==(const Inline&) const = default;
};

struct Block {
  struct Paragraph {
    Alignment align = Alignment::Justify;
    std::vector<Inline> inlines;
    bool operator==(const Paragraph&) const = default;
  };
  struct Heading {
    uint8_t level = 1;  // 1, 2 or 3
    Alignment align = Alignment::Justify;
    std::vector<Inline> inlines;
    bool operator==(const Heading&) const = default;
  };
  struct BulletList {
    std::vector<std::vector<Block>> items;
    bool operator==(const BulletList&) const = default;
  };
  struct OrderedList {
    int64_t start = 1;
    std::vector<std::vector<Block>> items;
    bool operator==(const OrderedList&) const = default;
  };
  struct Quote {
    std::vector<Block> blocks;
    bool operator==(const Quote&) const = default;
  };
  struct Rule {
    bool operator==(const Rule&) const = default;
  };
  std::variant<Paragraph, Heading, BulletList, OrderedList, Quote, Rule> node;
  bool operator==(const Block&) const = default;
};

// Parses and converts one `body_json`. `validation` "document is not valid JSON",
// "document root must be a doc node" or "document is nested too deeply".
Result<std::vector<Block>> parse_document_body(std::string_view body_json);

// Paragraphs and headings as lines (a field as its value or "[label]"), list items as "- " lines,
// rules as "---"; the final line feed is kept.
std::string blocks_plain_text(const std::vector<Block>& blocks);

// The labels of the unfilled fields, each once, in document order.
std::vector<std::string> missing_field_labels(const std::vector<Block>& blocks);
// The keys of the unfilled fields, each once, in document order.
std::vector<std::string> missing_field_keys(const std::vector<Block>& blocks);

}  // namespace quorvel
