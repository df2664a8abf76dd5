// Reads a PDF the program wrote with Poppler's command-line tools: its information, its fonts,
// its text and pictures of its pages.
#pragma once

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

// A PNG picture of one page at `dpi`, written to `png` (without the ".png" that pdftoppm adds).
inline bool pdf_picture(const std::filesystem::path& pdf, int page, const std::filesystem::path& png_stem,
                        int dpi = 80) {
  return run_command("pdftoppm -png -singlefile -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " +
                     std::to_string(page) + " " + shell_quote(pdf.string()) + " " + shell_quote(png_stem.string()))
             .status == 0;
}

}  // namespace quorvel::test
