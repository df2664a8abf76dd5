// The document template as layout code: it reads only the data file of the export ({blocks, meta})
// and arranges it on US Letter pages.
#include "core/export/document_layout.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/typeset/typeset.h"

namespace quorvel {

namespace {

namespace ts = typeset;

constexpr double kBodySize = 12;
constexpr double kEm = kBodySize;
constexpr double kLeading = 0.7 * kEm;
constexpr double kParSpacing = 1.1 * kEm;
constexpr double kEmptyPara = 0.9 * kEm;
constexpr double kListBody = 2.2 * kEm;   // the item's text
constexpr double kMarkerGap = 0.5 * kEm;  // between the marker and the text
constexpr double kQuoteIndent = 1 * kEm;
constexpr ts::Rgb kBandGrey = ts::grey(90);
constexpr ts::Rgb kRuleGrey = ts::grey(120);
constexpr ts::Rgb kFieldHighlight = ts::rgb(0xfff1a8);

const std::string& text_of(const Json& o, const char* key) {
  static const std::string kEmpty;
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ref<const std::string&>() : kEmpty;
}
bool flag(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}
const Json& array_of(const Json& o, const char* key) {
  static const Json kEmpty = Json::array();
  auto it = o.find(key);
  return it != o.end() && it->is_array() ? *it : kEmpty;
}

ts::Align align_of(const Json& block, bool heading) {
  const std::string& a = text_of(block, "align");
  if (a == "center") return ts::Align::center;
  if (a == "right") return ts::Align::right;
  if (a == "left" || heading) return ts::Align::left;
  return ts::Align::justify;
}

// The inlines of a paragraph or heading as rich text.
ts::Text inline_text(const Json& inlines, ts::Style base) {
  ts::Text out;
  for (const Json& in : inlines) {
    const std::string& t = text_of(in, "t");
    ts::Style s = base;
    s.bold = base.bold || flag(in, "bold");
    s.italic = flag(in, "italic");
    s.underline = flag(in, "underline");
    if (t == "text") {
      s.strike = flag(in, "strike");
      out.add(text_of(in, "text"), s);
    } else if (t == "break") {
      out.line_break(base);
    } else if (t == "field") {
      auto value = in.find("value");
      if (value != in.end() && value->is_string()) {
        out.add(value->get_ref<const std::string&>(), s);
      } else {
        s.highlight = kFieldHighlight;
        s.unbreakable = true;
        out.add("[" + text_of(in, "label") + "]", s);
      }
    }
  }
  return out;
}

struct Flow {
  std::vector<ts::Element>& out;
  double width = 0;  // of the text area
  std::string_view lang;
  double indent = 0;        // of the enclosing lists and quotes
  double indent_right = 0;  // of the enclosing quotes
  bool in_list = false;

  Status blocks(const Json& list, std::optional<ts::Text> marker = std::nullopt) {
    for (const Json& b : list) {
      QV_TRY(block(b, marker));
      marker.reset();
    }
    if (marker) {  // an empty item: its marker alone
      ts::Paragraph p = paragraph({}, ts::Align::left);
      p.text.add(" ", ts::style(kBodySize));
      p.marker = marker;
      out.push_back(std::move(p));
    }
    return ok_status();
  }

  ts::Paragraph paragraph(ts::Text text, ts::Align align) const {
    ts::Paragraph p;
    p.text = std::move(text);
    p.align = align;
    p.hyphenate = align == ts::Align::justify;
    p.leading = kLeading;
    p.indent_left = indent;
    p.indent_right = indent_right;
    p.marker_gap = kMarkerGap;
    p.spacing = in_list ? ts::Spacing{kLeading, kLeading} : ts::Spacing{kParSpacing, kParSpacing};
    return p;
  }

  // The indent of the text of a list's items whose widest marker is `widest`: the usual step past
  // the enclosing indent, or as much as the widest marker and its gap take, as a word processor
  // widens a hanging indent, so that no marker starts left of the list. Past two thirds of the
  // width it grows no more (the marker always keeps its room), so the text keeps a third.
  double item_indent(double widest) const {
    const double room = widest + kMarkerGap;
    const double most = std::max({width - indent_right - width / 3, room, indent});
    return std::min(indent + std::max(kListBody, room), most);
  }

  // The widest of the markers, measured a slice at a time.
  Result<double> widest(const std::vector<ts::Text>& markers) const {
    constexpr size_t kSlice = 512;
    double w = 0;
    for (size_t from = 0; from < markers.size(); from += kSlice) {
      ts::Text lines;
      for (size_t i = from; i < std::min(markers.size(), from + kSlice); ++i) {
        if (i > from) lines.line_break(ts::style(kBodySize));
        for (const ts::Text::Run& r : markers[i].runs()) lines.add(r.text, r.style);
      }
      QV_ASSIGN(double slice, ts::widest_line(lines, lang));
      w = std::max(w, slice);
    }
    return w;
  }

  Status block(const Json& b, std::optional<ts::Text> marker) {
    const std::string& t = text_of(b, "t");
    const ts::Style body = ts::style(kBodySize);
    if (t == "para") {
      const Json& inl = array_of(b, "inl");
      if (inl.empty() && !marker) {
        out.push_back(ts::Space{kEmptyPara});
        return ok_status();
      }
      ts::Paragraph p = paragraph(inline_text(inl, body), align_of(b, false));
      if (p.text.empty()) p.text.add(" ", body);
      p.marker = std::move(marker);
      out.push_back(std::move(p));
    } else if (t == "heading") {
      auto level = b.find("level");
      const int n = level != b.end() && level->is_number_integer() ? level->get<int>() : 3;
      const double size = n == 1 ? 15 : n == 2 ? 13 : 12;
      ts::Style s = ts::style(size, true);
      if (marker) {  // the marker keeps its own line; the heading follows, not indented
        QV_TRY(blocks(Json::array(), std::move(marker)));
      }
      ts::Paragraph p;
      p.text = inline_text(array_of(b, "inl"), s);
      if (p.text.empty()) p.text.add(" ", s);
      p.align = align_of(b, true);
      p.leading = 0.7 * size;
      p.keep_with_next = true;
      p.spacing = {1.3 * size, 0.9 * size};
      out.push_back(std::move(p));
    } else if (t == "bullet" || t == "ordered") {
      if (marker) QV_TRY(blocks(Json::array(), std::move(marker)));
      const Json& items = array_of(b, "items");
      auto start = b.find("start");
      int64_t counter = start != b.end() && start->is_number_integer() ? start->get<int64_t>() : 1;
      std::vector<ts::Text> markers;
      for (size_t i = 0; i < items.size(); ++i) {
        markers.emplace_back(t == "bullet" ? "\xE2\x80\xA2" : fmt::format("{}.", counter), body);
        counter = next_list_number(counter);
      }
      QV_ASSIGN(double w, widest(markers));
      Flow inner{out, width, lang, item_indent(w), indent_right, true};
      for (size_t i = 0; i < items.size(); ++i)
        QV_TRY(inner.blocks(items[i].is_array() ? items[i] : Json::array(), std::move(markers[i])));
    } else if (t == "quote") {
      if (marker) QV_TRY(blocks(Json::array(), std::move(marker)));
      Flow inner{out, width, lang, indent + kQuoteIndent, indent_right + kQuoteIndent, in_list};
      QV_TRY(inner.blocks(array_of(b, "blocks")));
    } else if (t == "rule") {
      if (marker) QV_TRY(blocks(Json::array(), std::move(marker)));
      ts::Rule r;
      r.thickness = 0.5;
      r.colour = kRuleGrey;
      r.indent_left = indent;
      r.indent_right = indent_right;
      r.spacing = {kParSpacing, kParSpacing};
      out.push_back(r);
    }
    return ok_status();
  }
};

ts::Band band(const std::optional<std::string>& left, const std::string& right) {
  const ts::Style s = ts::style(9, false, kBandGrey);
  return ts::Band{left ? ts::Text(*left, s) : ts::Text(), ts::Text(right, s), 0.65 * 9};
}

}  // namespace

Result<std::string> render_document_pdf(const DocumentExport& doc) {
  const Json data = document_data(doc);
  const Json& meta = data["meta"];
  ts::Document d;
  d.page = ts::Page{612, 792, 2.5 * ts::kCm, 2.5 * ts::kCm, 2.6 * ts::kCm, 2.4 * ts::kCm};
  d.title = text_of(meta, "title");
  d.lang = text_of(meta, "lang");
  if (meta["header"].is_string()) {
    const std::string header = meta["header"].get<std::string>();
    d.header = [header](int, int) { return band(std::nullopt, header); };
  }
  std::optional<std::string> footer;
  if (meta["footer"].is_string()) footer = meta["footer"].get<std::string>();
  const std::string label = text_of(meta, "page_label");
  d.footer = [footer, label](int n, int m) {
    return band(footer.value_or(""), fmt::format("{} {} / {}", label, n, m));
  };
  Flow flow{d.body, d.page.width - d.page.margin_left - d.page.margin_right, d.lang};
  QV_TRY(flow.blocks(data["blocks"]));
  QV_ASSIGN(ts::Rendered pdf, ts::render_pdf(d));
  return std::move(pdf.pdf);
}

}  // namespace quorvel
