#include "platform/typeset/typeset.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include <cairo-pdf.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <fmt/format.h>

#include "platform/handle.h"
#include "platform/typeset/typeset_fonts.h"

namespace quorvel::typeset {

namespace {

// Control characters have no glyph (a box would be drawn): all but TAB and LF, DEL and the C1
// controls (U+0080..U+009F, C2 80..C2 9F in UTF-8) are dropped.
bool is_dropped_control(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20) return c != '\t' && c != '\n';
  if (c == 0x7F) return true;
  return c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_drawable(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_dropped_control(text, i)) {
      out += text[i];
    } else if (text[i] == '\xC2') {
      ++i;
    }
  }
}

}  // namespace

Text& Text::add(std::string_view text, const Style& style) {
  if (text.empty()) return *this;
  if (runs_.empty() || runs_.back().style != style) runs_.push_back(Run{std::string(), style});
  append_drawable(runs_.back().text, text);
  if (runs_.back().text.empty()) runs_.pop_back();
  return *this;
}

namespace {

// A line's top edge is its cap height above the baseline, taken as this share of the ascent.
constexpr double kCapShare = 0.73;
// The header's bottom and the footer's top stand this share of their margin from the body.
constexpr double kBandRaise = 0.3;

constexpr double pt(int pango_units) { return double(pango_units) / PANGO_SCALE; }
constexpr int units(double points) { return int(points * PANGO_SCALE + 0.5); }

using LayoutPtr = std::shared_ptr<PangoLayout>;
using ContextPtr = Handle<PangoContext*, g_object_unref>;

// Copies plain `text` into `out`, with soft hyphens at the patterns' points of every word.
void append_hyphenated(std::string& out, std::string_view text, std::string_view lang) {
  size_t i = 0;
  while (i < text.size()) {
    const char* p = text.data() + i;
    gunichar c = g_utf8_get_char_validated(p, gssize(text.size() - i));
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out.append(text.substr(i));
      return;
    }
    size_t len = size_t(g_utf8_next_char(p) - p);
    if (!g_unichar_isalpha(c)) {
      out.append(p, len);
      i += len;
      continue;
    }
    size_t end = i;
    while (end < text.size()) {
      const char* q = text.data() + end;
      gunichar d = g_utf8_get_char_validated(q, gssize(text.size() - end));
      if (d == gunichar(-1) || d == gunichar(-2) || !g_unichar_isalpha(d)) break;
      end += size_t(g_utf8_next_char(q) - q);
    }
    std::string_view word = text.substr(i, end - i);
    size_t from = 0;
    for (size_t at : hyphenation_points(word, lang)) {
      out.append(word.substr(from, at - from));
      out.append("\xC2\xAD");  // U+00AD SOFT HYPHEN
      from = at;
    }
    out.append(word.substr(from));
    i = end;
  }
}

PangoFontDescription* font_of(const Style& s) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, std::string(family_name(s.family)).c_str());
  pango_font_description_set_size(d, units(s.size));
  pango_font_description_set_weight(d, s.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, s.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

guint16 channel(double v) { return guint16(std::clamp(v, 0.0, 1.0) * 65535.0 + 0.5); }

void add_attr(PangoAttrList* list, PangoAttribute* a, size_t begin, size_t end) {
  a->start_index = guint(begin);
  a->end_index = guint(end);
  pango_attr_list_insert(list, a);
}

struct LineBox {
  double cap = 0;     // top edge above the baseline
  double x = 0;       // offset of the line inside the layout box
  size_t layout = 0;  // which of the text's layouts holds the line
  int index = 0;      // the line's number in that layout
};

// One laid-out text: its Pango layouts (one, or one per piece of a long text) and the boxes of
// its lines.
struct Measured {
  std::vector<LayoutPtr> layouts;
  std::vector<LineBox> lines;
  double leading = 0;
  double width = 0;  // widest line
  // From the first line's top edge to the last line's baseline, for lines [from, to).
  double height(size_t from, size_t to) const {
    double h = 0;
    for (size_t i = from; i < to; ++i) h += lines[i].cap + (i > from ? leading : 0);
    return h;
  }
  double height() const { return height(0, lines.size()); }
};

// A text longer than this is laid out a piece at a time: Pango loses lines of very long texts.
// Each piece but the last gives up its last line, which the next piece lays out again from its
// start, so the lines are those of the whole text.
constexpr size_t kPieceBytes = 32 * 1024;

// One run's place in the laid-out characters.
struct Span {
  size_t begin = 0, end = 0;
  const Style* style = nullptr;
};

struct Typesetter {
  PangoContext* ctx;
  std::string lang;

  // The attributes of the characters [from, to), their indexes counted from `from`.
  PangoAttrList* attributes(const std::vector<Span>& spans, size_t from, size_t to) const {
    PangoAttrList* attrs = pango_attr_list_new();
    for (const Span& span : spans) {
      const size_t begin = std::max(span.begin, from), end = std::min(span.end, to);
      if (begin >= end) continue;
      const size_t b = begin - from, e = end - from;
      const Style& st = *span.style;
      PangoFontDescription* font = font_of(st);
      add_attr(attrs, pango_attr_font_desc_new(font), b, e);
      pango_font_description_free(font);
      add_attr(attrs, pango_attr_foreground_new(channel(st.colour.r), channel(st.colour.g), channel(st.colour.b)), b,
               e);
      if (st.underline) add_attr(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), b, e);
      if (st.strike) add_attr(attrs, pango_attr_strikethrough_new(TRUE), b, e);
      if (st.highlight)
        add_attr(attrs,
                 pango_attr_background_new(channel(st.highlight->r), channel(st.highlight->g),
                                           channel(st.highlight->b)),
                 b, e);
      if (st.unbreakable) add_attr(attrs, pango_attr_allow_breaks_new(FALSE), b, e);
    }
    add_attr(attrs, pango_attr_language_new(pango_language_from_string(lang.c_str())), 0, to - from);
    return attrs;
  }

  LayoutPtr layout(std::string_view chars, PangoAttrList* attrs, const Style& base, double width, Align align) const {
    LayoutPtr layout(pango_layout_new(ctx), g_object_unref);
    PangoFontDescription* font = font_of(base);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), chars.data(), int(chars.size()));
    pango_layout_set_attributes(layout.get(), attrs);
    if (width > 0) {
      pango_layout_set_width(layout.get(), units(width));
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_alignment(layout.get(), align == Align::center  ? PANGO_ALIGN_CENTER
                                             : align == Align::right ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout.get(), align == Align::justify);
    return layout;
  }

  // `width` <= 0: no wrapping. `export` when the lines do not hold every character in order.
  Result<Measured> measure(const Text& text, double width, Align align, double leading, bool hyphenate) const {
    std::string chars;
    std::vector<Span> spans;
    for (const Text::Run& run : text.runs()) {
      const size_t begin = chars.size();
      if (hyphenate && !run.style.unbreakable) append_hyphenated(chars, run.text, lang);
      else chars.append(run.text);
      spans.push_back(Span{begin, chars.size(), &run.style});
    }
    const Style base = text.empty() ? Style{} : text.runs().front().style;

    Measured m;
    m.leading = leading;
    const auto lost = [] { return AppError::export_failed("a paragraph could not be typeset whole"); };
    // Whether [from, to) holds nothing but line breaks.
    const auto only_breaks = [&](size_t from, size_t to) {
      return from >= to || chars.find_first_not_of("\n\r", from) >= to;
    };
    size_t from = 0;
    do {
      size_t to = chars.size();
      const bool last_piece = width <= 0 || to - from <= kPieceBytes;
      if (!last_piece) {
        to = from + kPieceBytes;
        while (to > from && (static_cast<unsigned char>(chars[to]) & 0xC0) == 0x80) --to;  // between characters
      }
      PangoAttrList* attrs = attributes(spans, from, to);
      LayoutPtr piece = layout(std::string_view(chars).substr(from, to - from), attrs, base, width, align);
      pango_attr_list_unref(attrs);
      struct PieceLine {
        LineBox box;
        double width = 0;
        size_t start = 0, end = 0;  // in `chars`
      };
      std::vector<PieceLine> lines;
      PangoLayoutIter* it = pango_layout_get_iter(piece.get());
      do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        const PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        const double ascent = pt(pango_layout_iter_get_baseline(it) - logical.y);
        const size_t start = from + size_t(line->start_index);
        lines.push_back(PieceLine{LineBox{ascent * kCapShare, pt(logical.x), m.layouts.size(), int(lines.size())},
                                  pt(logical.width), start, start + size_t(line->length)});
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
      // A piece that is not the last gives up its last line to the next one.
      const size_t kept = !last_piece && lines.size() > 1 ? lines.size() - 1 : lines.size();
      // Every character is on a line, line after line: a gap other than line breaks is lost text.
      size_t at = from;
      for (size_t i = 0; i < kept; ++i) {
        if (lines[i].start < at || !only_breaks(at, lines[i].start)) return lost();
        at = lines[i].end;
        m.lines.push_back(lines[i].box);
        m.width = std::max(m.width, lines[i].width);
      }
      size_t next = at;
      if (kept < lines.size()) {
        next = lines[kept].start;
        if (next < at || !only_breaks(at, next)) return lost();
      }
      if (last_piece ? !only_breaks(at, chars.size()) : next <= from) return lost();
      m.layouts.push_back(std::move(piece));
      from = last_piece ? chars.size() : next;
    } while (from < chars.size());
    return m;
  }
};

// What the pages are drawn from.
struct DrawLine {
  LayoutPtr layout;
  int index = 0;
  double x = 0, baseline = 0;
};
struct DrawStroke {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0, width = 0;
  Rgb colour;
};
struct DrawBox {
  double x = 0, y = 0, w = 0, h = 0, radius = 0, border = 0;
  Rgb colour;
};
using DrawOp = std::variant<DrawLine, DrawStroke, DrawBox>;
using PageOps = std::vector<DrawOp>;

void draw_lines(PageOps& page, const Measured& m, size_t from, size_t to, double x, double top) {
  double baseline = top;
  for (size_t i = from; i < to; ++i) {
    baseline += (i > from ? m.leading : 0) + m.lines[i].cap;
    page.push_back(DrawLine{m.layouts[m.lines[i].layout], m.lines[i].index, x + m.lines[i].x, baseline});
  }
}

// The elements measured at the text width.
struct MParagraph {
  Measured text;
  std::optional<Measured> marker;
  double x = 0, marker_right = 0;
  bool keep_with_next = false;
};
struct MTable {
  std::vector<double> col_x, col_w;
  std::vector<Measured> header;
  std::vector<std::vector<Measured>> rows;
  double header_h = 0;
  std::vector<double> row_h;
  const Table* spec = nullptr;
};
struct MGrid {
  double box_w = 0;
  std::vector<Measured> texts;
  std::vector<double> row_h;
  const Grid* spec = nullptr;
};
struct MSpace {
  double height = 0;
};
struct MRule {
  const Rule* spec = nullptr;
};
struct Measure {
  std::variant<MParagraph, MTable, MGrid, MSpace, MRule> item;
  Spacing spacing;
};

// A piece of a cell's text between two break opportunities: where it starts and where its visible
// part ends (trailing white space left out), in points along its line; `forced` when a line break
// comes before it.
struct Piece {
  double start = 0, end = 0;
  bool forced = false;
};

// The lines of a text of these pieces at `width`, broken as Pango breaks them: at the last
// opportunity where the line's visible part fits, and between characters in a piece wider than a
// line.
int lines_at(const std::vector<Piece>& pieces, double width) {
  constexpr double kEps = 1e-6;
  int lines = 1;
  double from = 0;  // the current line's start
  for (size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    if (k == 0) {
      from = p.start;
    } else if (p.forced || p.end - from > width + kEps) {
      ++lines;
      from = p.start;
    }
    if (p.end - from > width + kEps && width > 0) {
      const int more = int(std::ceil((p.end - from) / width - kEps)) - 1;
      lines += more;
      from += more * width;
    }
  }
  return lines;
}

// A cell's narrowest width (its widest piece), its natural width and its pieces, from one
// unwrapped layout.
struct CellWidth {
  double min = 0, natural = 0;
  std::vector<Piece> pieces;
};

Result<CellWidth> cell_width(const Typesetter& ts, const Text& text, double leading) {
  QV_ASSIGN(Measured m, ts.measure(text, 0, Align::left, leading, false));
  CellWidth w{0, m.width, {}};
  PangoLayout* layout = m.layouts.front().get();  // unwrapped: one layout
  const char* chars = pango_layout_get_text(layout);
  int n_attrs = 0;
  const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
  auto box = [&](const char* at) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, int(at - chars), &pos);
    return std::pair{pt(std::min(pos.x, pos.x + pos.width)), pt(std::max(pos.x, pos.x + pos.width))};
  };
  const char* first = chars;      // the piece's first character
  const char* visible = nullptr;  // its last character that is not white space
  auto close = [&](bool forced) {
    const double start = box(first).first;
    w.pieces.push_back(Piece{start, visible ? box(visible).second : start, forced});
    w.min = std::max(w.min, w.pieces.back().end - start);
  };
  bool forced = false;
  const char* at = chars;
  for (int i = 0; i + 1 < n_attrs; ++i, at = g_utf8_next_char(at)) {
    if (i > 0 && attrs[i].is_line_break) {
      close(forced);
      forced = attrs[i].is_mandatory_break;
      first = at;
      visible = nullptr;
    }
    if (!attrs[i].is_white) visible = at;
  }
  if (n_attrs > 1) close(forced);
  w.min = std::min(w.min, w.natural);
  return w;
}

// At most this many rows of a table are counted in placing its columns' spare width.
constexpr size_t kSampledRows = 2000;

// What a width needs to spare for Pango's rounding of it.
constexpr double kRoundingSlack = 0.01;

// How many lines a cell takes at a text width: the least widths for one to `kNeedLines` lines
// (with the slack), and its pieces for narrower widths.
constexpr int kNeedLines = 4;
struct CellLines {
  std::array<double, kNeedLines> need{};
  std::vector<Piece> pieces;

  explicit CellLines(std::vector<Piece> p) : pieces(std::move(p)) {
    double hi = 1;  // wider than every line unwrapped
    for (const Piece& piece : pieces) hi = std::max(hi, piece.end + 1);
    for (int k = 1; k <= kNeedLines; ++k) {
      double& n = need[size_t(k - 1)];
      if (lines_at(pieces, hi) > k) {
        n = std::numeric_limits<double>::infinity();
        continue;
      }
      double lo = 0.5;
      if (lines_at(pieces, lo) <= k) {
        n = lo;
        continue;
      }
      for (int step = 0; step < 14; ++step) {
        const double mid = (lo + hi) / 2;
        (lines_at(pieces, mid) <= k ? hi : lo) = mid;
      }
      n = hi + kRoundingSlack;
    }
  }
  int at(double width) const {
    for (int k = 0; k < kNeedLines; ++k)
      if (need[size_t(k)] <= width) return k + 1;
    return lines_at(pieces, width);
  }
};

// The value below which `share` of the sorted values lie (nearest rank); 0 for none.
double centile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, size_t(share * double(sorted.size() - 1) + 0.5))];
}

// The lines of a table's sampled rows `cells[c][r]` at column widths `w`, and what a change of
// widths saves: first the rows' lines (a row takes as many as its tallest cell), then, to tell
// apart changes that save no row a line, the lines of all cells.
class RowLines {
 public:
  struct Saving {
    long rows = 0, cells = 0;
    bool operator<(const Saving& o) const { return rows != o.rows ? rows < o.rows : cells < o.cells; }
  };
  using Change = std::vector<std::pair<size_t, double>>;  // columns and their new widths

  RowLines(const std::vector<std::vector<CellLines>>& cells, const std::vector<double>& min, double inset,
           std::vector<double> w)
      : cells_(cells),
        inset_(inset),
        w_(std::move(w)),
        n_(w_.size()),
        rows_(cells.empty() ? 0 : cells[0].size()),
        needs_(n_),
        many_(n_),
        lines_(n_, std::vector<int>(rows_)),
        height_(rows_),
        seen_(rows_, 0) {
    for (size_t c = 0; c < n_; ++c) {
      for (size_t r = 0; r < rows_; ++r) {
        for (double need : cells_[c][r].need)
          if (std::isfinite(need)) needs_[c].emplace_back(need + 2 * inset_, r);
        if (!(cells_[c][r].need.back() + 2 * inset_ <= min[c])) many_[c].push_back(r);
      }
      std::sort(needs_[c].begin(), needs_[c].end());
    }
    count();
  }

  const std::vector<double>& widths() const { return w_; }
  // The lines of all rows, then of all cells.
  Saving total() const {
    Saving s;
    for (size_t r = 0; r < rows_; ++r) {
      s.rows += height_[r];
      for (size_t c = 0; c < n_; ++c) s.cells += lines_[c][r];
    }
    return s;
  }

  // The widths above column c's at which one of its cells needs a line fewer, the `most` nearest.
  std::vector<double> next_needs(size_t c, size_t most) const {
    std::vector<double> out;
    const auto& v = needs_[c];
    for (auto it = std::upper_bound(v.begin(), v.end(), std::pair{w_[c] + kEps, SIZE_MAX});
         it != v.end() && out.size() < most; ++it)
      if (out.empty() || it->first > out.back() + kEps) out.push_back(it->first);
    return out;
  }

  Saving saved(const Change& change) {
    ++stamp_;
    touched_.clear();
    auto touch = [&](size_t r) {
      if (seen_[r] != stamp_) {
        seen_[r] = stamp_;
        touched_.push_back(r);
      }
    };
    for (const auto& [c, to] : change) {
      const auto& v = needs_[c];
      auto from = std::upper_bound(v.begin(), v.end(), std::pair{std::min(w_[c], to), SIZE_MAX});
      auto end = std::upper_bound(v.begin(), v.end(), std::pair{std::max(w_[c], to), SIZE_MAX});
      for (; from != end; ++from) touch(from->second);
      for (size_t r : many_[c]) touch(r);
    }
    Saving s;
    for (size_t r : touched_) {
      int h = 0;
      for (size_t c = 0; c < n_; ++c) {
        int l = lines_[c][r];
        for (const auto& [changed, to] : change)
          if (changed == c) {
            l = cells_[c][r].at(to - 2 * inset_);
            s.cells += lines_[c][r] - l;
          }
        h = std::max(h, l);
      }
      s.rows += height_[r] - h;
    }
    return s;
  }

  void apply(const Change& change) {
    for (const auto& [c, to] : change) w_[c] = to;
    count();
  }

  static constexpr double kEps = 1e-9;

 private:
  void count() {
    std::fill(height_.begin(), height_.end(), 0);
    for (size_t c = 0; c < n_; ++c)
      for (size_t r = 0; r < rows_; ++r) {
        lines_[c][r] = cells_[c][r].at(w_[c] - 2 * inset_);
        height_[r] = std::max(height_[r], lines_[c][r]);
      }
  }

  const std::vector<std::vector<CellLines>>& cells_;
  double inset_;
  std::vector<double> w_;
  size_t n_, rows_;
  // Per column: every finite need as a column width, sorted, with its row; and the rows that may
  // take more lines than the needs tell, changed by any width.
  std::vector<std::vector<std::pair<double, size_t>>> needs_;
  std::vector<std::vector<size_t>> many_;
  std::vector<std::vector<int>> lines_;
  std::vector<int> height_;
  std::vector<size_t> seen_, touched_;
  size_t stamp_ = 0;
};

// How many of the nearest widths where a column's cells need a line fewer a step tries.
constexpr size_t kTargets = 6;

// From the minimums: the spare width given a step at a time to the column whose next need saves
// the most lines per point (rows' lines first, then, at a twentieth of their weight, cells').
void grow(RowLines& lines, double spare) {
  for (int step = 0; step < 4000 && spare > RowLines::kEps; ++step) {
    double best = 0, best_delta = 0;
    RowLines::Change change;
    for (size_t a = 0; a < lines.widths().size(); ++a)
      for (double to : lines.next_needs(a, kTargets)) {
        const double delta = to - lines.widths()[a];
        if (delta > spare + RowLines::kEps) break;
        const RowLines::Saving s = lines.saved({{a, to}});
        const double score = (double(s.rows) + 0.05 * double(s.cells)) / delta;
        if (score > best) {
          best = score;
          best_delta = delta;
          change = {{a, to}};
        }
      }
    if (change.empty()) break;
    lines.apply(change);
    spare -= best_delta;
  }
}

// Moves width between columns while that saves lines: one column takes the width at which more of
// its cells need a line fewer, from one other column or from all (each by its share of what it
// has above its minimum), whichever saves the most; never below a column's minimum.
void trade(RowLines& lines, const std::vector<double>& min) {
  constexpr double kEps = RowLines::kEps;
  const size_t n = min.size();
  for (int round = 0; round < 400; ++round) {
    RowLines::Saving best;
    double best_delta = 0;
    RowLines::Change best_change;
    auto consider = [&](const RowLines::Change& change, double delta) {
      const RowLines::Saving s = lines.saved(change);
      if (best < s || (!(s < best) && !best_change.empty() && delta < best_delta)) {
        best = s;
        best_delta = delta;
        best_change = change;
      }
    };
    const std::vector<double> w = lines.widths();
    for (size_t a = 0; a < n; ++a)
      for (double to : lines.next_needs(a, kTargets)) {
        const double delta = to - w[a];
        double slack = 0;
        for (size_t b = 0; b < n; ++b) {
          if (b == a || w[b] - min[b] <= kEps) continue;
          slack += w[b] - min[b];
          if (w[b] - delta >= min[b] - kEps) consider({{a, to}, {b, w[b] - delta}}, delta);
        }
        if (slack < delta - kEps) continue;
        RowLines::Change spread{{a, to}};
        for (size_t b = 0; b < n; ++b)
          if (b != a && w[b] - min[b] > kEps) spread.emplace_back(b, w[b] - delta * (w[b] - min[b]) / slack);
        consider(spread, delta);
      }
    if (!(RowLines::Saving{} < best)) break;
    lines.apply(best_change);
  }
}

Result<std::vector<double>> content_widths(const Typesetter& ts, const Table& t, double width) {
  const size_t n = t.columns.size();
  std::vector<std::vector<double>> mins(n), naturals(n);
  for (auto& v : mins) v.reserve(t.rows.size());
  for (auto& v : naturals) v.reserve(t.rows.size());
  // The rows whose lines are counted in placing the spare width: every one, or evenly spread.
  const size_t stride = std::max<size_t>(1, (t.rows.size() + kSampledRows - 1) / kSampledRows);
  std::vector<std::vector<CellLines>> sampled(n);
  for (size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    for (size_t c = 0; c < n; ++c) {
      CellWidth w;
      if (c < row.size()) {
        QV_ASSIGN(w, cell_width(ts, row[c], t.leading));
        mins[c].push_back(w.min);
        naturals[c].push_back(w.natural);
      }
      if (r % stride == 0) sampled[c].emplace_back(std::move(w.pieces));
    }
  }
  std::vector<double> min(n, 0);
  for (size_t c = 0; c < n; ++c) {
    std::sort(mins[c].begin(), mins[c].end());
    std::sort(naturals[c].begin(), naturals[c].end());
    // The header's words never break.
    double header = 0;
    if (c < t.header.size()) {
      QV_ASSIGN(CellWidth h, cell_width(ts, t.header[c], t.leading));
      header = h.min;
    }
    min[c] = std::max(centile(mins[c], 0.95), header) + 2 * t.inset_x;
    // A column of short texts only (dates, durations, amounts) never wraps.
    const double widest = centile(naturals[c], 1) + 2 * t.inset_x;
    if (widest <= width / 8) min[c] = std::max(min[c], widest + kRoundingSlack);
  }
  // Each column as wide as the share q of its cells unwrapped (never below its minimum), for the
  // largest q that fits: the same share of every column's cells keeps to one line.
  auto widths_at = [&](double q) {
    std::vector<double> w(n);
    for (size_t c = 0; c < n; ++c) w[c] = std::max(min[c], centile(naturals[c], q) + 2 * t.inset_x);
    return w;
  };
  auto total = [](const std::vector<double>& w) {
    double sum = 0;
    for (double x : w) sum += x;
    return sum;
  };
  std::vector<double> out = widths_at(0);
  if (total(out) >= width) {
    const double scale = width / total(out);
    for (double& x : out) x *= scale;
    return out;
  }
  double lo = 0, hi = 1;
  if (total(widths_at(1)) <= width) lo = 1;
  for (int k = 0; k < 24 && hi - lo > 1e-4 && lo < 1; ++k) {
    const double mid = (lo + hi) / 2;
    (total(widths_at(mid)) <= width ? lo : hi) = mid;
  }
  // The width left over: to the columns by what their widest cells still lack, or past every
  // natural width by `fr`.
  auto give_spare = [&](std::vector<double> w) {
    const double spare = width - total(w);
    std::vector<double> lack(n);
    double lack_total = 0, fr_total = 0;
    for (size_t c = 0; c < n; ++c) {
      lack[c] = std::max(0.0, centile(naturals[c], 1) + 2 * t.inset_x - w[c]);
      lack_total += lack[c];
      fr_total += t.columns[c].fr;
    }
    RowLines::Change change;
    for (size_t c = 0; c < n; ++c) {
      if (lack_total > spare) change.emplace_back(c, w[c] + spare * lack[c] / lack_total);
      else
        change.emplace_back(c, w[c] + lack[c] + (fr_total > 0 ? (spare - lack_total) * t.columns[c].fr / fr_total : 0));
    }
    return change;
  };
  // Two starts, each then trading width between columns while that saves lines; the one whose
  // rows take fewer lines wins. One: the share of cells on one line. Two: from the minimums, the
  // width given where it saves the most lines per point.
  const std::vector<double> one_line = widths_at(lo);
  RowLines shares(sampled, min, t.inset_x, one_line);
  shares.apply(give_spare(one_line));
  trade(shares, min);
  RowLines grown(sampled, min, t.inset_x, min);
  grow(grown, width - total(min));
  grown.apply(give_spare(grown.widths()));
  trade(grown, min);
  return grown.total() < shares.total() ? grown.widths() : shares.widths();
}

Result<std::vector<double>> column_widths(const Typesetter& ts, const Table& t, double width) {
  if (t.widths_from_content) return content_widths(ts, t, width);
  const size_t n = t.columns.size();
  std::vector<double> natural(n, 0);
  auto widen = [&](const std::vector<Text>& cells) -> Status {
    for (size_t c = 0; c < n && c < cells.size(); ++c) {
      if (t.columns[c].fr != 0) continue;
      QV_ASSIGN(Measured m, ts.measure(cells[c], 0, Align::left, t.leading, false));
      natural[c] = std::max(natural[c], m.width + 2 * t.inset_x);
    }
    return ok_status();
  };
  QV_TRY(widen(t.header));
  for (const auto& row : t.rows) QV_TRY(widen(row));
  double fr_total = 0, auto_total = 0;
  for (size_t c = 0; c < n; ++c) {
    fr_total += t.columns[c].fr;
    auto_total += natural[c];
  }
  // Content-sized columns give way when they would leave the others less than 24 pt per share.
  const double room = width - fr_total * 24;
  if (auto_total > room && auto_total > 0) {
    const double scale = std::max(room, 0.0) / auto_total;
    for (size_t c = 0; c < n; ++c) natural[c] *= scale;
    auto_total *= scale;
  }
  std::vector<double> out(n);
  for (size_t c = 0; c < n; ++c)
    out[c] = t.columns[c].fr == 0 ? natural[c] : (width - auto_total) * t.columns[c].fr / fr_total;
  return out;
}

Result<Measure> measure_element(const Typesetter& ts, const Element& e, double width) {
  return std::visit(
      [&](const auto& v) -> Result<Measure> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          MParagraph p;
          QV_ASSIGN(p.text,
                    ts.measure(v.text, width - v.indent_left - v.indent_right, v.align, v.leading, v.hyphenate));
          p.x = v.indent_left;
          if (v.marker) {
            QV_ASSIGN(p.marker, ts.measure(*v.marker, 0, Align::left, v.leading, false));
            p.marker_right = v.indent_left - v.marker_gap;
          }
          p.keep_with_next = v.keep_with_next;
          return Measure{p, v.spacing};
        } else if constexpr (std::is_same_v<T, Space>) {
          return Measure{MSpace{v.height}, {}};
        } else if constexpr (std::is_same_v<T, Rule>) {
          return Measure{MRule{&v}, v.spacing};
        } else if constexpr (std::is_same_v<T, Table>) {
          MTable t;
          t.spec = &v;
          QV_ASSIGN(t.col_w, column_widths(ts, v, width));
          double x = 0;
          for (double w : t.col_w) {
            t.col_x.push_back(x);
            x += w;
          }
          auto cells = [&](const std::vector<Text>& row, double& height) -> Result<std::vector<Measured>> {
            std::vector<Measured> out;
            double h = 0;
            for (size_t c = 0; c < v.columns.size(); ++c) {
              const Text empty;
              const Text& text = c < row.size() ? row[c] : empty;
              QV_ASSIGN(Measured cell, ts.measure(text, std::max(t.col_w[c] - 2 * v.inset_x, 1.0), v.columns[c].align,
                                                  v.leading, false));
              h = std::max(h, cell.height());
              out.push_back(std::move(cell));
            }
            height = h + 2 * v.inset_y;
            return out;
          };
          if (!v.header.empty()) {
            QV_ASSIGN(t.header, cells(v.header, t.header_h));
          }
          for (const auto& row : v.rows) {
            double h = 0;
            QV_ASSIGN(std::vector<Measured> measured, cells(row, h));
            t.rows.push_back(std::move(measured));
            t.row_h.push_back(h);
          }
          return Measure{std::move(t), v.spacing};
        } else {
          MGrid g;
          g.spec = &v;
          const int cols = std::max(v.columns, 1);
          g.box_w = (width - (cols - 1) * v.gutter) / cols;
          for (size_t i = 0; i < v.boxes.size(); ++i) {
            const Box& b = v.boxes[i];
            QV_ASSIGN(Measured text,
                      ts.measure(b.text, std::max(g.box_w - 2 * b.inset, 1.0), Align::left, b.leading, false));
            g.texts.push_back(std::move(text));
            const size_t row = i / size_t(cols);
            if (g.row_h.size() <= row) g.row_h.push_back(0);
            g.row_h[row] = std::max(g.row_h[row], g.texts.back().height() + 2 * b.inset);
          }
          return Measure{std::move(g), v.spacing};
        }
      },
      e);
}

// The least height the element needs on a page before it may break.
double first_piece(const Measure& m) {
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MParagraph>) return v.text.height(0, std::min<size_t>(2, v.text.lines.size()));
        else if constexpr (std::is_same_v<T, MTable>) return v.header_h + (v.row_h.empty() ? 0 : v.row_h.front());
        else if constexpr (std::is_same_v<T, MGrid>) return v.row_h.empty() ? 0 : v.row_h.front();
        else if constexpr (std::is_same_v<T, MRule>) return v.spec->thickness;
        else return 0;
      },
      m.item);
}

class Paginator {
 public:
  Paginator(const Page& page)
      : left_(page.margin_left), top_(page.margin_top), bottom_(page.height - page.margin_bottom) {
    width_ = page.width - page.margin_left - page.margin_right;
    new_page();
  }

  std::vector<PageOps> run(const std::vector<Measure>& items) {
    for (size_t i = 0; i < items.size(); ++i) place(items[i], i + 1 < items.size() ? &items[i + 1] : nullptr);
    return std::move(pages_);
  }

 private:
  void new_page() {
    pages_.emplace_back();
    y_ = top_;
    at_top_ = true;
    below_ = 0;
    space_.reset();
  }
  double gap(const Spacing& s) const {
    if (at_top_) return 0;
    return std::max(below_, s.above) + space_.value_or(0);
  }
  // Moves to `y` + `gap` for content of `height`; a new page when it does not fit (unless the page
  // is still empty). Answers the top of the content.
  double claim(const Spacing& s, double height) {
    double g = gap(s);
    if (!at_top_ && y_ + g + height > bottom_ + 0.01) {
      new_page();
      g = 0;
    }
    return y_ + g;
  }
  void done(double bottom, const Spacing& s) {
    y_ = bottom;
    at_top_ = false;
    below_ = s.below;
    space_.reset();
  }
  PageOps& page() { return pages_.back(); }

  void place(const Measure& m, const Measure* next) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, MSpace>) {
            if (!at_top_) space_ = space_.value_or(0) + v.height;
          } else if constexpr (std::is_same_v<T, MRule>) {
            const Rule& r = *v.spec;
            const double top = claim(m.spacing, r.thickness);
            const double mid = top + r.thickness / 2;
            page().push_back(
                DrawStroke{left_ + r.indent_left, mid, left_ + width_ - r.indent_right, mid, r.thickness, r.colour});
            done(top + r.thickness, m.spacing);
          } else if constexpr (std::is_same_v<T, MParagraph>) {
            place_paragraph(v, m.spacing, next);
          } else if constexpr (std::is_same_v<T, MTable>) {
            place_table(v, m.spacing);
          } else {
            place_grid(v, m.spacing);
          }
        },
        m.item);
  }

  void place_paragraph(const MParagraph& p, const Spacing& s, const Measure* next) {
    const size_t n = p.text.lines.size();
    if (p.keep_with_next && next && !at_top_) {
      const double together = p.text.height() + std::max(s.below, next->spacing.above) + first_piece(*next);
      if (y_ + gap(s) + together > bottom_ + 0.01) new_page();
    }
    size_t from = 0;
    while (from < n) {
      const double g = gap(s);
      const double room = bottom_ - y_ - g;
      size_t fit = 0;
      while (from + fit < n && p.text.height(from, from + fit + 1) <= room + 0.01) ++fit;
      size_t take = fit;
      if (from + fit < n) {
        // No widow and no orphan: two lines at least on either side of a break.
        const size_t rest = n - from;
        take = std::min(fit, rest >= 2 ? rest - 2 : 0);
        if (from == 0 && take < 2) take = 0;
        if (take == 0 && at_top_) take = std::max<size_t>(fit, 1);  // taller than a page
      }
      if (take == 0) {
        new_page();
        continue;
      }
      const double top = y_ + g;
      if (from == 0 && p.marker) {
        const Measured& mk = *p.marker;
        const double baseline = top + p.text.lines[0].cap;
        page().push_back(DrawLine{mk.layouts.front(), 0, left_ + p.marker_right - mk.width, baseline});
      }
      draw_lines(page(), p.text, from, from + take, left_ + p.x, top);
      done(top + p.text.height(from, from + take), s);
      from += take;
      if (from < n) new_page();
    }
  }

  void table_row(const MTable& t, const std::vector<Measured>& cells, double top, double height, double rule,
                 const Rgb& colour) {
    const Table& spec = *t.spec;
    for (size_t c = 0; c < cells.size(); ++c)
      draw_lines(page(), cells[c], 0, cells[c].lines.size(), left_ + t.col_x[c] + spec.inset_x, top + spec.inset_y);
    if (rule > 0) {
      const double y = top + height;
      page().push_back(DrawStroke{left_, y, left_ + t.col_x.back() + t.col_w.back(), y, rule, colour});
    }
  }

  void place_table(const MTable& t, const Spacing& s) {
    const Table& spec = *t.spec;
    auto header = [&](double top) {
      if (t.header.empty()) return top;
      table_row(t, t.header, top, t.header_h, spec.header_rule, spec.header_rule_colour);
      return top + t.header_h;
    };
    double top = claim(s, t.header_h + (t.row_h.empty() ? 0 : t.row_h.front()));
    double y = header(top);
    for (size_t r = 0; r < t.rows.size(); ++r) {
      if (y + t.row_h[r] > bottom_ + 0.01 && y > top_ + t.header_h + 0.01) {
        new_page();
        y = header(y_);
      }
      table_row(t, t.rows[r], y, t.row_h[r], spec.row_rule, spec.row_rule_colour);
      y += t.row_h[r];
    }
    done(y, s);
  }

  void place_grid(const MGrid& g, const Spacing& s) {
    const Grid& spec = *g.spec;
    const size_t cols = size_t(std::max(spec.columns, 1));
    for (size_t row = 0; row < g.row_h.size(); ++row) {
      const double top = row == 0 ? claim(s, g.row_h[row]) : claim(Spacing{spec.gutter, 0}, g.row_h[row]);
      for (size_t c = 0; c < cols && row * cols + c < g.texts.size(); ++c) {
        const size_t i = row * cols + c;
        const Box& b = spec.boxes[i];
        const double x = left_ + c * (g.box_w + spec.gutter);
        page().push_back(DrawBox{x, top, g.box_w, g.row_h[row], b.radius, b.border, b.border_colour});
        draw_lines(page(), g.texts[i], 0, g.texts[i].lines.size(), x + b.inset, top + b.inset);
      }
      done(top + g.row_h[row], row + 1 == g.row_h.size() ? s : Spacing{});
    }
  }

  double left_, top_, bottom_, width_ = 0;
  std::vector<PageOps> pages_;
  double y_ = 0;
  bool at_top_ = true;
  double below_ = 0;
  std::optional<double> space_;
};

Status draw_band(const Typesetter& ts, PageOps& ops, const Band& band, const Page& page, bool header) {
  const double width = page.width - page.margin_left - page.margin_right;
  std::optional<Measured> right;
  double right_w = 0;
  if (!band.right.empty()) {
    QV_ASSIGN(Measured natural, ts.measure(band.right, 0, Align::left, band.leading, false));
    right_w = std::min(natural.width, width);
    QV_ASSIGN(right, ts.measure(band.right, right_w + 0.5, Align::right, band.leading, false));
  }
  std::optional<Measured> left;
  if (!band.left.empty()) {
    QV_ASSIGN(left, ts.measure(band.left, std::max(width - right_w, 1.0), Align::left, band.leading, false));
  }
  const double h = std::max(left ? left->height() : 0.0, right ? right->height() : 0.0);
  const double top = header ? page.margin_top * (1 - kBandRaise) - h
                            : page.height - page.margin_bottom * (1 - kBandRaise);
  if (left) draw_lines(ops, *left, 0, left->lines.size(), page.margin_left, top);
  if (right) draw_lines(ops, *right, 0, right->lines.size(), page.margin_left + width - right_w - 0.5, top);
  return ok_status();
}

void set_colour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void draw(cairo_t* cr, const PageOps& ops) {
  for (const DrawOp& op : ops) {
    if (const auto* l = std::get_if<DrawLine>(&op)) {
      PangoLayoutLine* line = pango_layout_get_line_readonly(l->layout.get(), l->index);
      if (!line) continue;
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, l->x, l->baseline);
      pango_cairo_show_layout_line(cr, line);
    } else if (const auto* s = std::get_if<DrawStroke>(&op)) {
      set_colour(cr, s->colour);
      cairo_set_line_width(cr, s->width);
      cairo_move_to(cr, s->x1, s->y1);
      cairo_line_to(cr, s->x2, s->y2);
      cairo_stroke(cr);
    } else if (const auto* b = std::get_if<DrawBox>(&op)) {
      const double r = std::min({b->radius, b->w / 2, b->h / 2});
      const double x = b->x + b->border / 2, y = b->y + b->border / 2, w = b->w - b->border, h = b->h - b->border;
      cairo_new_sub_path(cr);
      cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
      cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
      cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
      cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
      cairo_close_path(cr);
      set_colour(cr, b->colour);
      cairo_set_line_width(cr, b->border);
      cairo_stroke(cr);
    }
  }
}

ContextPtr make_context(PangoFontMap* map) {
  ContextPtr ctx(pango_font_map_create_context(map));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(ctx.get(), options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(ctx.get(), 72.0);
  pango_context_set_round_glyph_positions(ctx.get(), FALSE);
  return ctx;
}

Result<std::vector<PageOps>> lay_out(const Typesetter& ts, const Document& doc) {
  const double width = doc.page.width - doc.page.margin_left - doc.page.margin_right;
  std::vector<Measure> items;
  items.reserve(doc.body.size());
  for (const Element& e : doc.body) {
    QV_ASSIGN(Measure m, measure_element(ts, e, width));
    items.push_back(std::move(m));
  }
  return Paginator(doc.page).run(items);
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Result<int> count_pages(const Document& doc) {
  QV_ASSIGN(PangoFontMap * map, typeset_font_map());
  std::lock_guard hold(typeset_lock());
  ContextPtr ctx = make_context(map);
  Typesetter ts{ctx.get(), doc.lang};
  QV_ASSIGN(std::vector<PageOps> pages, lay_out(ts, doc));
  return int(pages.size());
}

Result<double> widest_line(const Text& text, std::string_view lang) {
  QV_ASSIGN(PangoFontMap * map, typeset_font_map());
  std::lock_guard hold(typeset_lock());
  ContextPtr ctx = make_context(map);
  Typesetter ts{ctx.get(), std::string(lang)};
  QV_ASSIGN(Measured m, ts.measure(text, 0, Align::left, 0, false));
  return m.width;
}

Result<Rendered> render_pdf(const Document& doc) {
  QV_ASSIGN(PangoFontMap * map, typeset_font_map());
  std::lock_guard hold(typeset_lock());
  ContextPtr ctx = make_context(map);
  Typesetter ts{ctx.get(), doc.lang};
  QV_ASSIGN(std::vector<PageOps> pages, lay_out(ts, doc));
  const int count = int(pages.size());

  Rendered out;
  out.pages = count;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_bytes, &out.pdf, doc.page.width, doc.page.height);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, doc.title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Quorvel");
  cairo_t* cr = cairo_create(surface);
  Status bands = ok_status();
  for (int i = 0; i < count && bands.ok(); ++i) {
    PageOps& ops = pages[size_t(i)];
    if (doc.header)
      if (auto band = doc.header(i + 1, count)) bands = draw_band(ts, ops, *band, doc.page, true);
    if (doc.footer && bands.ok())
      if (auto band = doc.footer(i + 1, count)) bands = draw_band(ts, ops, *band, doc.page, false);
    draw(cr, ops);
    cairo_show_page(cr);
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (!bands.ok()) return std::move(bands).error();
  if (status != CAIRO_STATUS_SUCCESS)
    return AppError::export_failed(fmt::format("the PDF could not be written: {}", cairo_status_to_string(status)));
  return out;
}

}  // namespace quorvel::typeset
