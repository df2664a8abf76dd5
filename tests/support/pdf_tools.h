// Reads a PDF the program wrote with Poppler's command-line tools: its information, its fonts,
// its text and pictures of its pages.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run.h"

namespace quorvel::test {

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The value of one line of `pdfinfo` ("Title", "Pages", "Page size"), trimmed.
inline std::string pdf_info(const std::filesystem::path& pdf, const std::string& key) {
  auto r = run_command("pdfinfo " + shell_quote(pdf.string()) + " 2>&1");
  size_t at = r.out.find("\n" + key + ":");
  if (r.out.rfind(key + ":", 0) == 0) at = 0;
  else if (at == std::string::npos) return "";
  else ++at;
  size_t from = r.out.find_first_not_of(' ', at + key.size() + 1);
  size_t end = r.out.find('\n', from);
  return r.out.substr(from, end - from);
}

// One row per font of `pdffonts`: "name type encoding emb sub uni", the columns as listed.
inline std::vector<std::string> pdf_fonts(const std::filesystem::path& pdf) {
  auto r = run_command("pdffonts " + shell_quote(pdf.string()) + " 2>&1");
  std::vector<std::string> rows;
  size_t pos = 0;
  int line = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    if (line++ >= 2) rows.push_back(r.out.substr(pos, end - pos));
    pos = end + 1;
  }
  return rows;
}

// The text of the pages (`first` to `last`, 0: all) in reading order, one line per line.
inline std::string pdf_text(const std::filesystem::path& pdf, int first = 0, int last = 0, bool layout = false) {
  std::string range = first > 0 ? " -f " + std::to_string(first) + " -l " + std::to_string(last > 0 ? last : first)
                                : "";
  return run_command("pdftotext -enc UTF-8" + std::string(layout ? " -layout" : "") + range + " " +
                     shell_quote(pdf.string()) + " - 2>&1")
      .out;
}

// One word of `pdftotext -bbox`: its page (from 1), its box in points from the page's top left and
// its text (the five XML escapes undone).
struct PdfWord {
  int page = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::string text;
};

inline std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf) {
  const std::string out = run_command("pdftotext -bbox -enc UTF-8 " + shell_quote(pdf.string()) + " - 2>&1").out;
  auto attr = [](const std::string& tag, const char* name) {
    const size_t at = tag.find(std::string(" ") + name + "=\"");
    return at == std::string::npos ? 0.0 : std::stod(tag.substr(at + std::char_traits<char>::length(name) + 3));
  };
  auto unescape = [](std::string t) {
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}})
      for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + 1))
        t.replace(at, std::strlen(from), to);
    return t;
  };
  std::vector<PdfWord> words;
  int page = 0;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    const size_t end = out.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = out.substr(at, end - at);
    if (tag.rfind("<page ", 0) == 0) {
      ++page;
    } else if (tag.rfind("<word ", 0) == 0) {
      const size_t close = out.find("</word>", end);
      if (close == std::string::npos) break;
      words.push_back(PdfWord{page, attr(tag, "xMin"), attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax"),
                              unescape(out.substr(end + 1, close - end - 1))});
      at = close;
    }
  }
  return words;
}

// A PNG picture of one page at `dpi`, written to `png` (without the ".png" that pdftoppm adds).
inline bool pdf_picture(const std::filesystem::path& pdf, int page, const std::filesystem::path& png_stem,
                        int dpi = 80) {
  return run_command("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                     std::to_string(page) + " " + shell_quote(pdf.string()) + " " + shell_quote(png_stem.string()))
             .status == 0;
}

}  // namespace quorvel::test
