// The document template as layout code: it reads only the data file of the export ({blocks, meta})
// and arranges it on US Letter pages.
#include "core/export/document_layout.h"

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
  double indent = 0;        // of the enclosing lists and quotes
  double indent_right = 0;  // of the enclosing quotes
  bool in_list = false;

  void blocks(const Json& list, std::optional<ts::Text> marker = std::nullopt) {
    for (const Json& b : list) {
      block(b, marker);
      marker.reset();
    }
    if (marker) {  // an empty item: its marker alone
      ts::Paragraph p = paragraph({}, ts::Align::left);
      p.text.add(" ", ts::style(kBodySize));
      p.marker = marker;
      out.push_back(std::move(p));
    }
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

  void block(const Json& b, std::optional<ts::Text> marker) {
    const std::string& t = text_of(b, "t");
    const ts::Style body = ts::style(kBodySize);
    if (t == "para") {
      const Json& inl = array_of(b, "inl");
      if (inl.empty() && !marker) {
        out.push_back(ts::Space{kEmptyPara});
        return;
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
        blocks(Json::array(), std::move(marker));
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
      if (marker) blocks(Json::array(), std::move(marker));
      Flow inner{out, indent + kListBody, indent_right, true};
      auto start = b.find("start");
      int64_t counter = start != b.end() && start->is_number_integer() ? start->get<int64_t>() : 1;
      for (const Json& item : array_of(b, "items")) {
        ts::Text m(t == "bullet" ? "\xE2\x80\xA2" : fmt::format("{}.", counter), body);
        counter = next_list_number(counter);
        inner.blocks(item.is_array() ? item : Json::array(), std::move(m));
      }
    } else if (t == "quote") {
      if (marker) blocks(Json::array(), std::move(marker));
      Flow inner{out, indent + kQuoteIndent, indent_right + kQuoteIndent, in_list};
      inner.blocks(array_of(b, "blocks"));
    } else if (t == "rule") {
      if (marker) blocks(Json::array(), std::move(marker));
      ts::Rule r;
      r.thickness = 0.5;
      r.colour = kRuleGrey;
      r.indent_left = indent;
      r.indent_right = indent_right;
      r.spacing = {kParSpacing, kParSpacing};
      out.push_back(r);
    }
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
  Flow{d.body}.blocks(data["blocks"]);
  QV_ASSIGN(ts::Rendered pdf, ts::render_pdf(d));
  return std::move(pdf.pdf);
}

}  // namespace quorvel
