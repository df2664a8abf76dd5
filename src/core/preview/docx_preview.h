// The preview of a Word (DOCX) file: paragraphs with heading level, list level and number, and
// alignment; runs with bold, italic and underline; tables as rows of cells of paragraphs. The
// package is read with size caps and each XML part as a stream, so memory follows the output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace quorvel {

inline constexpr uint64_t kDocxPartBytes = 67'108'864;
inline constexpr uint64_t kDocxPartNodes = 8'000'000;
inline constexpr uint64_t kDocxChars = 2'000'000;
inline constexpr uint64_t kDocxBlocks = 20'000;
inline constexpr uint64_t kDocxRuns = 100'000;
inline constexpr uint64_t kDocxCells = 100'000;  // table rows and cells
// Attributes of one element, and of one part, that the XML reader is given.
inline constexpr uint64_t kDocxElementAttributes = 256;
inline constexpr uint64_t kDocxPartAttributes = 8'000'000;

struct PreviewRun {
  std::string_view text;  // never empty; a view into the paragraph's text
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// Where one run ends in its paragraph's text, and its flags: a paragraph of millions of
// one-character runs stays small.
struct RunMark {
  uint32_t end = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const RunMark&) const = default;
};

struct PreviewList {
  uint8_t level = 0;  // 0 to 8
  bool ordered = false;
  uint32_t number = 0;  // 1 for the first item
  bool operator==(const PreviewList&) const = default;
};

enum class PreviewAlign { left, center, right, justify };

struct PreviewParagraph {
  uint8_t heading = 0;  // 0 to 6; 0 is body text
  std::optional<PreviewList> list;
  PreviewAlign align = PreviewAlign::left;
  std::string text;  // the runs' texts, one after the other
  std::vector<RunMark> marks;
  bool operator==(const PreviewParagraph&) const = default;

  size_t run_count() const { return marks.size(); }
  PreviewRun run(size_t i) const {
    const uint32_t start = i == 0 ? 0 : marks[i - 1].end;
    return {std::string_view(text).substr(start, marks[i].end - start), marks[i].bold, marks[i].italic,
            marks[i].underline};
  }
  // Appends a run's text, joining it to the last run when the flags are the same.
  void add_run(std::string_view run_text, bool bold, bool italic, bool underline);
};

using PreviewCell = std::vector<PreviewParagraph>;

struct PreviewTable {
  std::vector<std::vector<PreviewCell>> rows;
  bool operator==(const PreviewTable&) const = default;
};

using PreviewBlock = std::variant<PreviewParagraph, PreviewTable>;

struct DocxPreview {
  std::vector<PreviewBlock> blocks;
  bool truncated = false;
};

// Reads "word/document.xml" with "word/styles.xml" (heading styles) and "word/numbering.xml"
// (ordered levels). `validation` "not a Word document" for a package or part that cannot be read
// (a part compressed other than stored or Deflate counts as absent), malformed XML, a document type
// declaration, more than 8,000,000 nodes in a part or no w:body; "document too large to preview"
// for a part that declares more than 64 MiB, an element with more than 256 attributes or a part
// with more than 8,000,000 (refused before the XML reader takes them in). The walk stops after
// 2,000,000 characters of run text, 20,000 blocks, 100,000 runs or 100,000 table rows and cells
// with `truncated` set.
Result<DocxPreview> parse_docx_preview(std::span<const uint8_t> bytes);

}  // namespace quorvel
