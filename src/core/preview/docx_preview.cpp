#include "core/preview/docx_preview.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/handle.h"
#include "platform/text.h"

namespace quorvel {

namespace {

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr uint8_t kMaxListLevel = 8;

AppError not_word() { return AppError::validation("not a Word document"); }

// ---- The package ----

using ZipArchive = Handle<zip_t*, zip_discard>;
using ZipEntry = Handle<zip_file_t*, zip_fclose>;

std::optional<ZipArchive> open_package(std::span<const uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::nullopt;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  return ZipArchive(archive);
}

// The entry opened for reading, or nothing when it is absent, encrypted, compressed by a method
// other than stored or Deflate, or does not open; "document too large to preview" above 64 MiB.
Result<std::optional<ZipEntry>> open_part(zip_t* archive, const char* name) {
  const zip_int64_t index = zip_name_locate(archive, name, 0);
  if (index < 0) return std::optional<ZipEntry>();
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::optional<ZipEntry>();
  if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
    return std::optional<ZipEntry>();
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return std::optional<ZipEntry>();
  ZipEntry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
  if (!entry) return std::optional<ZipEntry>();
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kDocxPartBytes)
    return AppError::validation("document too large to preview");
  return std::optional<ZipEntry>(std::move(entry));
}

// ---- Checks on the raw part bytes as they stream in ----

// Well-formed UTF-8 across block boundaries.
class Utf8Check {
 public:
  bool feed(std::string_view block) {
    size_t start = 0;
    if (!carry_.empty()) {
      const size_t need = sequence_length(static_cast<uint8_t>(carry_[0])) - carry_.size();
      const size_t take = std::min(need, block.size());
      carry_.append(block.substr(0, take));
      start = take;
      if (take < need) return true;
      if (!is_valid_utf8(carry_)) return false;
      carry_.clear();
    }
    std::string_view rest = block.substr(start);
    // Hold back a sequence that the next block completes.
    size_t cut = rest.size();
    for (size_t back = 1; back <= 3 && back <= rest.size(); ++back) {
      const uint8_t b = static_cast<uint8_t>(rest[rest.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (sequence_length(b) > back) cut = rest.size() - back;
      break;
    }
    if (!is_valid_utf8(rest.substr(0, cut))) return false;
    carry_.assign(rest.substr(cut));
    return true;
  }
  bool complete() const { return carry_.empty(); }

 private:
  static size_t sequence_length(uint8_t lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
  }
  std::string carry_;
};

// Watches the prolog (before the root element) and reports a document type declaration as soon
// as it begins, before the XML reader takes in any of it.
class PrologCheck {
 public:
  // False once "<!" other than a comment opens in the prolog.
  bool feed(std::string_view block) {
    for (char c : block) {
      switch (state_) {
        case S::done: return true;
        case S::top:
          if (c == '<') state_ = S::lt;
          else if (!(c == ' ' || c == '\t' || c == '\r' || c == '\n' || static_cast<uint8_t>(c) >= 0xBB))
            state_ = S::done;
          break;
        case S::lt: state_ = c == '?' ? S::pi : c == '!' ? S::bang : S::done; break;
        case S::pi:
          if (c == '?') state_ = S::pi_end;
          break;
        case S::pi_end: state_ = c == '>' ? S::top : c == '?' ? S::pi_end : S::pi; break;
        case S::bang:
          if (c != '-') return false;
          state_ = S::bang_dash;
          break;
        case S::bang_dash:
          if (c != '-') return false;
          state_ = S::comment;
          break;
        case S::comment:
          if (c == '-') state_ = S::comment_dash;
          break;
        case S::comment_dash: state_ = c == '-' ? S::comment_end : S::comment; break;
        case S::comment_end: state_ = c == '>' ? S::top : c == '-' ? S::comment_end : S::comment; break;
      }
    }
    return true;
  }

 private:
  enum class S { top, lt, pi, pi_end, bang, bang_dash, comment, comment_dash, comment_end, done };
  S state_ = S::top;
};

// Counts the attributes of each start tag as the bytes stream in ("=" outside quoted values;
// comments, CDATA sections and processing instructions passed over), so that the XML reader,
// whose work per element grows with the square of its attributes, never sees too many.
class AttributeCheck {
 public:
  // False once an element or the part passes its bound.
  bool feed(std::string_view block) {
    for (char c : block) {
      switch (state_) {
        case S::text:
          if (c == '<') state_ = S::lt;
          break;
        case S::lt:
          if (c == '!') state_ = S::bang, matched_ = 0;
          else if (c == '?') state_ = S::pi;
          else if (c == '/') state_ = S::end_tag;
          else state_ = S::tag, attributes_ = 0;
          break;
        case S::tag:
          if (c == '>') state_ = S::text;
          else if (c == '"' || c == '\'') state_ = S::quoted, quote_ = c;
          else if (c == '=' && (++attributes_ > kDocxElementAttributes || ++total_ > kDocxPartAttributes)) return false;
          break;
        case S::quoted:
          if (c == quote_) state_ = S::tag;
          break;
        case S::end_tag:
          if (c == '>') state_ = S::text;
          break;
        case S::bang:  // "<!--" opens a comment, "<![CDATA[" a section; other declarations end at ">"
          if (matched_ < 2 && c == '-') {
            if (++matched_ == 2) state_ = S::comment, matched_ = 0;
          } else if (c == '[') {
            state_ = S::cdata, matched_ = 0;
          } else if (c == '>') {
            state_ = S::text;
          }
          break;
        case S::comment:
          if (ends(c, "-->")) state_ = S::text;
          break;
        case S::cdata:
          if (ends(c, "]]>")) state_ = S::text;
          break;
        case S::pi:
          if (ends(c, "?>")) state_ = S::text;
          break;
      }
    }
    return true;
  }

 private:
  enum class S { text, lt, tag, quoted, end_tag, bang, comment, cdata, pi };
  // Follows `terminator` over the bytes seen; true at its last byte.
  bool ends(char c, std::string_view terminator) {
    if (c == terminator[matched_]) {
      if (++matched_ < terminator.size()) return false;
      matched_ = 0;
      return true;
    } else {
      matched_ = c == terminator[0] ? 1 : 0;
      // "--->" and "]]]>" still end at the last two bytes and ">".
      if (terminator.size() == 3 && c == terminator[1] && terminator[0] == terminator[1]) matched_ = 2;
    }
    return false;
  }
  S state_ = S::text;
  char quote_ = '"';
  size_t matched_ = 0;
  uint64_t attributes_ = 0;
  uint64_t total_ = 0;
};

struct PartInput {
  zip_file_t* entry = nullptr;
  uint64_t read = 0;
  Utf8Check utf8;
  PrologCheck prolog;
  AttributeCheck attributes;
  bool refused = false;    // not UTF-8, a read failure or a document type declaration
  bool too_large = false;  // too many attributes
};

int read_part(void* context, char* buffer, int len) {
  auto* in = static_cast<PartInput*>(context);
  if (in->refused) return -1;
  const uint64_t room = kDocxPartBytes - in->read;
  const zip_uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(len), room);
  if (want == 0) return in->utf8.complete() ? 0 : (in->refused = true, -1);
  const zip_int64_t n = zip_fread(in->entry, buffer, want);
  if (n < 0 || (n == 0 && !in->utf8.complete())) {
    in->refused = true;
    return -1;
  }
  in->read += static_cast<uint64_t>(n);
  const std::string_view block(buffer, static_cast<size_t>(n));
  if (!in->utf8.feed(block) || !in->prolog.feed(block)) {
    in->refused = true;
    return -1;
  }
  if (!in->attributes.feed(block)) {
    in->refused = in->too_large = true;
    return -1;
  }
  return static_cast<int>(n);
}

void ignore_xml_error(void*, xmlErrorPtr) {}

void init_xml_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void free_xml(xmlChar* p) { xmlFree(p); }

// One part as a stream of nodes. Every failure (malformed XML, a document type declaration, more
// than 8,000,000 nodes, bytes that are not UTF-8 or cannot be read) is sticky and ends the stream.
class XmlStream {
 public:
  explicit XmlStream(zip_file_t* entry) {
    init_xml_once();
    input_.entry = entry;
    reader_ = xmlReaderForIO(read_part, nullptr, &input_, nullptr, "UTF-8",
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_, ignore_xml_error, nullptr);
    else failed_ = true;
  }
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;
  ~XmlStream() {
    if (reader_) xmlFreeTextReader(reader_);
  }

  // The next node; false at the end of the part or after a failure.
  bool next() {
    if (failed_ || ended_) return false;
    const int r = xmlTextReaderRead(reader_);
    if (r != 1) {
      (r == 0 ? ended_ : failed_) = true;
      return false;
    }
    type_ = xmlTextReaderNodeType(reader_);
    if (type_ == XML_READER_TYPE_DOCUMENT_TYPE || (type_ != XML_READER_TYPE_END_ELEMENT && ++nodes_ > kDocxPartNodes)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  // Reads to the end of the part; true when the whole part was sound.
  bool finish() {
    while (next()) {}
    return !failed_ && !input_.refused;
  }
  // Whether the part was refused for holding more than the reader is given.
  bool too_large() const { return input_.too_large; }

  bool is_element() const { return type_ == XML_READER_TYPE_ELEMENT; }
  bool is_text() const {
    return type_ == XML_READER_TYPE_TEXT || type_ == XML_READER_TYPE_CDATA || type_ == XML_READER_TYPE_WHITESPACE ||
           type_ == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
  }
  // An element of the main namespace with this local name.
  bool is_w(std::string_view local) const {
    if (!is_element()) return false;
    const xmlChar* ns = xmlTextReaderConstNamespaceUri(reader_);
    const xmlChar* name = xmlTextReaderConstLocalName(reader_);
    return ns && name && std::string_view(reinterpret_cast<const char*>(ns)) == kW &&
           std::string_view(reinterpret_cast<const char*>(name)) == local;
  }
  bool is_w_any() const {
    const xmlChar* ns = is_element() ? xmlTextReaderConstNamespaceUri(reader_) : nullptr;
    return ns && std::string_view(reinterpret_cast<const char*>(ns)) == kW;
  }
  // The current element's attribute of the main namespace.
  std::optional<std::string> w_attr(const char* local) const {
    Handle<xmlChar*, free_xml> v(xmlTextReaderGetAttributeNs(reader_, BAD_CAST local, BAD_CAST kW.data()));
    if (!v) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(v.get()));
  }
  std::string_view value() const {
    const xmlChar* v = xmlTextReaderConstValue(reader_);
    return v ? std::string_view(reinterpret_cast<const char*>(v)) : std::string_view();
  }

  // Calls `f` on each child node of the current element, in order; `f` must consume an element
  // child it is called on (read into it, or `skip` it).
  template <typename F>
  void each_child(F&& f) {
    if (!is_element() || xmlTextReaderIsEmptyElement(reader_)) return;
    const int depth = xmlTextReaderDepth(reader_);
    while (next()) {
      if (type_ == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader_) == depth) return;
      f();
    }
  }
  // Consumes the current node (an element with all it holds).
  void skip() {
    each_child([this] { skip(); });
  }
  // The text of every text node inside the current element, which it consumes.
  std::string text_content() {
    std::string out;
    each_child([&] {
      if (is_text()) out += value();
      else out += text_content();
    });
    return out;
  }

 private:
  PartInput input_;
  xmlTextReaderPtr reader_ = nullptr;
  int type_ = 0;
  uint64_t nodes_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

// An unsigned 8-bit decimal number, an optional leading "+" allowed.
std::optional<uint8_t> read_u8(std::string_view s) {
  std::optional<uint64_t> v = parse_plus_decimal(s);
  if (!v || *v > 255) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

uint8_t read_u8_or_zero(const std::optional<std::string>& s) { return s ? read_u8(*s).value_or(0) : 0; }

// ---- Lookup tables of the styles and numbering parts ----

// Text keys to small values, kept compact (one arena of key bytes, 12-byte entries) because a
// 64 MiB part can declare millions of them. Filled in document order, then sealed: a later entry
// with the same key replaces an earlier one.
template <typename V>
class TextTable {
 public:
  void put(std::string_view key, V value) {
    entries_.push_back({intern(key), static_cast<uint32_t>(key.size()), value});
  }
  uint32_t intern(std::string_view text) {
    const auto at = static_cast<uint32_t>(arena_.size());
    arena_ += text;
    return at;
  }
  std::string_view text(uint32_t at, uint32_t len) const { return std::string_view(arena_).substr(at, len); }
  void seal() {
    std::stable_sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    std::vector<Entry> kept;
    kept.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && key(entries_[i + 1]) == key(entries_[i])) continue;
      kept.push_back(entries_[i]);
    }
    entries_ = std::move(kept);
  }
  const V* find(std::string_view k) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), k,
                               [&](const Entry& e, std::string_view x) { return key(e) < x; });
    return it != entries_.end() && key(*it) == k ? &it->value : nullptr;
  }
  template <typename F>
  void each(F&& f) const {
    for (const Entry& e : entries_) f(key(e), e.value);
  }

 private:
  struct Entry {
    uint32_t at;
    uint32_t len;
    V value;
  };
  std::string_view key(const Entry& e) const { return text(e.at, e.len); }
  std::string arena_;
  std::vector<Entry> entries_;
};

// ---- Heading styles ----

using HeadingStyles = TextTable<uint8_t>;

// A style's own numbering (its w:pPr / w:numPr), which the paragraphs of the style take when they
// carry none of their own, as "List Number" and "List Bullet" paragraphs do. The numId text is
// kept in the table's arena.
struct StyleList {
  uint32_t num_at = 0;
  uint32_t num_len = 0;
  std::optional<uint8_t> level;
};
using StyleLists = TextTable<StyleList>;

struct DocxStyles {
  HeadingStyles headings;
  StyleLists lists;
};

// A w:numPr: the w:val of its first w:numId and w:ilvl children.
void read_num_pr(XmlStream& x, std::optional<std::string>& num_id, std::optional<std::string>& ilvl) {
  bool seen_id = false, seen_level = false;
  x.each_child([&] {
    if (!seen_id && x.is_w("numId")) seen_id = true, num_id = x.w_attr("val");
    else if (!seen_level && x.is_w("ilvl")) seen_level = true, ilvl = x.w_attr("val");
    x.skip();
  });
}

// One w:style: its id, its level when it counts as a heading, and its own numbering.
void read_style(XmlStream& x, DocxStyles& styles) {
  std::optional<std::string> id = x.w_attr("styleId");
  std::optional<std::string> name;
  std::optional<std::string> outline;
  std::optional<std::string> num_id, ilvl;
  bool seen_name = false, seen_ppr = false;
  x.each_child([&] {
    if (!seen_name && x.is_w("name")) {
      seen_name = true;
      name = x.w_attr("val");
      x.skip();
    } else if (!seen_ppr && x.is_w("pPr")) {
      seen_ppr = true;
      bool seen_outline = false, seen_num_pr = false;
      x.each_child([&] {
        if (!seen_outline && x.is_w("outlineLvl")) {
          seen_outline = true;
          outline = x.w_attr("val");
        } else if (!seen_num_pr && x.is_w("numPr")) {
          seen_num_pr = true;
          return read_num_pr(x, num_id, ilvl);
        }
        x.skip();
      });
    } else {
      x.skip();
    }
  });
  if (!id) return;
  if (num_id) {
    const uint32_t at = styles.lists.intern(*num_id);
    styles.lists.put(*id, StyleList{at, static_cast<uint32_t>(num_id->size()), ilvl ? read_u8(*ilvl) : std::nullopt});
  }
  const std::string lower = ascii_lower(name.value_or(""));
  std::optional<uint8_t> level;
  if (lower == "title") {
    level = 1;
  } else if (lower.starts_with("heading ")) {
    level = read_u8(trim_unicode(std::string_view(lower).substr(8)));
    if (!level) return;
  } else if (std::optional<uint8_t> o = outline ? read_u8(*outline) : std::nullopt; o && *o < 9) {
    level = static_cast<uint8_t>(*o + 1);
  } else {
    return;
  }
  styles.headings.put(*id, std::clamp<uint8_t>(*level, 1, 6));
}

DocxStyles read_docx_styles(XmlStream& x) {
  DocxStyles styles;
  while (x.next()) {
    if (x.is_w("style")) read_style(x, styles);
  }
  styles.headings.seal();
  styles.lists.seal();
  return styles;
}

// ---- Numbering ----

// Which list levels 0 to 8 are present and ordered; deeper levels are never looked up.
struct LevelTable {
  uint16_t present = 0;
  uint16_t ordered = 0;
  std::optional<bool> ordered_at(uint8_t level) const {
    if (level > kMaxListLevel || !(present & (1u << level))) return std::nullopt;
    return (ordered & (1u << level)) != 0;
  }
};

using Numbering = TextTable<LevelTable>;

LevelTable read_abstract_levels(XmlStream& x) {
  LevelTable levels;
  x.each_child([&] {
    if (!x.is_w("lvl")) return x.skip();
    const uint8_t number = read_u8_or_zero(x.w_attr("ilvl"));
    bool ordered = true, seen_format = false;
    x.each_child([&] {
      if (!seen_format && x.is_w("numFmt")) {
        seen_format = true;
        const std::optional<std::string> format = x.w_attr("val");
        ordered = !(format == "bullet" || format == "none");
      }
      x.skip();
    });
    if (number > kMaxListLevel) return;
    const uint16_t bit = static_cast<uint16_t>(1u << number);
    levels.present |= bit;
    levels.ordered = static_cast<uint16_t>(ordered ? levels.ordered | bit : levels.ordered & ~bit);
  });
  return levels;
}

Numbering read_numbering(XmlStream& x) {
  TextTable<LevelTable> abstracts;
  struct AbstractRef {
    uint32_t at;
    uint32_t len;
  };
  TextTable<AbstractRef> nums;  // numId to abstractNumId
  while (x.next()) {
    if (x.is_w("abstractNum")) {
      if (std::optional<std::string> id = x.w_attr("abstractNumId")) abstracts.put(*id, read_abstract_levels(x));
    } else if (x.is_w("num")) {
      std::optional<std::string> num_id = x.w_attr("numId");
      std::optional<std::string> abstract_id;
      bool seen = false;
      x.each_child([&] {
        if (!seen && x.is_w("abstractNumId")) {
          seen = true;
          abstract_id = x.w_attr("val");
        }
        x.skip();
      });
      if (num_id && abstract_id)
        nums.put(*num_id, AbstractRef{nums.intern(*abstract_id), static_cast<uint32_t>(abstract_id->size())});
    }
  }
  abstracts.seal();
  nums.seal();
  Numbering numbering;
  nums.each([&](std::string_view num_id, AbstractRef ref) {
    const LevelTable* levels = abstracts.find(nums.text(ref.at, ref.len));
    numbering.put(num_id, levels ? *levels : LevelTable{});
  });
  numbering.seal();
  return numbering;
}

// ---- The document walk ----

struct WalkState {
  const HeadingStyles& heading_styles;
  const StyleLists& style_lists;
  const Numbering& numbering;
  std::map<std::pair<std::string, uint8_t>, uint32_t> list_counters;
  uint64_t characters = 0;
  uint64_t blocks = 0;
  uint64_t runs = 0;   // runs kept, after joining runs of the same flags
  uint64_t cells = 0;  // table rows and cells
  bool truncated = false;

  // Whether the text of runs is past its limits: no further run is read.
  bool runs_full() const { return characters > kDocxChars || runs > kDocxRuns; }
  // Sets `truncated` when a limit is passed; true when the walk is to stop.
  bool stop() {
    if (runs_full() || blocks > kDocxBlocks || cells > kDocxCells) truncated = true;
    return truncated;
  }
};

bool docx_flag_value(const std::optional<std::string>& val) {
  return !(val == "0" || val == "off" || val == "none" || val == "false");
}

struct RunText {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

void read_run(XmlStream& x, WalkState& st, PreviewParagraph& p) {
  RunText run;
  bool seen_rpr = false;
  x.each_child([&] {
    if (!x.is_w_any()) return x.skip();
    if (!seen_rpr && x.is_w("rPr")) {
      seen_rpr = true;
      bool seen_b = false, seen_i = false, seen_u = false;
      x.each_child([&] {
        if (!seen_b && x.is_w("b")) seen_b = true, run.bold = docx_flag_value(x.w_attr("val"));
        else if (!seen_i && x.is_w("i")) seen_i = true, run.italic = docx_flag_value(x.w_attr("val"));
        else if (!seen_u && x.is_w("u")) seen_u = true, run.underline = docx_flag_value(x.w_attr("val"));
        x.skip();
      });
    } else if (x.is_w("t")) {
      run.text += x.text_content();
    } else {
      if (x.is_w("tab")) run.text += '\t';
      else if (x.is_w("br") || x.is_w("cr")) run.text += '\n';
      else if (x.is_w("noBreakHyphen")) run.text += '-';
      x.skip();
    }
  });
  if (run.text.empty()) return;
  st.characters += utf8_length(run.text);
  const size_t marks = p.marks.size();
  p.add_run(run.text, run.bold, run.italic, run.underline);
  st.runs += p.marks.size() - marks;
}

// The runs of the current element's children, w:pPr, deleted and moved-away text and field
// instructions left out; other elements of the main namespace are searched for runs.
void read_runs(XmlStream& x, WalkState& st, PreviewParagraph& p, bool& seen_ppr, const std::function<void()>& on_ppr) {
  x.each_child([&] {
    if (!x.is_w_any() || st.runs_full()) {
      if (x.is_element() && st.runs_full()) st.truncated = true;
      return x.skip();
    }
    if (x.is_w("r")) return read_run(x, st, p);
    if (x.is_w("pPr")) {
      if (!seen_ppr && on_ppr) {
        seen_ppr = true;
        return on_ppr();
      }
      return x.skip();
    }
    if (x.is_w("del") || x.is_w("moveFrom") || x.is_w("instrText")) return x.skip();
    read_runs(x, st, p, seen_ppr, nullptr);
  });
}

PreviewParagraph read_paragraph(XmlStream& x, WalkState& st) {
  PreviewParagraph p;
  std::optional<std::string> style, outline, jc, num_id, ilvl;
  bool has_num_pr = false;
  bool seen_ppr = false;
  auto on_ppr = [&] {
    bool seen_style = false, seen_outline = false, seen_jc = false;
    x.each_child([&] {
      if (!seen_style && x.is_w("pStyle")) seen_style = true, style = x.w_attr("val");
      else if (!seen_outline && x.is_w("outlineLvl")) seen_outline = true, outline = x.w_attr("val");
      else if (!seen_jc && x.is_w("jc")) seen_jc = true, jc = x.w_attr("val");
      else if (!has_num_pr && x.is_w("numPr")) {
        has_num_pr = true;
        return read_num_pr(x, num_id, ilvl);
      }
      x.skip();
    });
  };
  read_runs(x, st, p, seen_ppr, on_ppr);
  p.marks.shrink_to_fit();

  if (const uint8_t* h = style ? st.heading_styles.find(*style) : nullptr) {
    p.heading = *h;
  } else if (std::optional<uint8_t> o = outline ? read_u8(*outline) : std::nullopt; o && *o < 9) {
    p.heading = static_cast<uint8_t>(std::min(*o + 1, 6));
  }
  if (jc == "end" || jc == "right") p.align = PreviewAlign::right;
  else if (jc == "center") p.align = PreviewAlign::center;
  else if (jc == "both" || jc == "distribute") p.align = PreviewAlign::justify;
  // Without a numId of its own the paragraph is numbered by its style, at the style's level
  // unless it names one.
  std::optional<uint8_t> style_level;
  if (const StyleList* sl = !num_id && style ? st.style_lists.find(*style) : nullptr) {
    num_id = std::string(st.style_lists.text(sl->num_at, sl->num_len));
    style_level = sl->level;
  }
  if (num_id && *num_id != "0") {
    const uint8_t level = std::min(ilvl ? read_u8_or_zero(ilvl) : style_level.value_or(0), kMaxListLevel);
    bool ordered = false;
    if (const LevelTable* n = st.numbering.find(*num_id)) ordered = n->ordered_at(level).value_or(false);
    auto it = st.list_counters.lower_bound({*num_id, static_cast<uint8_t>(level + 1)});
    while (it != st.list_counters.end() && it->first.first == *num_id) it = st.list_counters.erase(it);
    const uint32_t number = ++st.list_counters[{*num_id, level}];
    p.list = PreviewList{level, ordered, number};
  }
  ++st.blocks;
  return p;
}

// Paragraphs of a cell, nested tables and content controls included, in document order.
void read_cell_paragraphs(XmlStream& x, WalkState& st, PreviewCell& cell) {
  x.each_child([&] {
    if (!x.is_element()) return;
    if (x.is_w("p")) {
      if (st.stop()) return x.skip();
      return cell.push_back(read_paragraph(x, st));
    }
    if (x.is_w("tbl") || x.is_w("tr") || x.is_w("tc") || x.is_w("sdt") || x.is_w("sdtContent"))
      return read_cell_paragraphs(x, st, cell);
    x.skip();
  });
}

PreviewTable read_table(XmlStream& x, WalkState& st) {
  PreviewTable table;
  x.each_child([&] {
    if (!x.is_w("tr") || st.stop()) return x.skip();
    ++st.cells;  // a row without cells is an item of the answer too
    std::vector<PreviewCell>& row = table.rows.emplace_back();
    x.each_child([&] {
      if (!x.is_w("tc") || st.stop()) return x.skip();
      ++st.cells;
      read_cell_paragraphs(x, st, row.emplace_back());
    });
    st.stop();
  });
  ++st.blocks;
  return table;
}

void block_walk(XmlStream& x, WalkState& st, std::vector<PreviewBlock>& blocks) {
  x.each_child([&] {
    if (!x.is_element()) return;
    if (st.stop()) return x.skip();
    if (x.is_w("p")) return blocks.emplace_back(read_paragraph(x, st)), void();
    if (x.is_w("tbl")) return blocks.emplace_back(read_table(x, st)), void();
    if (x.is_w("sdt") || x.is_w("sdtContent") || x.is_w("customXml")) return block_walk(x, st, blocks);
    x.skip();
  });
}

AppError part_failure(const XmlStream& x) {
  return x.too_large() ? AppError::validation("document too large to preview") : not_word();
}

}  // namespace

void PreviewParagraph::add_run(std::string_view run_text, bool bold, bool italic, bool underline) {
  text += run_text;
  const auto end = static_cast<uint32_t>(text.size());
  if (!marks.empty() && marks.back().bold == bold && marks.back().italic == italic &&
      marks.back().underline == underline) {
    marks.back().end = end;
  } else {
    marks.push_back({end, bold, italic, underline});
  }
}

Result<DocxPreview> parse_docx_preview(std::span<const uint8_t> bytes) {
  std::optional<ZipArchive> archive = open_package(bytes);
  if (!archive) return not_word();
  QV_ASSIGN(std::optional<ZipEntry> document, open_part(archive->get(), "word/document.xml"));
  if (!document) return not_word();
  QV_ASSIGN(std::optional<ZipEntry> styles_part, open_part(archive->get(), "word/styles.xml"));
  QV_ASSIGN(std::optional<ZipEntry> numbering_part, open_part(archive->get(), "word/numbering.xml"));

  DocxStyles styles;
  if (styles_part) {
    XmlStream x(styles_part->get());
    styles = read_docx_styles(x);
    if (!x.finish()) return part_failure(x);
    styles_part->reset();
  }
  Numbering numbering;
  if (numbering_part) {
    XmlStream x(numbering_part->get());
    numbering = read_numbering(x);
    if (!x.finish()) return part_failure(x);
    numbering_part->reset();
  }

  XmlStream x(document->get());
  WalkState st{styles.headings, styles.lists, numbering, {}, 0, 0, false};
  DocxPreview out;
  bool body = false;
  while (x.next()) {
    if (x.is_w("body")) {
      body = true;
      block_walk(x, st, out.blocks);
      break;
    }
  }
  if (!x.finish()) return part_failure(x);
  if (!body) return not_word();
  out.truncated = st.truncated;
  return out;
}

}  // namespace quorvel
