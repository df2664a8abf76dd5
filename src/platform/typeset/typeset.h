// Typesetting of paged PDF documents on Cairo's PDF surface with Pango: a flow of paragraphs,
// tables with a repeated header, grids of boxes and rules, broken into pages under a running
// header and footer that know the page number and, from a first layout pass, the page count.
//
// Text always reaches Pango as plain text with attribute lists, never as markup. Only the fonts
// compiled into the program are used (see typeset_fonts.h). Lengths are in PostScript points.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace quorvel::typeset {

inline constexpr double kCm = 72.0 / 2.54;

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// A grey of `level` on a scale of 255 (0 black, 255 white).
constexpr Rgb grey(int level) { return {level / 255.0, level / 255.0, level / 255.0}; }
// 0xRRGGBB.
constexpr Rgb rgb(uint32_t hex) {
  return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}

enum class Family { serif, sans, mono };
enum class Align { left, center, right, justify };

struct Style {
  Family family = Family::serif;
  double size = 10;  // points
  bool bold = false, italic = false, underline = false, strike = false;
  Rgb colour{};
  std::optional<Rgb> highlight;  // background of the glyphs
  bool unbreakable = false;      // no line break inside the run
  bool operator==(const Style&) const = default;
};
// The serif at `size`, upright, of the colour.
inline Style style(double size, bool bold = false, Rgb colour = {}) {
  Style s;
  s.size = size;
  s.bold = bold;
  s.colour = colour;
  return s;
}

// Rich text: runs of plain text, each with its style.
class Text {
 public:
  struct Run {
    std::string text;
    Style style;
    bool operator==(const Run&) const = default;
  };
  Text() = default;
  Text(std::string_view text, const Style& style) { add(text, style); }
  Text& add(std::string_view text, const Style& style);
  // A forced line break in the run's style.
  Text& line_break(const Style& style) { return add("\n", style); }
  const std::vector<Run>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }

 private:
  std::vector<Run> runs_;
};

// Vertical spacing around a block: the gap between two blocks is the larger of the first's
// `below` and the second's `above`; both are dropped at the top of a page.
struct Spacing {
  double above = 0, below = 0;
};

struct Paragraph {
  Text text;
  Align align = Align::left;
  double leading = 6.5;  // between one line's baseline and the next line's cap height
  double indent_left = 0, indent_right = 0;
  // A list marker set in the hanging space left of `indent_left`, on the first line, its right
  // edge `marker_gap` before the text; the caller leaves it room (see `widest_line`).
  std::optional<Text> marker;
  double marker_gap = 0;  // between the marker's right edge and the text
  bool hyphenate = false;
  bool keep_with_next = false;
  Spacing spacing;
};

// Empty vertical space of a fixed height, added to the gap between blocks; dropped at the top
// of a page.
struct Space {
  double height = 0;
};

// A horizontal line across the text width (less the indents).
struct Rule {
  double thickness = 0.5;
  Rgb colour{};
  double indent_left = 0, indent_right = 0;
  Spacing spacing;
};

struct Column {
  double fr = 0;  // 0: as wide as its content
  Align align = Align::left;
};

// A table whose rows never break; a table that runs over a page repeats its header row there.
struct Table {
  std::vector<Column> columns;
  std::vector<Text> header;
  std::vector<std::vector<Text>> rows;
  double inset_x = 4, inset_y = 5;
  double leading = 6.5;
  double header_rule = 0.7;  // under the header row
  double row_rule = 0.3;     // under every other row
  Rgb header_rule_colour{};
  Rgb row_rule_colour = grey(220);
  // Widths from the content instead of from `fr`: each column gets at least its minimum (the
  // widest word of nearly every cell, 95th centile; a column whose cells are all short, the widest
  // of them unwrapped). Past that, the width goes where the rows take the fewest lines in all (a
  // row as many as its tallest cell; up to 2,000 rows spread over the table counted), from two
  // starts: the natural width (unwrapped) of the same share of every column's cells, as large a
  // share as fits, the rest by what the widest cells still lack and then by `fr`; and the minimums,
  // the rest given where it saves the most lines per point. From each, width moves from column to
  // column while that saves lines. So short texts keep to one line, and a long one wraps where
  // that costs the fewest lines.
  bool widths_from_content = false;
  Spacing spacing;
};

// Boxes in equal columns with gutters; a row of boxes never breaks.
struct Box {
  Text text;
  double leading = 6.5;
  double inset = 8, radius = 4, border = 0.5;
  Rgb border_colour = grey(200);
};
struct Grid {
  int columns = 1;
  double gutter = 0;
  std::vector<Box> boxes;
  Spacing spacing;
};

using Element = std::variant<Paragraph, Space, Rule, Table, Grid>;

// One running line: `left` takes the width that `right` (as wide as its content) leaves.
struct Band {
  Text left;
  Text right;
  double leading = 6.5;
};

struct Page {
  double width = 612, height = 792;  // US Letter portrait
  double margin_left = 72, margin_right = 72, margin_top = 72, margin_bottom = 72;
};

struct Document {
  Page page;
  std::string title;  // the PDF's title
  std::string lang;   // "es" or "en": shaping and hyphenation
  // The running header and footer of page `number` (from 1) of `count`; none draws nothing.
  std::function<std::optional<Band>(int number, int count)> header, footer;
  std::vector<Element> body;
};

struct Rendered {
  std::string pdf;
  int pages = 0;
};

// Lays the document out (a first pass gives the page count), then draws every page into a PDF.
// `export` with a clear message when the fonts cannot be loaded or Cairo fails.
Result<Rendered> render_pdf(const Document& doc);

// The first pass alone: the number of pages.
Result<int> count_pages(const Document& doc);

// The width of the text's widest line set without wrapping (its forced line breaks kept), in the
// language `lang`: the room a column of list markers needs.
Result<double> widest_line(const Text& text, std::string_view lang);

}  // namespace quorvel::typeset
