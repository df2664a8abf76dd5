/*
 * Turns the JSON tree of a rich-text document into blocks and inlines, then derives plain text and
 * lists of unfilled fields from them. parse_document_body checks the root, after which
 * convert_nodes and convert_list_items call each other down the tree. The small readers answer
 * missing or mistyped members with defaults, so parsing fails only on invalid JSON, a wrong root
 * or too much nesting. The later walks use the blocks alone and recurse through list items and
 * quotes.
 */
#include "core/documents/block_model.h"

#include <algorithm>
#include <limits>

#include "platform/json.h"
#include "platform/text.h"

namespace quorvel {

namespace {

// Null for a non-object as well as for a missing name, so lookups can be chained without checks.
// The pointer leads into the parsed tree and is valid only while that tree lives; the same holds
// for what attr, node_type and children return.
const Json* member(const Json& node, const char* name) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

const Json* attr(const Json& node, const char* name) {
  const Json* attrs = member(node, "attrs");
  return attrs ? member(*attrs, name) : nullptr;
}

// The "type" text of an object node; empty when it has none.
std::string_view node_type(const Json& node) {
  const Json* t = member(node, "type");
  return t && t->is_string() ? std::string_view(t->get_ref<const std::string&>()) : std::string_view();
}

const Json* children(const Json& node) {
  const Json* c = member(node, "content");
  return c && c->is_array() ? c : nullptr;
}

struct Marks {
  bool bold = false, italic = false, underline = false, strike = false;
};

// Marks carry their name in "type" as nodes do, so node_type reads them. Unknown marks are ignored
// and a repeated one changes nothing.
Marks read_marks(const Json& node) {
  Marks m;
  const Json* marks = member(node, "marks");
  if (!marks || !marks->is_array()) return m;
  for (const Json& mark : *marks) {
    std::string_view t = node_type(mark);
    if (t == "bold") m.bold = true;
    else if (t == "italic") m.italic = true;
    else if (t == "underline") m.underline = true;
    else if (t == "strike") m.strike = true;
  }
  return m;
}

// Only the three exact lower-case texts select another alignment; a missing or unknown one reads
// as justified.
Alignment read_alignment(const Json& node) {
  const Json* a = attr(node, "textAlign");
  if (!a || !a->is_string()) return Alignment::Justify;
  const std::string& s = a->get_ref<const std::string&>();
  if (s == "left") return Alignment::Left;
  if (s == "center") return Alignment::Center;
  if (s == "right") return Alignment::Right;
  return Alignment::Justify;
}

uint8_t read_heading_level(const Json& node) {
  const Json* l = attr(node, "level");
  if (!l || !l->is_number_unsigned()) return 1;  // negative, fractional and other kinds
  // Compared at full width before narrowing: 258 cut to eight bits would be 2, while here it gives
  // 3, as does every level above 2.
  uint64_t n = l->get<uint64_t>();
  if (n <= 1) return 1;
  return n == 2 ? 2 : 3;
}

int64_t read_list_start(const Json& node) {
  const Json* s = attr(node, "start");
  if (!s) return 1;
  // Tested first because the JSON library also reports unsigned numbers as integers. A value above
  // the int64_t maximum falls back to 1 instead of wrapping to a negative start; negative starts
  // such as -3 reach the last line and are kept.
  if (s->is_number_unsigned()) {
    uint64_t n = s->get<uint64_t>();
    return n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(n) : 1;
  }
  return s->is_number_integer() ? s->get<int64_t>() : 1;
}

// Child types other than these three are dropped with all they contain, whereas convert_nodes
// unwraps the types it does not know.
std::vector<Inline> convert_inlines(const Json& node) {
  std::vector<Inline> out;
  const Json* content = children(node);
  if (!content) return out;
  for (const Json& child : *content) {
    std::string_view type = node_type(child);
    if (type == "text") {
      const Json* t = member(child, "text");
      if (!t || !t->is_string() || t->get_ref<const std::string&>().empty()) continue;
      Marks m = read_marks(child);
      out.push_back(Inline{Inline::Text{t->get<std::string>(), m.bold, m.italic, m.underline, m.strike}});
    } else if (type == "hardBreak") {
      out.push_back(Inline{Inline::Break{}});
    } else if (type == "placeholder") {
      Inline::Field f;
      if (const Json* k = attr(child, "key"); k && k->is_string()) f.key = k->get<std::string>();
      const Json* label = attr(child, "label");
      // A missing or empty label falls back to the key, so the plain text has something to show in
      // brackets.
      f.label = label && label->is_string() && !label->get_ref<const std::string&>().empty() ? label->get<std::string>()
                                                                                             : f.key;
      // A value of blanks only leaves the field unfilled, so collect_missing reports it. The
      // trimming serves the test alone: " 12 " is kept with its spaces.
      if (const Json* v = attr(child, "value");
          v && v->is_string() && !trim_unicode(v->get_ref<const std::string&>()).empty())
        f.value = v->get<std::string>();
      Marks m = read_marks(child);
      f.bold = m.bold;
      f.italic = m.italic;
      f.underline = m.underline;
      out.push_back(Inline{std::move(f)});
    }
  }
  return out;
}

Status convert_nodes(const Json& node, int depth, std::vector<Block>& out);

Result<std::vector<std::vector<Block>>> convert_list_items(const Json& list, int depth) {
  std::vector<std::vector<Block>> items;
  if (const Json* content = children(list)) {
    for (const Json& child : *content) {
      std::vector<Block> item;
      // The child is taken as an item whatever its type, and its own children become the item's
      // blocks. A child without content still gives an empty item, so the item count matches the
      // list.
      QV_TRY(convert_nodes(child, depth + 1, item));
      items.push_back(std::move(item));
    }
  }
  return items;
}

// Appends the blocks of `node`'s children to `out`.
Status convert_nodes(const Json& node, int depth, std::vector<Block>& out) {
  // The root runs at depth 0, and each list item, quote or unknown wrapper adds one; a depth equal
  // to the limit still passes. This bounds the recursion here and also that of the walks over the
  // finished blocks.
  if (depth > kBlockMaxDepth) return AppError::validation("document is nested too deeply");
  const Json* content = children(node);
  if (!content) return ok_status();
  for (const Json& child : *content) {
    std::string_view type = node_type(child);
    if (type == "paragraph") {
      out.push_back(Block{Block::Paragraph{read_alignment(child), convert_inlines(child)}});
    } else if (type == "heading") {
      out.push_back(Block{Block::Heading{read_heading_level(child), read_alignment(child), convert_inlines(child)}});
    } else if (type == "bulletList") {
      QV_ASSIGN(auto items, convert_list_items(child, depth));
      out.push_back(Block{Block::BulletList{std::move(items)}});
    } else if (type == "orderedList") {
      int64_t start = read_list_start(child);
      QV_ASSIGN(auto items, convert_list_items(child, depth));
      out.push_back(Block{Block::OrderedList{start, std::move(items)}});
    } else if (type == "blockquote") {
      std::vector<Block> inner;
      QV_TRY(convert_nodes(child, depth + 1, inner));
      out.push_back(Block{Block::Quote{std::move(inner)}});
    } else if (type == "horizontalRule") {
      out.push_back(Block{Block::Rule{}});
    } else {
      // A paragraph inside an unknown wrapper joins the surrounding blocks at its place. A node
      // without content adds nothing, so text placed directly under a block container, outside a
      // paragraph or heading, leaves no trace.
      QV_TRY(convert_nodes(child, depth + 1, out));  // unwrapped in place
    }
  }
  return ok_status();
}

void append_inlines(std::string& out, const std::vector<Inline>& inlines) {
  for (const Inline& in : inlines) {
    // An unfilled field labelled Name appears as "[Name]".
    if (const auto* t = std::get_if<Inline::Text>(&in.node)) out += t->text;
    else if (std::holds_alternative<Inline::Break>(in.node)) out += '\n';
    else if (const auto* f = std::get_if<Inline::Field>(&in.node)) out += f->value ? *f->value : "[" + f->label + "]";
  }
  // Added even when there are no inlines, so an empty paragraph gives an empty line.
  out += '\n';
}

void append_plain(std::string& out, const std::vector<Block>& blocks);

// Each item is rendered by itself and its trailing white space trimmed, so nested blocks do not
// leave extra blank lines. An item with paragraphs "a" and "b" gives the lines "- a" and "b": only
// the first has the dash. Ordered lists come here too, without their numbers.
void append_items(std::string& out, const std::vector<std::vector<Block>>& items) {
  for (const auto& item : items) {
    out += "- ";
    out += trim_end_unicode(blocks_plain_text(item));
    out += '\n';
  }
}

void append_plain(std::string& out, const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Block::Paragraph> || std::is_same_v<T, Block::Heading>) {
            append_inlines(out, v.inlines);
          } else if constexpr (std::is_same_v<T, Block::BulletList> || std::is_same_v<T, Block::OrderedList>) {
            append_items(out, v.items);
          } else if constexpr (std::is_same_v<T, Block::Quote>) {
            // The inner text already ends in a line break; trimming it and adding one back leaves
            // exactly one.
            out += trim_end_unicode(blocks_plain_text(v.blocks));
            out += '\n';
          } else {
            out += "---\n";
          }
        },
        b.node);
  }
}

// The `part` (key or label) of every unfilled field, each once, in document order.
void collect_missing(const std::vector<Block>& blocks, std::vector<std::string>& out,
                     std::string Inline::Field::*part) {
  auto from_inlines = [&](const std::vector<Inline>& inlines) {
    for (const Inline& in : inlines) {
      const auto* f = std::get_if<Inline::Field>(&in.node);
      // The search covers all of `out`, which the recursive calls share, so a repeat inside a
      // nested list or quote is found too. The linear scan keeps the order of first appearance.
      if (f && !f->value && std::find(out.begin(), out.end(), f->*part) == out.end()) out.push_back(f->*part);
    }
  };
  for (const Block& b : blocks) {
    if (const auto* p = std::get_if<Block::Paragraph>(&b.node)) from_inlines(p->inlines);
    else if (const auto* h = std::get_if<Block::Heading>(&b.node)) from_inlines(h->inlines);
    else if (const auto* l = std::get_if<Block::BulletList>(&b.node))
      for (const auto& item : l->items) collect_missing(item, out, part);
    else if (const auto* o = std::get_if<Block::OrderedList>(&b.node))
      for (const auto& item : o->items) collect_missing(item, out, part);
    else if (const auto* q = std::get_if<Block::Quote>(&b.node)) collect_missing(q->blocks, out, part);
  }
}

}  // namespace

Result<std::vector<Block>> parse_document_body(std::string_view body_json) {
  auto parsed = parse_json_strict(body_json);
  if (!parsed) return AppError::validation("document is not valid JSON");
  // node_type is empty for a root that is no object, so an array or a number is refused here as
  // well.
  if (node_type(*parsed) != "doc") return AppError::validation("document root must be a doc node");
  std::vector<Block> blocks;
  // A doc without content gives an empty list of blocks, not an error.
  QV_TRY(convert_nodes(*parsed, 0, blocks));
  return blocks;
}

std::string blocks_plain_text(const std::vector<Block>& blocks) {
  std::string out;
  append_plain(out, blocks);
  return out;
}

// Two unfilled fields with the same label but different keys give one entry here and two in
// missing_field_keys.
std::vector<std::string> missing_field_labels(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  collect_missing(blocks, out, &Inline::Field::label);
  return out;
}

std::vector<std::string> missing_field_keys(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  collect_missing(blocks, out, &Inline::Field::key);
  return out;
}

}  // namespace quorvel
