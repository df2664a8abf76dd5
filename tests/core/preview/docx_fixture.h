// DOCX packages made for a test: hand-made parts zipped by docx_fixtures.py, bombs, and real files
// written by python-docx and LibreOffice.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvel::test {

inline const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The system interpreter, which has python3-docx.
inline std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

inline std::string fixture_script() { return std::string(QV_SOURCE_DIR) + "/tests/core/preview/docx_fixtures.py"; }

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A document part: the body's content inside w:document and w:body with the prefix w.
inline std::string document_xml(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") + kWordNs + "\"><w:body>" +
         body + "</w:body></w:document>";
}

struct Part {
  std::string name;
  std::string xml;
  bool bzip2 = false;
};

class DocxMaker {
 public:
  // Zips the parts (Deflate, or BZIP2 where asked) with Python's zipfile; gives the file's bytes.
  std::vector<uint8_t> pack(const std::vector<Part>& parts) {
    const std::filesystem::path out = dir_ / ("p" + std::to_string(++n_) + ".docx");
    std::string cmd = python() + " " + shell_quote(fixture_script()) + " pack " + shell_quote(out.string());
    for (size_t i = 0; i < parts.size(); ++i) {
      const std::filesystem::path f = dir_ / ("part" + std::to_string(n_) + "-" + std::to_string(i));
      std::ofstream(f, std::ios::binary) << parts[i].xml;
      if (parts[i].bzip2) cmd += " --bzip2 " + shell_quote(parts[i].name);
      cmd += " " + shell_quote(parts[i].name + "=" + f.string());
    }
    EXPECT_EQ(run_command(cmd).status, 0) << cmd;
    return read_bytes(out);
  }
  std::filesystem::path made(const std::string& command, const std::string& arg = "") {
    const std::filesystem::path out = dir_ / ("m" + std::to_string(++n_) + ".docx");
    const std::string cmd = python() + " " + shell_quote(fixture_script()) + " " + command + " " +
                            shell_quote(out.string()) + (arg.empty() ? "" : " " + arg);
    EXPECT_EQ(run_command(cmd).status, 0) << cmd;
    return out;
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  int n_ = 0;
};

}  // namespace quorvel::test
